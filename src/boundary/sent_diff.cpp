#include "boundary/sent_diff.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "boundary/environment_files.hpp"

namespace boundary {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kSectionStarts = {"diff --git ", "diff --cc ",
                                                            "diff --combined "};

// The lines git writes between a section's first line and its content.
constexpr std::array<std::string_view, 15> kHeaderStarts = {"old mode ",
                                                            "new mode ",
                                                            "deleted file mode ",
                                                            "new file mode ",
                                                            "copy from ",
                                                            "copy to ",
                                                            "rename from ",
                                                            "rename to ",
                                                            "similarity index ",
                                                            "dissimilarity index ",
                                                            "index ",
                                                            "mode ",
                                                            "--- ",
                                                            "+++ ",
                                                            "Binary files "};

// The header line with the object names of both sides.
constexpr std::string_view kIndexLine = "index ";

// Header lines whose rest is one name.
constexpr std::array<std::string_view, 6> kNamedHeaders = {"copy from ", "copy to ", "rename from ",
                                                           "rename to ", "--- ",     "+++ "};

// git's line for a path whose merge is unfinished, in place of its section.
constexpr std::string_view kUnmergedPath = "* Unmerged path ";

// The line after a content line without a line feed at the end of the file.
constexpr std::string_view kNoNewlineMark = "\\ ";

// The capture's own note lines ("# 未跟踪的新文件列表:", "#   name", "# 新文件...") end a section:
// no content line of a diff begins with "# ".
constexpr std::string_view kNoteStart = "# ";

// git's one-letter escapes in quoted names, and the bytes they stand for.
constexpr std::string_view kEscapeLetters = "abtnvfr";
constexpr std::string_view kEscapedBytes = "\a\b\t\n\v\f\r";

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

bool starts_with_any(std::string_view line, const auto& starts) {
    for (std::string_view start : starts) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

std::string_view section_start(std::string_view line) {
    for (std::string_view start : kSectionStarts) {
        if (line.starts_with(start)) return start;
    }
    return {};
}

// Where the work tree's files lie, to tell a hard link to an environment file by its identity:
// the folder that holds `.git` above the working directory (names in a diff are relative to
// it), and the working directory itself (for `diff.relative`).
class WorkTree {
  public:
    WorkTree() {
        std::error_code error;
        const fs::path here = fs::current_path(error);
        if (error) return;
        roots_.push_back(here.native());
        for (fs::path folder = here; !folder.empty(); folder = folder.parent_path()) {
            if (fs::exists(fs::symlink_status(folder / ".git", error))) {
                if (folder != here) roots_.insert(roots_.begin(), folder.native());
                break;
            }
            if (folder == folder.parent_path()) break;
        }
    }

    // True when the file a diff names `path` (a prefix such as "a/" perhaps still in front) is
    // another name of an environment file of the work tree.
    bool holds_environment_link(std::string_view path) {
        if (roots_.empty() || path.empty() || path.front() == '/') return false;
        const size_t slash = path.find('/');
        for (const std::string& root : roots_) {
            if (is_environment_link(root, path) ||
                (slash != std::string_view::npos &&
                 is_environment_link(root, path.substr(slash + 1)))) {
                return true;
            }
        }
        return false;
    }

  private:
    bool is_environment_link(const std::string& root, std::string_view relative) {
        if (relative.empty()) return false;
        const std::string path = root + "/" + std::string(relative);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2)
            return false;
        if (!environment_files_) {
            // Looked for only for a diffed file with several names, inside the work tree.
            base::NoInterrupt never;
            environment_files_ = EnvironmentFiles::below(roots_.front(), never);
        }
        return environment_files_->holds(path);
    }

    std::vector<std::string> roots_;
    std::optional<EnvironmentFiles> environment_files_;
};

// The one question asked of every name a section's header gives: is this an environment file,
// by its place or as another name of one? The one-letter side prefix ("a/", "b/", ...) that git
// puts first is no environment folder's name, so the whole path may be judged.
bool names_environment_file(std::string_view written, WorkTree& tree) {
    const std::string path = unquoted_git_name(written);
    if (path.empty() || path.ends_with('/') || path == "/dev/null") return false;
    return is_environment_path(path) || tree.holds_environment_link(path);
}

// True when the first line of a section names an environment file. "diff --git A B" cannot be
// split for certain when the names hold blanks, so every split at a blank is tried: the true
// one is among them, and a false match only withholds more.
bool first_line_names_environment_file(std::string_view line, WorkTree& tree) {
    const std::string_view start = section_start(line);
    const std::string_view names = line.substr(start.size());
    if (start != kSectionStarts[0]) return names_environment_file(names, tree);
    for (size_t blank = names.find(' '); blank != std::string_view::npos;
         blank = names.find(' ', blank + 1)) {
        if (names_environment_file(names.substr(0, blank), tree) ||
            names_environment_file(names.substr(blank + 1), tree)) {
            return true;
        }
    }
    return names_environment_file(names, tree);
}

bool header_line_names_environment_file(std::string_view line, WorkTree& tree) {
    for (std::string_view start : kNamedHeaders) {
        if (!line.starts_with(start)) continue;
        std::string_view name = line.substr(start.size());
        // git ends the "--- " and "+++ " names that hold a blank with a tab.
        if (name.ends_with('\t')) name.remove_suffix(1);
        return names_environment_file(name, tree);
    }
    return false;
}

// The text cut into lines, each with its line feed (the last one may have none).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string_view without_line_feed(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
}

// Lines that may stand between sections: the capture's own notes, blank lines, and git's line
// for a path whose merge is unfinished.
bool is_line_between_sections(std::string_view line) {
    if (line.starts_with(kNoteStart) || line.starts_with(kUnmergedPath)) return true;
    return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// The whole text replaced by the one line that says why, for a text that is not git's sections:
// nothing of it can be told apart as safe to send.
std::string withheld_whole(std::string_view diff) {
    std::string sent(kWithheldDiffLine);
    if (diff.ends_with('\n')) sent.push_back('\n');
    return sent;
}

// The number at the front of `text` (taken off it), or nothing.
std::optional<long> leading_number(std::string_view& text) {
    size_t digits = 0;
    while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits == 10) return std::nullopt;
    long number = 0;
    for (size_t k = 0; k < digits; ++k) number = number * 10 + (text[k] - '0');
    text.remove_prefix(digits);
    return number;
}

// The line count of one side of a hunk header ("-12,3", "+4"; a missing count is one), taken off
// the front of `text`.
std::optional<long> side_count(std::string_view& text, char sign) {
    if (!text.starts_with(sign)) return std::nullopt;
    text.remove_prefix(1);
    if (!leading_number(text)) return std::nullopt;
    if (!text.starts_with(',')) return 1;
    text.remove_prefix(1);
    return leading_number(text);
}

// The line counts a hunk header gives, one per side that went before (one for a plain diff,
// one per parent of a merge: "@@@" for two) and then the count of the result; nothing for a
// line that is no hunk header of its section.
std::optional<std::vector<long>> hunk_counts(std::string_view line, bool combined) {
    const size_t at_signs = std::min(line.find_first_not_of('@'), line.size());
    if (combined ? at_signs < 3 : at_signs != 2) return std::nullopt;
    const size_t parents = at_signs - 1;
    const std::string marks(at_signs, '@');
    if (!line.starts_with(marks + " ")) return std::nullopt;
    std::string_view rest = line.substr(marks.size() + 1);
    std::vector<long> counts;
    for (size_t side = 0; side <= parents; ++side) {
        const std::optional<long> count = side_count(rest, side < parents ? '-' : '+');
        if (!count || !rest.starts_with(' ')) return std::nullopt;
        rest.remove_prefix(1);
        counts.push_back(*count);
    }
    if (!rest.starts_with(marks)) return std::nullopt;
    rest.remove_prefix(marks.size());
    if (!rest.empty() && !rest.starts_with(' ')) return std::nullopt;
    return counts;
}

// Takes one content line off the counts of its hunk: a line is on each side before where its
// mark there is not "+" (and no side lost it, unless it is that side's own "-"), and in the
// result where no mark is "-". False for a line the counts leave no room for.
bool count_hunk_line(std::string_view line, std::vector<long>& counts) {
    const size_t parents = counts.size() - 1;
    // git writes an empty context line as an empty line where `diff.suppressBlankEmpty` says so.
    const std::string_view marks =
        line.empty() ? std::string_view() : line.substr(0, std::min(parents, line.size()));
    if (!line.empty() && marks.size() < parents) return false;
    if (marks.find_first_not_of(" +-") != std::string_view::npos) return false;
    const bool lost = marks.find('-') != std::string_view::npos;
    for (size_t side = 0; side < parents; ++side) {
        const char mark = marks.empty() ? ' ' : marks[side];
        if (mark == '-' || (mark == ' ' && !lost)) {
            if (--counts[side] < 0) return false;
        }
    }
    if (!lost && --counts[parents] < 0) return false;
    return true;
}

bool counts_done(const std::vector<long>& counts) {
    return std::all_of(counts.begin(), counts.end(), [](long count) { return count == 0; });
}

// Where the content of the section whose first line is `first` and whose header lines end at
// `start` ends: after its hunks, each as long as its header says, and any blank lines; nothing
// when the lines there are not what git writes.
std::optional<size_t> section_content_end(const std::vector<std::string_view>& lines, size_t start,
                                          std::string_view first) {
    const bool combined = !first.starts_with(kSectionStarts[0]);
    size_t end = start;
    while (end < lines.size()) {
        const std::string_view line = without_line_feed(lines[end]);
        if (!section_start(line).empty() || line.starts_with(kNoteStart) ||
            line.starts_with(kUnmergedPath)) {
            break;
        }
        ++end;
        if (line.starts_with(kNoNewlineMark) || is_line_between_sections(line)) continue;
        std::optional<std::vector<long>> counts = hunk_counts(line, combined);
        if (!counts) return std::nullopt;
        while (!counts_done(*counts)) {
            if (end == lines.size()) return std::nullopt;
            const std::string_view content = without_line_feed(lines[end++]);
            if (content.starts_with(kNoNewlineMark)) continue;
            if (!count_hunk_line(content, *counts)) return std::nullopt;
        }
    }
    return end;
}

}  // namespace

std::string unquoted_git_name(std::string_view name) {
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string path;
    const std::string_view quoted = name.substr(1, name.size() - 2);
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            path.push_back(quoted[i]);
            continue;
        }
        const char escaped = quoted[++i];
        const size_t letter = kEscapeLetters.find(escaped);
        if (letter != std::string_view::npos) {
            path.push_back(kEscapedBytes[letter]);
        } else if (escaped >= '0' && escaped <= '3' && i + 2 < quoted.size() &&
                   is_octal_digit(quoted[i + 1]) && is_octal_digit(quoted[i + 2])) {
            path.push_back(static_cast<char>(((escaped - '0') << 6) | ((quoted[i + 1] - '0') << 3) |
                                             (quoted[i + 2] - '0')));
            i += 2;
        } else {
            path.push_back(escaped);  // '"' and '\\' stand for themselves
        }
    }
    return path;
}

std::string withheld_environment_content(std::string_view diff) {
    const std::vector<std::string_view> lines = lines_of(diff);
    WorkTree tree;
    std::string sent;
    sent.reserve(diff.size());
    size_t i = 0;
    while (i < lines.size()) {
        const std::string_view first = without_line_feed(lines[i]);
        if (section_start(first).empty()) {
            if (!is_line_between_sections(first)) return withheld_whole(diff);
            sent.append(lines[i++]);
            continue;
        }
        bool environment = first_line_names_environment_file(first, tree);
        size_t end = i + 1;
        while (end < lines.size() &&
               starts_with_any(without_line_feed(lines[end]), kHeaderStarts)) {
            environment = environment ||
                          header_line_names_environment_file(without_line_feed(lines[end]), tree);
            ++end;
        }
        const size_t header_end = end;
        // Lines the counts do not account for may be the file's own dressed as a section: where
        // this section ends cannot be told, so nothing is sent.
        const std::optional<size_t> content_end = section_content_end(lines, header_end, first);
        if (!content_end) return withheld_whole(diff);
        end = *content_end;
        for (size_t k = i; k < (environment ? header_end : end); ++k) {
            // An environment file's object names go too: a short file's name can be guessed.
            if (environment && lines[k].starts_with(kIndexLine)) continue;
            sent.append(lines[k]);
        }
        if (environment) {
            if (!sent.ends_with('\n')) sent.push_back('\n');
            sent.append(kWithheldContentLine);
            // The section's last line decides whether a line feed follows, as it did.
            if (lines[end - 1].ends_with('\n')) sent.push_back('\n');
        }
        i = end;
    }
    return sent;
}

}  // namespace boundary
