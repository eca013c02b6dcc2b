// File-system work shared by every feature: reading whole files and source texts, path tests
// with the interpreter's meaning, and files replaced whole. Paths are in the file-system
// encoding. Nothing here blocks on a FIFO or a device: only regular files are ever opened for
// reading.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors.hpp"

namespace base {

// The failures the interpreter's path tests (`exists`, `is_dir`, `is_file`) take for "not
// there": a missing entry, a path through a non-directory, a link loop.
bool is_absence(int code);

// True when a path holds a NUL byte, which no system call accepts.
bool has_nul_byte(std::string_view path);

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

// What a look at a path, or a read of it, found.
struct FileRead {
    enum class Status {
        read,          // `bytes` holds the content (for a look: a regular file is there)
        missing,       // nothing there (or a path through a non-directory, or a link loop)
        directory,     // a directory (links followed)
        not_regular,   // a FIFO, socket or device (links followed)
        inaccessible,  // looking at the path failed with `error` (not for its absence)
        failed,        // opening or reading failed with `error`
        refused,       // the caller will not read the file that was opened (`ReadOptions`)
    };
    Status status;
    std::string_view bytes = {};  // in the caller's ReadBuffer
    int error = 0;                // errno, for `inaccessible` and `failed`

    bool ok() const { return status == Status::read; }
};

// The caller's question about an opened regular file (its fstat): true when it is not to be read.
using OpenedFileRefusal = std::function<bool(const struct stat&)>;

struct ReadOptions {
    // A directory listing already saw a regular file: the first look at the path is skipped (the
    // opened file is checked either way).
    bool known_regular = false;
    // False: a link in the last component is not followed (a path resolved beforehand that must
    // not have changed since).
    bool follow_last_link = true;
    // Only the first `limit` bytes are read.
    std::size_t limit = static_cast<std::size_t>(-1);
    // True for a file the caller will not read by what it is, asked of the file that was opened
    // (its fstat), so that another file put in its place since a look at its name is judged as
    // itself.
    const OpenedFileRefusal* refused = nullptr;
    // An open directory that the path, then relative to it, is opened beneath, no link followed
    // anywhere on the way (the last component's neither; the look at it, unless `known_regular`,
    // is made without following one too): a link put in the place of a walked file or folder
    // since the walk is never followed. -1: the path is opened as it is.
    int beneath = -1;
};

// An open file descriptor, closed when the object goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int get() const { return fd_; }

  private:
    int fd_;
};

// What is at `path` (links followed), without opening it: `read` for a regular file.
FileRead look_at(const std::string& path);

// The content of `path` when it is a regular file, read into `buffer`; nothing else is ever
// opened, so a FIFO or a device can never make a read wait or act.
FileRead read_file(const std::string& path, ReadBuffer& buffer, const ReadOptions& options = {});

// A regular file read front to back through a window that holds only what its reader looks at
// now: a large file costs no buffer its size. As with `read_file`, nothing else is ever opened.
class FileStream {
  public:
    explicit FileStream(const std::string& path);

    // `read` when the file is open; else why not, as `read_file` tells it.
    const FileRead& opened() const { return opened_; }
    // Its size when it was opened.
    std::uint64_t size() const { return size_; }
    // Where in the file the bytes in view begin.
    std::uint64_t position() const { return position_; }
    // The bytes read from the position on.
    std::string_view view() const { return {buffer_.get() + begin_, end_ - begin_}; }
    // At least `size` bytes in view; false when the file ends before them or reading fails.
    bool need(std::size_t size);
    // More bytes in view than now; false at the end of the file or when reading fails.
    bool read_more();
    // The position moved on by `size` bytes, in view or beyond it.
    void skip(std::uint64_t size);

  private:
    FileRead opened_;
    FileDescriptor fd_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;  // the view within `buffer_`
    std::size_t end_ = 0;
};

// The content of the regular file open as `fd` (`info` its fstat), read into `buffer` up to
// `limit` bytes: a file that grew since `info` is read on.
FileRead read_open_file(int fd, const struct stat& info, ReadBuffer& buffer,
                        std::size_t limit = static_cast<std::size_t>(-1));

// The whole content of a regular file (links followed), or its first `limit` bytes; nothing for
// anything else or on any failure.
std::optional<std::string_view> read_regular_file(const std::string& path, ReadBuffer& buffer,
                                                  bool known_regular = false,
                                                  std::size_t limit = static_cast<std::size_t>(-1),
                                                  const OpenedFileRefusal* refused = nullptr,
                                                  int beneath = -1);

// True when `path` (a real path, no link left in it) is `directory` or lies below it.
bool lies_within(std::string_view path, std::string_view directory);

// The buffers a thread reads source files into, kept from one file to the next.
struct SourceBuffers {
    ReadBuffer raw;
    std::string decoded;
    void trim();  // a very large buffer is not kept
};
SourceBuffers& thread_source_buffers();

// A source file's text as the host reads it with errors="ignore" (see
// `python_text::decode_utf8_ignoring`), in `buffers`; nothing for anything but a regular file or on
// any failure or when `refused` says so of the opened file. Only the first `limit` bytes are read.
// With an open directory `beneath`, `path` is relative to it (see `ReadOptions::beneath`).
std::optional<std::string_view> read_source_text(const std::string& path, SourceBuffers& buffers,
                                                 bool known_regular,
                                                 std::size_t limit = static_cast<std::size_t>(-1),
                                                 const OpenedFileRefusal* refused = nullptr,
                                                 int beneath = -1);

// Hands the text of a source file (read into this thread's buffers) to `use` and returns what it
// returns; nothing when the file cannot be read or memory runs out, which a listing takes for
// one more unreadable file.
template <typename Use>
auto with_source_text(const std::string& path, bool known_regular, Use&& use,
                      std::size_t limit = static_cast<std::size_t>(-1),
                      const OpenedFileRefusal* refused = nullptr, int beneath = -1)
    -> std::optional<std::invoke_result_t<Use&, std::string_view>> {
    SourceBuffers& buffers = thread_source_buffers();
    struct Trim {
        SourceBuffers& buffers;
        ~Trim() { buffers.trim(); }
    } trim{buffers};
    try {
        std::optional<std::string_view> text =
            read_source_text(path, buffers, known_regular, limit, refused, beneath);
        if (!text) return std::nullopt;
        return use(*text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// One entry of a directory: its name and its type as the listing gives it (`d_type`).
struct DirectoryEntry {
    std::string name;
    unsigned char type;
};

// The entries of a directory ("." and ".." left out) in the order the file system gives them, or
// the errno of a failure to open or read it.
std::variant<std::vector<DirectoryEntry>, int> read_directory(const std::string& path);

// Python's `Path.exists()`: any entry, links followed. A missing entry (or a path through a
// non-directory or a link loop) is absence; any other failure throws OsError.
bool path_exists(const std::string& path);

// `os.path.realpath(path)` for an existing entry (links followed): nothing when the entry is
// absent (as for `path_exists`); any other failure throws OsError.
std::optional<std::string> resolved_path(const std::string& path);

// The same where a failure to look tells nothing more than an absence does: nothing then too.
std::optional<std::string> resolved_path_or_none(const std::string& path);

// Creates the directory `path` unless a directory is there already; true when it was created.
// Anything else in its place, a symbolic link included, is refused with EEXIST (a link is never
// followed).
bool ensure_plain_directory(const std::string& path);

// Makes the assistant's working folder `path` (as ensure_plain_directory) and gives it a
// `.gitignore` that ignores the whole folder, so that "stage everything" never commits what the
// assistant writes there. The file is written only when nothing is at its name (a user's own
// file, a link or a folder there is left alone and never followed), and it appears whole.
void prepare_working_folder(const std::string& path);

// A file written whole or not at all: the content goes to a temporary file in the target's
// directory, which `commit` renames over the target, so a failure keeps the previous content.
// An existing regular file keeps its permission bits; a new one gets `new_file_mode` (before the
// umask; 0600 for a file that holds a secret, which is then never readable by others, not even
// while it is written). A symbolic link at the target is replaced, not followed. Failures throw
// OsError naming the target.
class ReplacementFile {
  public:
    // What an existing target's permission bits become.
    enum class ExistingMode {
        keep,     // the replacement has the same
        replace,  // the replacement gets `new_file_mode`, as a new file does (a secret's file)
    };

    // Creates the temporary file.
    explicit ReplacementFile(std::string target, unsigned new_file_mode = 0666,
                             ExistingMode existing_mode = ExistingMode::keep);
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();  // removes the temporary file unless committed

    void write(std::string_view data);
    void commit();
    // Puts the content under the target's name only when nothing is there (no replacement).
    void link_if_absent();

  private:
    [[noreturn]] void fail(int code);

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// A file created whole under a name that nothing holds yet, for output that must never replace
// what the user has: the first of the candidate names (all in one directory) that no entry
// holds, a symbolic link or a dangling one included, gets the content; a failed write removes
// the file it had just created. The file stays open while the object lives, so its inode cannot
// be reused and `remove` can tell whether the name still holds this very file.
class CreatedFile {
  public:
    // Tries `name_for(0)`, `name_for(1)`, ... up to `attempts` names. A taken name moves on to
    // the next one; any other failure throws OsError naming the path; all taken: OsError EEXIST.
    CreatedFile(const std::function<std::string(std::size_t)>& name_for, std::size_t attempts,
                std::string_view data);
    CreatedFile(CreatedFile&& other) noexcept;
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    CreatedFile& operator=(CreatedFile&&) = delete;
    ~CreatedFile();

    std::size_t index() const { return index_; }  // which candidate name
    const std::string& path() const { return path_; }

    // Removes the file while its name still holds it: false, and nothing removed, when another
    // entry has taken its place. A failure (the name is gone) throws OsError.
    bool remove();

  private:
    std::string path_;
    std::size_t index_ = 0;
    int fd_ = -1;
};

}  // namespace base
