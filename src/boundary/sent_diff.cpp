#include "boundary/sent_diff.hpp"

#include <array>
#include <vector>

#include "boundary/environment_files.hpp"

namespace boundary {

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

// The one-letter side prefix ("a/", "b/", ...) that git puts first is no environment folder's
// name, so the whole path may be judged.
bool names_environment_file(std::string_view written) {
    return is_environment_path(unquoted_git_name(written));
}

// True when the first line of a section names an environment file. "diff --git A B" cannot be
// split for certain when the names hold blanks, so every split at a blank is tried: the true
// one is among them, and a false match only withholds more.
bool first_line_names_environment_file(std::string_view line) {
    const std::string_view start = section_start(line);
    const std::string_view names = line.substr(start.size());
    if (start != kSectionStarts[0]) return names_environment_file(names);
    for (size_t blank = names.find(' '); blank != std::string_view::npos;
         blank = names.find(' ', blank + 1)) {
        if (names_environment_file(names.substr(0, blank)) ||
            names_environment_file(names.substr(blank + 1))) {
            return true;
        }
    }
    return names_environment_file(names);
}

bool header_line_names_environment_file(std::string_view line) {
    for (std::string_view start : kNamedHeaders) {
        if (!line.starts_with(start)) continue;
        std::string_view name = line.substr(start.size());
        // git ends the "--- " and "+++ " names that hold a blank with a tab.
        if (name.ends_with('\t')) name.remove_suffix(1);
        return names_environment_file(name);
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
    std::string sent;
    sent.reserve(diff.size());
    size_t i = 0;
    while (i < lines.size()) {
        const std::string_view first = without_line_feed(lines[i]);
        if (section_start(first).empty()) {
            sent.append(lines[i++]);
            continue;
        }
        bool environment = first_line_names_environment_file(first);
        size_t end = i + 1;
        while (end < lines.size() &&
               starts_with_any(without_line_feed(lines[end]), kHeaderStarts)) {
            environment =
                environment || header_line_names_environment_file(without_line_feed(lines[end]));
            ++end;
        }
        const size_t header_end = end;
        while (end < lines.size()) {
            const std::string_view line = without_line_feed(lines[end]);
            if (!section_start(line).empty() || line.starts_with(kNoteStart)) break;
            ++end;
        }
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
