// File-system work of the comment harvester: reading sources, replacing the comment store, and
// the project walk. Paths are in the file-system encoding. Nothing here blocks on a FIFO or a
// device: only regular files are ever opened for reading.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comments/errors.hpp"

namespace comments {

// A buffer that whole files are read into, kept from one file to the next.
class ReadBuffer {
  public:
    char* prepare(std::size_t size);                 // room for `size` bytes, contents undefined
    char* grow(std::size_t size, std::size_t kept);  // room for `size`, the first `kept` kept
    char* data() { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    void release_if_larger(std::size_t limit);

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// The whole content of a regular file (links followed), read into `buffer`; nothing for anything
// else or on any failure. `known_regular` skips the first look at the path when a directory
// listing already told what it is; the opened file is checked either way.
std::optional<std::string_view> read_regular_file(const std::string& path, ReadBuffer& buffer,
                                                  bool known_regular = false);

// Python's `Path.exists()`: any entry, links followed. A missing entry (or a path through a
// non-directory or a link loop) is absence; any other failure throws OsError.
bool path_exists(const std::string& path);

// `os.path.realpath(path)` for an existing entry (links followed): nothing when the entry is
// absent (as for `path_exists`); any other failure throws OsError.
std::optional<std::string> resolved_path(const std::string& path);

// Creates the directory `path` unless a directory is there already. Anything else in its place,
// a symbolic link included, is refused with EEXIST (a link is never followed).
void ensure_plain_directory(const std::string& path);

// A file written whole or not at all: the content goes to a temporary file in the target's
// directory, which `commit` renames over the target, so a failure keeps the previous content.
// An existing regular file keeps its permission bits; a symbolic link at the target is replaced,
// not followed. Failures throw OsError naming the target.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string target);  // creates the temporary file
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();  // removes the temporary file unless committed

    void write(std::string_view data);
    void commit();

  private:
    [[noreturn]] void fail(int code);

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// Every regular file below `root` (links to files included), as `Path(root).rglob("*")` lists
// them: each directory's entries in the order the file system gives them, before the entries of
// its subdirectories, depth first; links to directories are not entered, a directory that may
// not be read is passed over. Other listing failures throw OsError.
void walk_files(std::string_view root, Interrupt& interrupt,
                const std::function<void(const std::string& path, bool known_regular)>& on_file);

}  // namespace comments
