// Reading the files that the AI service chose, and the few other files the documentation
// features read whole: only regular files are ever opened, so a FIFO or a device can never make
// a read wait, and a chosen path must lie inside the project.
#pragma once

#include <string>
#include <string_view>

namespace docs {

struct WholeFile {
    enum class Status {
        read,          // `bytes` holds the whole content
        missing,       // nothing there (or a path through a non-directory, or a link loop)
        directory,     // a directory (links followed)
        not_regular,   // a FIFO, socket or device (links followed)
        inaccessible,  // looking at the path failed with `error` (not for its absence)
        failed,        // opening or reading failed with `error`
    };
    Status status;
    std::string bytes = {};
    int error = 0;  // errno, for `inaccessible` and `failed`

    static WholeFile with(Status status, int error = 0) { return {status, {}, error}; }
};

// What is at `path` (links followed), without opening it: `read` for a regular file.
WholeFile look_at(const std::string& path);

// The whole content of `path` when it is a regular file; nothing else is opened. Links are
// followed, except a link in the last component when `follow_last_link` is false (a path
// resolved beforehand that must not have changed since).
WholeFile read_whole_file(const std::string& path, bool follow_last_link = true);

// True when `path` (a real path, no link left in it) is `project` or lies below it.
bool lies_within(std::string_view path, std::string_view project);

// True when a file name is one of the environment files whose secrets never leave the
// machine: ".env" and ".env.<anything>".
bool is_environment_file(std::string_view name);

}  // namespace docs
