#include "vcs/change_capture.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/files.hpp"
#include "base/python_text.hpp"
#include "base/terminal_text.hpp"
#include "boundary/sent_diff.hpp"
#include "vcs/git_text.hpp"

namespace vcs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntrackedHeading = "# 未跟踪的新文件列表:";
constexpr std::string_view kUntrackedListPrefix = "#   ";
constexpr std::string_view kTooLargeNote = "# 新文件(过大，跳过diff): ";
constexpr std::string_view kBinaryNote = "# 新文件(二进制，跳过diff): ";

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

// Up to `limit` bytes from the start of the file (all of it when `limit` is zero). Only a
// regular file is opened: anything else fails as the interpreter would report it.
std::string read_bytes(const std::string& path, size_t limit) {
    using Status = base::FileRead::Status;
    base::ReadBuffer buffer;
    base::ReadOptions options;
    if (limit != 0) options.limit = limit;
    const base::FileRead read = base::read_file(path, buffer, options);
    switch (read.status) {
        case Status::read:
            return std::string(read.bytes);
        case Status::directory:
            throw os_failure(EISDIR, path);
        case Status::not_regular:
            throw os_failure(EINVAL, path);
        default:
            throw os_failure(read.error, path);
    }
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

std::string diff_git_line(const std::string& name) {
    return "diff --git a/" + name + " b/" + name + "\n";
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
    const std::string target_text = python_text::decode_utf8_replacing(target_bytes);
    return diff_git_line(name) + "new file mode 120000\n" +
           render_new_file_lines("b/" + name, non_empty_lines(target_text)) +
           "\n\\ No newline at end of file";
}

// A regular file that git could not show: rendered from its text, decoded leniently.
std::string rendered_file_entry(const std::string& name, const std::string& path) {
    const std::string content =
        python_text::normalize_line_ends(python_text::decode_utf8_replacing(read_bytes(path, 0)));
    const std::string rendered = render_new_file_lines(name, python_text::split_lines(content));
    if (!python_text::is_blank(rendered))
        return diff_git_line(name) + "new file mode 100644\n" + rendered;
    return diff_git_line(name) + "--- /dev/null\n+++ b/" + name + "\n";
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

std::optional<std::string> staged_changes(GitRunner& git, Console& console) {
    try {
        return git.run({"diff", "--cached"}, Decoding::kStrictUtf8).output;
    } catch (const GitFailure& failure) {
        console.say("git_commit_diff_error", base::printable_text(git_error_text(failure, git)));
    } catch (const Failure& failure) {
        console.say("git_commit_diff_error", base::printable_text(failure.text()));
    }
    return std::nullopt;
}

std::optional<std::string> git_diff(GitRunner& git, Console& console) {
    try {
        try {
            return git.run({"diff", "--cached"}, Decoding::kStrictUtf8).output;
        } catch (const GitFailure&) {
            // Outside the index's reach: the working tree's diff is the next best thing.
        }
        try {
            return git.run({"diff"}, Decoding::kStrictUtf8).output;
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
        git.run({"add", "."}, Decoding::kStrictUtf8);
        return true;
    } catch (const GitFailure& failure) {
        console.say("git_commit_error", base::printable_text(git_error_text(failure, git)));
    } catch (const Failure& failure) {
        console.say("git_commit_error", base::printable_text(failure.text()));
    }
    return false;
}

std::optional<std::string> unstaged_changes(GitRunner& git, Console& console) {
    GitOutput diff;
    GitOutput untracked;
    try {
        diff = git.run({"diff"}, Decoding::kStrictUtf8);
        untracked = git.run({"ls-files", "--others", "--exclude-standard"}, Decoding::kStrictUtf8);
    } catch (const GitFailure&) {
        return std::string();
    } catch (const Failure& failure) {
        console.say("git_commit_diff_error", base::printable_text(failure.text()));
        return std::nullopt;
    }

    std::vector<std::string> parts;
    if (!python_text::is_blank(diff.output)) parts.push_back(std::move(diff.output));
    if (!python_text::is_blank(untracked.output)) {
        // Split without trimming: a name may begin or end with a blank.
        std::vector<std::string> names;
        for (std::string_view name : non_empty_lines(untracked.output)) {
            names.emplace_back(name);
        }
        parts.emplace_back(kUntrackedHeading);
        for (const std::string& name : names) {
            parts.push_back(std::string(kUntrackedListPrefix) + name);
        }
        for (const std::string& name : names) {
            console.poll_interrupt();
            if (auto entry = untracked_file_entry(name, git)) parts.push_back(std::move(*entry));
        }
    }

    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) joined.push_back('\n');
        joined.append(parts[i]);
    }
    return joined;
}

std::optional<std::string> untracked_file_entry(const std::string& name, GitRunner& git) {
    try {
        const std::string path = unquote_git_name(name);
        const fs::path native = native_path(path);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(native, error);
        if (error || !fs::exists(status)) return std::nullopt;
        if (fs::is_symlink(status)) return symbolic_link_entry(name, native);

        if (fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(native, error);
            if (error) throw os_failure(error.value(), path);
            if (size > kMaxNewFileBytes) return std::string(kTooLargeNote) + name;
        }
        const std::string head = read_bytes(path, kBinaryProbeBytes);
        if (head.find('\0') != std::string::npos) return std::string(kBinaryNote) + name;

        try {
            // The path relative to the working directory, so the diff names the file as the
            // repository knows it.
            GitOutput shown = git.run({"-c", "core.autocrlf=false", "diff", "--no-index", "--",
                                       std::string(kNullDevice), path},
                                      Decoding::kStrictUtf8, /*any_status=*/true);
            if (!python_text::is_blank(shown.output))
                return std::string(python_text::strip(shown.output));
        } catch (const Failure&) {
            // Output git could not give as UTF-8 (or no git at all): render the file ourselves.
        }
        return rendered_file_entry(name, path);
    } catch (const Failure& failure) {
        return "# 新文件: " + name + " (生成diff失败: " + failure.text() + ")";
    }
}

std::string unquote_git_name(std::string_view name) { return boundary::unquoted_git_name(name); }

}  // namespace vcs
