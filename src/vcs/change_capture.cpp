#include "vcs/change_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files.hpp"
#include "base/python_text.hpp"
#include "base/terminal_text.hpp"
#include "boundary/filtered_files.hpp"
#include "boundary/sent_diff.hpp"
#include "boundary/work_tree.hpp"
#include "vcs/git_text.hpp"
#include "vcs/new_file_diff.hpp"

namespace vcs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntrackedHeading = "# 未跟踪的新文件列表:";
constexpr std::string_view kUntrackedListPrefix = "#   ";
constexpr std::string_view kTooLargeNote = "# 新文件(过大，跳过diff): ";
constexpr std::string_view kBinaryNote = "# 新文件(二进制，跳过diff): ";
// The staged and unstaged changes are git's own diff: an outside diff program (`diff.external`, a
// diff driver's command) writes a text that is no diff of git's. A diff driver's text conversion
// (`textconv`) shows what it decodes, such as a decrypted secret, instead of what the repository
// holds: the text sent to the AI service goes without it.
constexpr std::string_view kNoOutsideDiff = "--no-ext-diff";
constexpr std::string_view kNoTextConversion = "--no-textconv";
// `git diff` (of the index where `staged`) with no outside diff program, in the view asked for.
std::vector<std::string> diff_arguments(bool staged, DiffView view) {
    std::vector<std::string> arguments = {"diff"};
    if (staged) arguments.emplace_back("--cached");
    arguments.emplace_back(kNoOutsideDiff);
    if (view == DiffView::kAsStored) arguments.emplace_back(kNoTextConversion);
    return arguments;
}

// Hex digits of a full object name.
constexpr size_t kObjectNameLength = 40;

#ifdef _WIN32
constexpr std::string_view kNullDevice = "NUL";
#else
constexpr std::string_view kNullDevice = "/dev/null";
#endif

// A path made of bytes in the file-system encoding (UTF-8 where the system has no byte paths).
fs::path native_path(const std::string& bytes) {
#ifdef _WIN32
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return fs::path(bytes);
#endif
}

// An operating-system failure on a path, worded as the interpreter words one.
Failure os_failure(int code, const std::string& path) {
    return Failure("[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" +
                   python_text::decode_utf8_replacing(path) + "'");
}

// A read of `path` that gave no content, as the interpreter would report it.
[[noreturn]] void throw_read_failure(const base::FileRead& read, const std::string& path) {
    using Status = base::FileRead::Status;
    switch (read.status) {
        case Status::directory:
            throw os_failure(EISDIR, path);
        case Status::not_regular:
            throw os_failure(EINVAL, path);
        default:
            throw os_failure(read.error, path);
    }
}

// Up to `limit` bytes from the start of the file (all of it when `limit` is zero). Only a
// regular file is opened, and never through a link put in its place: anything else fails as the
// interpreter would report it.
std::string read_bytes(const std::string& path, size_t limit) {
    base::ReadBuffer buffer;
    base::ReadOptions options;
    options.follow_last_link = false;
    if (limit != 0) options.limit = limit;
    const base::FileRead read = base::read_file(path, buffer, options);
    if (!read.ok()) throw_read_failure(read, path);
    return std::string(read.bytes);
}

// What an untracked file that git listed as a regular one held when it was opened.
struct OpenedUntracked {
    enum class Kind { kContent, kTooLarge, kLink };
    Kind kind = Kind::kContent;
    std::string content;
    bool executable = false;
};

// The file at `path` (relative to the working directory, open as `here`; -1 where it could not be
// opened) opened with no link followed on its way, and judged on what was opened: its size and
// mode are the opened file's. A file swapped for a link since it was looked at is that link, so
// what the link leads to is never read. Other failures throw as the interpreter reports them.
OpenedUntracked open_untracked(const std::string& path, int here) {
    OpenedUntracked opened;
    const base::OpenedFileRefusal too_large = [&](const struct stat& info) {
        opened.executable = (info.st_mode & S_IXUSR) != 0;
        return static_cast<std::uintmax_t>(info.st_size) > kMaxNewFileBytes;
    };
    base::ReadBuffer buffer;
    base::ReadOptions options;
    options.follow_last_link = false;
    options.refused = &too_large;
    options.beneath = here;
    const base::FileRead read = base::read_file(path, buffer, options);
    using Status = base::FileRead::Status;
    if (read.ok()) {
        opened.content.assign(read.bytes);
        return opened;
    }
    if (read.status == Status::refused) {
        opened.kind = OpenedUntracked::Kind::kTooLarge;
        return opened;
    }
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(native_path(path), error))) {
        opened.kind = OpenedUntracked::Kind::kLink;
        return opened;
    }
    throw_read_failure(read, path);
}

// `difflib.unified_diff([], lines, "/dev/null", to_name, lineterm="")` joined with line feeds;
// the empty text for no lines.
std::string render_new_file_lines(std::string_view to_name,
                                  const std::vector<std::string_view>& lines) {
    if (lines.empty()) return {};
    std::string rendered = "--- /dev/null\n+++ ";
    rendered.append(to_name);
    rendered.append(lines.size() == 1 ? "\n@@ -0,0 +1 @@"
                                      : "\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@");
    for (std::string_view line : lines) {
        rendered.append("\n+");
        rendered.append(line);
    }
    return rendered;
}

std::string error_entry(const std::string& name, const Failure& failure) {
    return "# 新文件: " + name + " (生成diff失败: " + failure.text() + ")";
}

// The first line of the capture's own entry for a file, its names written as git writes them (a
// quoted name with the prefix inside its quotes), so the name is read back whole.
std::string diff_git_line(const std::string& name) {
    return "diff --git " + prefixed_name("a/", name) + " " + prefixed_name("b/", name) + "\n";
}

// A symbolic link, as git shows a new link: its target text, never what it points to.
std::string symbolic_link_entry(const std::string& name, const fs::path& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) throw os_failure(error.value(), path.string());
#ifdef _WIN32
    const auto target_u8 = target.u8string();
    const std::string target_bytes(target_u8.begin(), target_u8.end());
#else
    const std::string& target_bytes = target.native();
#endif
    // Stray bytes written "\xNN", as in git's diffs of the tracked files.
    const std::string target_text = python_text::decode_utf8_escaping(target_bytes);
    return diff_git_line(name) + "new file mode 120000\n" +
           render_new_file_lines(prefixed_name("b/", name), non_empty_lines(target_text)) +
           "\n\\ No newline at end of file";
}

// A regular file that git could not show: rendered from its text, its stray bytes written
// "\xNN" as in git's diffs of the tracked files beside it.
std::string rendered_file_entry(const std::string& name, std::string_view bytes) {
    const std::string content =
        python_text::normalize_line_ends(python_text::decode_utf8_escaping(bytes));
    const std::string rendered = render_new_file_lines(name, python_text::split_lines(content));
    if (!python_text::is_blank(rendered))
        return diff_git_line(name) + "new file mode 100644\n" + rendered;
    return diff_git_line(name) + "--- /dev/null\n+++ " + prefixed_name("b/", name) + "\n";
}

// What one untracked name comes to before git is asked anything: its finished entry (or no
// entry), or the new-file diff of a regular file that git's diff is to show.
struct Inspected {
    std::optional<std::string> entry;
    std::string path;
    std::optional<NewFileDiff> diff;
    // The entry rendered from the file's text, for a diff that is not UTF-8.
    std::optional<std::string> lenient;
};

Inspected inspect_untracked(const std::string& name, int here) {
    Inspected item;
    try {
        item.path = boundary::unquoted_git_name(name);
        const fs::path native = native_path(item.path);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(native, error);
        if (error || !fs::exists(status)) return item;
        if (fs::is_symlink(status)) {
            item.entry = symbolic_link_entry(name, native);
            return item;
        }

        std::string content;
        bool executable = false;
        if (fs::is_regular_file(status)) {
            // Read whole at once (at most kMaxNewFileBytes, as its size said): the binary test
            // looks at the first kBinaryProbeBytes of it.
            OpenedUntracked opened = open_untracked(item.path, here);
            if (opened.kind == OpenedUntracked::Kind::kTooLarge) {
                item.entry = std::string(kTooLargeNote) + name;
                return item;
            }
            if (opened.kind == OpenedUntracked::Kind::kLink) {
                item.entry = symbolic_link_entry(name, native);
                return item;
            }
            content = std::move(opened.content);
            executable = opened.executable;
        } else {
            // Only a regular file is read at all: this fails as the interpreter reports it.
            content = read_bytes(item.path, 0);
        }
        if (std::string_view(content).substr(0, kBinaryProbeBytes).find('\0') !=
            std::string_view::npos) {
            item.entry = std::string(kBinaryNote) + name;
            return item;
        }
        item.diff = new_file_diff(name, item.path, executable, content);
        if (!python_text::is_well_formed_utf8(item.diff->header) ||
            !python_text::is_well_formed_utf8(item.diff->body)) {
            item.lenient = rendered_file_entry(name, content);
        }
    } catch (const Failure& failure) {
        item.entry = error_entry(name, failure);
        item.diff.reset();
    }
    return item;
}

// True when git stores the file at `path` through a filter, or cannot say: what the work tree
// holds is then what the repository keeps hidden (a decrypted secret), never to be shown in
// place of git's own diff.
bool stored_through_filter(const std::string& path, GitRunner& git) {
    try {
        const std::string output =
            git.run({"check-attr", "-z", "filter", "--", path}, Decoding::kBytes).output;
        const std::vector<std::string_view> fields = python_text::split(output, '\0');
        return fields.size() < 3 || boundary::filter_applies(fields[2]);
    } catch (const Failure&) {
        return true;
    }
}

// A new file's entry with its content withheld, its names kept.
std::string filtered_file_entry(const std::string& name) {
    return diff_git_line(name) + "new file mode 100644\n--- /dev/null\n+++ " +
           prefixed_name("b/", name) + "\n" + std::string(boundary::kFilteredContentLine);
}

// True when git reads a `.gitattributes` of the work tree here from the index, which a diff
// outside the index never reads: git's diff of a file that a filter applies to through it shows
// the work tree's text. Looked at once, when first asked (`known`).
bool attributes_from_index(std::optional<bool>& known) {
    if (!known) {
        std::error_code error;
        const fs::path here = fs::current_path(error);
        known = error || boundary::attributes_read_from_index(boundary::project_place(here).top);
    }
    return *known;
}

// The entry that git's own diff of the file gives: one git run (two when a `.gitattributes` is
// read from the index: see `attributes_from_index`).
std::optional<std::string> shown_by_git(const std::string& name, const std::string& path,
                                        GitRunner& git, DiffView view,
                                        std::optional<bool>& index_attributes) {
    try {
        try {
            // The path relative to the working directory, so the diff names the file as the
            // repository knows it; "-" written as "./-", or git would read standard input.
            std::vector<std::string> arguments = {"-c", "core.autocrlf=false", "diff", "--no-index",
                                                  std::string(kNoOutsideDiff)};
            if (view == DiffView::kAsStored) arguments.emplace_back(kNoTextConversion);
            for (std::string_view rest : {std::string_view("--"), kNullDevice})
                arguments.emplace_back(rest);
            arguments.push_back(path == "-" ? "./-" : path);
            GitOutput shown = git.run_diff(arguments, Decoding::kDiffUtf8, /*any_status=*/true);
            if (!python_text::is_blank(shown.output)) {
                if (view == DiffView::kAsStored && attributes_from_index(index_attributes) &&
                    stored_through_filter(path, git)) {
                    return filtered_file_entry(name);
                }
                return std::string(python_text::strip(shown.output));
            }
        } catch (const Failure&) {
            // Output git could not give as UTF-8 (or no git at all): render the file ourselves.
        }
        // The clipboard is the user's own; only what goes to the service keeps the secret.
        if (view == DiffView::kAsStored && stored_through_filter(path, git)) {
            return filtered_file_entry(name);
        }
        return rendered_file_entry(name, read_bytes(path, 0));
    } catch (const Failure& failure) {
        return error_entry(name, failure);
    }
}

// What git says about the run's diffs, asked once for all files: which files attributes touch
// (git shows those itself) and the abbreviated name of nothing.
struct GitRendering {
    std::unordered_set<std::string> touched;
    std::string null_abbreviation;

    bool native(const std::string& path) const { return !touched.contains(path); }
};

// False when a setting of git may change how it shows a new file: prefixes, a size above which
// files count as binary, another hash. (Colours and outside diff programs never reach the diffs
// captured.)
bool default_diff_settings(GitRunner& git) {
    const std::string listing = git.run({"config", "-z", "--list"}, Decoding::kBytes).output;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\0', start);
        if (end == std::string::npos) end = listing.size();
        const std::string_view item = std::string_view(listing).substr(start, end - start);
        start = end + 1;
        const size_t line_feed = item.find('\n');
        const std::string_view key = item.substr(0, line_feed);
        const std::string value = line_feed == std::string_view::npos
                                      ? std::string()
                                      : python_text::ascii_lower(item.substr(line_feed + 1));
        if (key == "core.bigfilethreshold" || key == "diff.noprefix" ||
            key == "diff.mnemonicprefix" || key == "diff.srcprefix" || key == "diff.dstprefix") {
            return false;
        }
        if (key == "extensions.objectformat" && value != "sha1") return false;
    }
    return true;
}

// The paths among `files` that any git attribute applies to (line-end conversion, filters,
// diff drivers, "binary"): git shows those itself.
std::unordered_set<std::string> paths_with_attributes(GitRunner& git,
                                                      const std::vector<std::string>& paths) {
    std::string input;
    for (const std::string& path : paths) {
        input.append(path);
        input.push_back('\0');
    }
    const std::string output =
        git.run_with_input({"check-attr", "-z", "--stdin", "--all"}, input).output;
    // Triples of path, attribute and value, each ended by a zero byte.
    std::unordered_set<std::string> touched;
    size_t start = 0;
    for (int field = 0; start < output.size(); field = (field + 1) % 3) {
        size_t end = output.find('\0', start);
        if (end == std::string::npos) end = output.size();
        if (field == 0) touched.emplace(output.substr(start, end - start));
        start = end + 1;
    }
    return touched;
}

// git's abbreviation of each blob name: the shortest prefix, at least `length` long, that names
// no other object of the repository. One `cat-file` run asks for all prefixes of one length.
std::unordered_map<std::string, std::string> blob_abbreviations(GitRunner& git,
                                                                std::vector<std::string> blobs,
                                                                size_t length) {
    std::unordered_map<std::string, std::string> found;
    std::sort(blobs.begin(), blobs.end());
    blobs.erase(std::unique(blobs.begin(), blobs.end()), blobs.end());
    while (!blobs.empty()) {
        if (length >= kObjectNameLength) {
            for (const std::string& blob : blobs) found.emplace(blob, blob);
            break;
        }
        std::string input;
        for (const std::string& blob : blobs) {
            input.append(blob, 0, length);
            input.push_back('\n');
        }
        const std::string output = git.run_with_input({"cat-file", "--batch-check"}, input).output;
        const std::vector<std::string_view> answers = non_empty_lines(output);
        if (answers.size() != blobs.size()) throw Failure("git cat-file answered out of step");
        std::vector<std::string> longer;
        for (size_t i = 0; i < blobs.size(); ++i) {
            const std::string prefix = blobs[i].substr(0, length);
            // No object with the prefix, or only this very blob: the prefix is unique.
            if (answers[i] == prefix + " missing" || answers[i].starts_with(blobs[i] + " ")) {
                found.emplace(blobs[i], prefix);
            } else {
                longer.push_back(blobs[i]);
            }
        }
        blobs = std::move(longer);
        ++length;
    }
    return found;
}

// Everything git has to say before natively written diffs, or nothing when git's own diff is to
// show every file (settings that change it, or a question git did not answer). The abbreviated
// object names come after all files are written (`abbreviate_index_lines`).
std::optional<GitRendering> git_rendering(GitRunner& git, const std::vector<std::string>& paths) {
    try {
        if (!default_diff_settings(git)) return std::nullopt;
        GitRendering rendering;
        rendering.touched = paths_with_attributes(git, paths);
        rendering.null_abbreviation = std::string(python_text::strip(
            git.run({"rev-parse", "--short", std::string(kObjectNameLength, '0')}, Decoding::kBytes)
                .output));
        const size_t length = rendering.null_abbreviation.size();
        if (length < 4 || length > kObjectNameLength) return std::nullopt;
        return rendering;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// Where a natively written entry's index line holds the content's full object name, to be cut to
// git's abbreviation once every file's name is known.
struct IndexLine {
    size_t blob_at;  // offset of the full name in the text
    std::string blob;
};

// Appends git's diff of a new file, written natively, with the full object name in its index line.
void append_native_entry(base::ByteBuffer& text, const NewFileDiff& diff,
                         std::string_view null_abbreviation, std::vector<IndexLine>& index_lines) {
    text.append(diff.header);
    text.append("index ");
    text.append(null_abbreviation);
    text.append("..");
    index_lines.push_back({text.size(), diff.blob});
    text.append(diff.blob);
    // git's output is stripped: an empty file's entry ends with its index line.
    if (diff.body.empty()) return;
    text.push_back('\n');
    const size_t body_start = text.size();
    if (diff.body.find('\r') == std::string::npos) {
        text.append(diff.body);
    } else {
        text.append(python_text::crlf_to_lf(diff.body));
    }
    // The body begins with "---" or "Binary": only its end can be stripped.
    const std::string_view body = python_text::rstrip(text.view().substr(body_start));
    text.truncate(body_start + body.size());
}

// Cuts each index line's full object name to its abbreviation, moving the text after it up.
void abbreviate_index_lines(base::ByteBuffer& text, const std::vector<IndexLine>& index_lines,
                            const std::unordered_map<std::string, std::string>& abbreviations) {
    if (index_lines.empty()) return;
    char* data = text.data();
    size_t written = index_lines.front().blob_at;
    for (size_t i = 0; i < index_lines.size(); ++i) {
        const IndexLine& line = index_lines[i];
        // The abbreviation is a prefix of the full name, which lies at `blob_at`.
        const size_t kept = abbreviations.at(line.blob).size();
        std::memmove(data + written, data + line.blob_at, kept);
        written += kept;
        const size_t rest = line.blob_at + line.blob.size();
        const size_t end = i + 1 < index_lines.size() ? index_lines[i + 1].blob_at : text.size();
        std::memmove(data + written, data + rest, end - rest);
        written += end - rest;
    }
    text.truncate(written);
}

// True when git's diff shows only the current folder's changes (`diff.relative`), so the
// unstaged changes show nothing beyond it.
bool diffs_stay_in_folder(GitRunner& git) {
    const GitOutput setting = git.run({"config", "--type=bool", "--get", "diff.relative"},
                                      Decoding::kStrictUtf8, /*any_status=*/true);
    return python_text::strip(setting.output) == "true";
}

// False where the top of the work tree is the home folder and git's `status.showUntrackedFiles`
// hides the untracked files (as a home kept as a repository sets it): `git status` shows none
// there, and neither does the capture, nor does staging take any. Elsewhere the capture lists
// them as it always has. The one lookup that both the capture and staging ask.
bool shows_untracked_files(GitRunner& git) {
    if (!boundary::home_work_tree()) return true;
    // The last value from any of git's sources, a boolean spelling (any case, a number, the
    // empty value) given as "true" or "false".
    const GitOutput setting =
        git.run({"config", "--type=bool-or-str", "--get", "status.showUntrackedFiles"},
                Decoding::kReplacingUtf8, /*any_status=*/true);
    const std::string_view value = python_text::strip(setting.output);
    // Unset, or a value under which git shows them ("true" reads as "normal" where git takes a
    // boolean). "no", "false" and a value git refuses (`git status` and `git commit` then stop
    // at once) show none.
    return value.empty() || value == "normal" || value == "all" || value == "true";
}

// git's own word on why it finds no repository here ("fatal: not a git repository ..."), or
// nothing when it finds one.
std::optional<std::string> no_repository_reason(GitRunner& git) {
    try {
        git.run({"rev-parse", "--git-dir"}, Decoding::kReplacingUtf8);
    } catch (const GitFailure& failure) {
        return failure.report();
    } catch (const Failure&) {
        // Only a diagnosis: the failure being reported stays the one shown.
    }
    return std::nullopt;
}

// Why a capture gives no text after git failed: git's own error, as the dialogues show it.
void report_git_failure(GitRunner& git, Console& console, const GitFailure& failure) {
    console.say("git_commit_diff_error", base::printable_text(git_error_text(failure, git)));
}

}  // namespace

bool is_git_repository() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    if (error) return false;
    return fs::is_directory(here / ".git", error);
}

std::string git_error_text(const GitFailure& failure, GitRunner& git) {
    const std::string& report = failure.report();
    const size_t listing = usage_listing_start(report);
    if (listing == std::string::npos) return hide_url_credentials(report);
    // Outside a repository git takes `diff` for a comparison of two paths and refuses its
    // options: the reason is the missing repository, not the option.
    if (std::optional<std::string> reason = no_repository_reason(git))
        return hide_url_credentials(*reason);
    // git's error lines; the listing's own first line when git wrote nothing before it.
    const std::string_view text = report;
    if (listing != 0) return hide_url_credentials(text.substr(0, listing));
    const size_t first_line_end = text.find('\n');
    return hide_url_credentials(
        first_line_end == std::string_view::npos ? text : text.substr(0, first_line_end + 1));
}

std::optional<std::string> staged_changes(GitRunner& git, Console& console, DiffView view) {
    try {
        return git.run_diff(diff_arguments(/*staged=*/true, view), Decoding::kEscapingDiffUtf8)
            .output;
    } catch (const GitFailure& failure) {
        report_git_failure(git, console, failure);
    } catch (const Failure& failure) {
        console.say("git_commit_diff_error", base::printable_text(failure.text()));
    }
    return std::nullopt;
}

std::optional<std::string> git_diff(GitRunner& git, Console& console) {
    try {
        try {
            return git.run_diff({"diff", "--cached"}, Decoding::kEscapingDiffUtf8).output;
        } catch (const GitFailure&) {
            // Outside the index's reach: the working tree's diff is the next best thing.
        }
        try {
            return git.run_diff({"diff"}, Decoding::kEscapingDiffUtf8).output;
        } catch (const GitFailure&) {
            return std::string();
        }
    } catch (const Failure& failure) {
        console.say("git_commit_diff_error", base::printable_text(failure.text()));
        return std::nullopt;
    }
}

bool stage_all_changes(GitRunner& git, Console& console) {
    try {
        std::error_code error;
        const bool below_top = !fs::exists(fs::symlink_status(".git", error));
        if (!shows_untracked_files(git)) {
            // No untracked file was shown: the tracked changes the unstaged changes showed are
            // staged and nothing else, those of the whole work tree (or of this folder only,
            // where git's diff stays in it).
            std::vector<std::string> arguments = {"add", "--update"};
            if (below_top && diffs_stay_in_folder(git)) {
                arguments.emplace_back("--");
                arguments.emplace_back(".");
            }
            git.run(arguments, Decoding::kStrictUtf8);
            return true;
        }
        git.run({"add", "."}, Decoding::kStrictUtf8);
        // Below the top of the work tree `git add .` takes only this folder, while the unstaged
        // changes show every tracked change of the repository: those are staged too, so what is
        // staged is what was shown (the untracked files listed are this folder's).
        if (below_top && !diffs_stay_in_folder(git)) {
            git.run({"add", "--update"}, Decoding::kStrictUtf8);
        }
        return true;
    } catch (const GitFailure& failure) {
        console.say("git_commit_error", base::printable_text(git_error_text(failure, git)));
    } catch (const Failure& failure) {
        console.say("git_commit_error", base::printable_text(failure.text()));
    }
    return false;
}

std::optional<base::ByteBuffer> unstaged_changes(GitRunner& git, Console& console, DiffView view) {
    GitOutput diff;
    GitOutput untracked;
    try {
        diff = git.run_diff(diff_arguments(/*staged=*/false, view), Decoding::kEscapingDiffUtf8);
        if (shows_untracked_files(git)) {
            untracked =
                git.run({"ls-files", "--others", "--exclude-standard"}, Decoding::kStrictUtf8);
        }
    } catch (const GitFailure& failure) {
        // In git's own view a diff driver's text conversion runs, and may fail: the user hears
        // why git gave no text, as the staged changes tell it, instead of "no changes". Where the
        // text goes to the service no conversion runs, and a git failure gives the empty text.
        if (view == DiffView::kAsGitShows) {
            report_git_failure(git, console, failure);
            return std::nullopt;
        }
        return base::ByteBuffer();
    } catch (const Failure& failure) {
        console.say("git_commit_diff_error", base::printable_text(failure.text()));
        return std::nullopt;
    }

    // The parts joined by line feeds, written straight into the one text returned.
    base::ByteBuffer text;
    if (!python_text::is_blank(diff.output)) text.append(diff.output);
    diff = GitOutput();
    if (!python_text::is_blank(untracked.output)) {
        // Split without trimming: a name may begin or end with a blank.
        std::vector<std::string> names;
        for (std::string_view name : non_empty_lines(untracked.output)) {
            names.emplace_back(name);
        }
        if (!text.empty()) text.push_back('\n');
        text.append(kUntrackedHeading);
        for (const std::string& name : names) {
            text.push_back('\n');
            text.append(kUntrackedListPrefix);
            text.append(name);
        }
        append_untracked_entries(names, git, console, text, view);
    }
    return text;
}

void append_untracked_entries(const std::vector<std::string>& names, GitRunner& git,
                              Console& console, base::ByteBuffer& text, DiffView view) {
    // What git's attributes are asked about: the names that may turn out to be shown as diffs
    // (regular files within the size limit). Their sizes tell how much text to expect.
    std::vector<std::string> candidates;
    std::uintmax_t expected = 0;
    for (const std::string& name : names) {
        try {
            std::string path = boundary::unquoted_git_name(name);
            std::error_code error;
            const fs::path native = native_path(path);
            if (!fs::is_regular_file(fs::symlink_status(native, error))) continue;
            const std::uintmax_t size = fs::file_size(native, error);
            if (error || size > kMaxNewFileBytes) continue;
            expected += size;
            candidates.push_back(std::move(path));
        } catch (const Failure&) {
            // Its entry says why.
        }
    }
    text.reserve(text.size() + static_cast<size_t>(expected) + expected / 16 + 256 * names.size());

    // Each file is opened beneath the working directory, no link followed on its way.
    const base::FileDescriptor here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const size_t entries_start = text.size();
    // Asked of git at the first file shown as a diff; nothing when git is to show every file.
    bool asked = false;
    bool use_rendering = true;
    std::optional<GitRendering> rendering;
    std::vector<IndexLine> index_lines;
    std::optional<bool> index_attributes;  // see `attributes_from_index`
    for (;;) {
        for (const std::string& name : names) {
            console.poll_interrupt();
            Inspected item = inspect_untracked(name, here.get());
            if (!item.diff) {
                if (item.entry) {
                    text.push_back('\n');
                    text.append(*item.entry);
                }
                continue;
            }
            if (!asked) {
                asked = true;
                if (use_rendering) rendering = git_rendering(git, candidates);
            }
            if (rendering && rendering->native(item.path)) {
                text.push_back('\n');
                if (item.lenient) {
                    text.append(*item.lenient);
                } else {
                    append_native_entry(text, *item.diff, rendering->null_abbreviation,
                                        index_lines);
                }
            } else {
                console.poll_interrupt();
                if (std::optional<std::string> entry =
                        shown_by_git(name, item.path, git, view, index_attributes)) {
                    text.push_back('\n');
                    text.append(*entry);
                }
            }
        }
        if (index_lines.empty()) return;
        try {
            std::vector<std::string> blobs;
            blobs.reserve(index_lines.size());
            for (const IndexLine& line : index_lines) blobs.push_back(line.blob);
            abbreviate_index_lines(
                text, index_lines,
                blob_abbreviations(git, std::move(blobs), rendering->null_abbreviation.size()));
            return;
        } catch (const Failure&) {
            // git did not tell the abbreviations: git's own diff shows every file after all.
        }
        text.truncate(entries_start);
        index_lines.clear();
        rendering.reset();
        use_rendering = false;
        asked = false;
    }
}

}  // namespace vcs
