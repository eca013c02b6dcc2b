/*
 * Reads whole regular files into per-thread buffers, lists and walks directories, answers
 * Python-style path tests, and writes files through a temporary sibling that is renamed into
 * place. `walk_files` checks the root and hands it to `walk_directory`, which lists each directory
 * through `list_directory` and `read_directory` and calls `on_file` with whether the listing alone
 * proved the file regular. `read_source_text` passes that flag to `read_regular_file`, then
 * decodes into the same thread's `SourceBuffers`, so a returned view lasts only until those
 * buffers are used again. `ReplacementFile` is used as construct, `write` any number of times,
 * then `commit`; if it is destroyed uncommitted, the temporary file is removed.
 */
#include "comments/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <variant>
#include <vector>

#include "comments/paths.hpp"
#include "text/python_text.hpp"

namespace comments {

namespace {

// The failures Python's path tests (`exists`, `is_dir`, `is_file`) take for "not there".
bool means_absent(int code) {
    return code == ENOENT || code == ENOTDIR || code == EBADF || code == ELOOP;
}

// `c_str()` would cut such a path at the NUL and test a shorter one, so callers treat it as absent
// instead.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Closes its descriptor when it leaves scope, so each early return in `read_regular_file` closes
// the opened file; a negative value from a failed open is never closed, and copying is deleted so
// one number is never closed twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// A test of a listed path that follows links, as Python's `is_file`/`is_dir` do.
std::optional<struct stat> stat_listed(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st;
    if (means_absent(errno)) return std::nullopt;
    throw OsError(errno, path);
}

// The entries of one directory, or nothing when it may not be read.
std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& path) {
    // Only EACCES and EPERM pass a directory over; any other code, such as ENOENT for a directory
    // removed during the walk, throws.
    std::variant<std::vector<DirectoryEntry>, int> listed = read_directory(path);
    if (auto* entries = std::get_if<std::vector<DirectoryEntry>>(&listed))
        return std::move(*entries);
    const int code = std::get<int>(listed);
    if (code == EACCES || code == EPERM) return std::nullopt;
    throw OsError(code, path);
}

// Reports each file as its entry is met but defers subdirectories until the whole listing is done,
// so a directory's files come before anything deeper; recursion depth follows tree depth.
void walk_directory(const std::string& directory, Interrupt& interrupt,
                    const std::function<void(const std::string&, bool)>& on_file) {
    interrupt.poll();
    std::optional<std::vector<DirectoryEntry>> entries = list_directory(directory);
    if (!entries) return;
    std::vector<std::string> subdirectories;
    for (const DirectoryEntry& entry : *entries) {
        std::string path = child_path(directory, entry.name);
        switch (entry.type) {
            // A listing that says regular lets the reader skip its own first look (`known_regular`
            // true).
            case DT_REG:
                on_file(path, true);
                break;
            case DT_DIR:
                subdirectories.push_back(std::move(path));
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                // `stat` follows the link: a link to a regular file is reported with
                // `known_regular` false so the reader checks it again, and a dangling link gives
                // nothing and is skipped.
                std::optional<struct stat> target = stat_listed(path);
                if (target && S_ISREG(target->st_mode)) on_file(path, false);
                // Only an untyped entry is tested with `lstat`, which does not follow links, so a
                // real directory is entered while a link to a directory never is.
                if (entry.type == DT_UNKNOWN) {
                    struct stat own {};
                    if (::lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
                        subdirectories.push_back(std::move(path));
                    }
                }
                break;
            }
            default:
                break;  // FIFOs, sockets and devices are neither files nor directories
        }
    }
    for (const std::string& subdirectory : subdirectories) {
        walk_directory(subdirectory, interrupt, on_file);
    }
}

// Names a hidden sibling of the target, keeping the later rename within one directory:
// "out/data.json" gives "out/.data.json.<16 hex digits>.tmp", and a bare "data.json" gives
// ".data.json.<16 hex digits>.tmp".
std::string temporary_name(std::string_view target) {
    // Seeded once per thread, so threads draw separate sequences; a name that still clashes is
    // retried by the constructor's O_EXCL loop.
    static thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::string_view directory = ".";
    std::string_view name = target;
    if (std::size_t slash = target.rfind('/'); slash != std::string_view::npos) {
        directory = target.substr(0, slash + 1);
        name = target.substr(slash + 1);
    }
    std::string path = directory == "." ? std::string() : std::string(directory);
    char suffix[24];
    // The dot, 16 hex digits and ".tmp" make 21 characters, plus the terminator, within the 24
    // bytes.
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return path + "." + std::string(name) + suffix;
}

}  // namespace

// Discards the old contents when it grows and at least doubles: capacity 100 asked for 150 becomes
// 200. It never shrinks.
char* ReadBuffer::prepare(std::size_t size) {
    if (size > capacity_) {
        std::size_t grown = std::max(size, capacity_ * 2);
        data_.reset(new char[grown]);  // not zero-filled: the read fills it
        capacity_ = grown;
    }
    return data_.get();
}

// Copies the first `kept` bytes into an allocation of exactly `size`; the caller does the
// doubling.
char* ReadBuffer::grow(std::size_t size, std::size_t kept) {
    if (size <= capacity_) return data_.get();
    std::unique_ptr<char[]> larger(new char[size]);
    std::memcpy(larger.get(), data_.get(), kept);
    data_ = std::move(larger);
    capacity_ = size;
    return data_.get();
}

void ReadBuffer::release_if_larger(std::size_t limit) {
    if (capacity_ > limit) {
        data_.reset();
        capacity_ = 0;
    }
}

std::optional<std::string_view> read_regular_file(const std::string& path, ReadBuffer& buffer,
                                                  bool known_regular) {
    if (has_nul(path)) return std::nullopt;
    struct stat st {};
    // Look before opening: opening a device may act on it.
    if (!known_regular && (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        return std::nullopt;
    }
    // Non-blocking, so a FIFO swapped in after the look cannot make the open wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    // Checks the file actually opened, since the path may have been replaced between the look and
    // the open.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // One byte more than the size, so a file that grew is noticed and read on.
    std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
    buffer.prepare(room);
    std::size_t filled = 0;
    while (true) {
        // The doubling happens inside the argument, so `room` is already updated for the read
        // below.
        if (filled == room) buffer.grow(room *= 2, filled);
        ssize_t got = ::read(fd.get(), buffer.data() + filled, room - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // The view points into `buffer` and is valid only until the next `prepare`, `grow` or
    // `release_if_larger` on it.
    return std::string_view(buffer.data(), filled);
}

void SourceBuffers::trim() {
    // 16 MiB: a thread keeps buffers up to this size for its next file, but one very large file
    // does not hold memory for the thread's life.
    constexpr std::size_t kKeptBuffer = std::size_t{16} << 20;
    raw.release_if_larger(kKeptBuffer);
    // Swapping with an empty string frees the storage; `clear` would keep the capacity.
    if (decoded.capacity() > kKeptBuffer) std::string().swap(decoded);
}

SourceBuffers& thread_source_buffers() {
    thread_local SourceBuffers buffers;
    return buffers;
}

std::optional<std::string_view> read_source_text(const std::string& path, SourceBuffers& buffers,
                                                 bool known_regular) {
    std::optional<std::string_view> raw = read_regular_file(path, buffers.raw, known_regular);
    if (!raw) return std::nullopt;
    return pytext::decode_utf8_ignoring(*raw, buffers.decoded);
}

std::variant<std::vector<DirectoryEntry>, int> read_directory(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return errno;
    std::vector<DirectoryEntry> entries;
    while (true) {
        // A null result from `readdir` means either the end or an error, so errno is cleared first
        // and tested after the loop.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    // On an error the partial listing is dropped and only the code is returned.
    if (errno != 0) return errno;
    return entries;
}

bool path_exists(const std::string& path) {
    if (has_nul(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (means_absent(errno)) return false;
    throw OsError(errno, path);
}

std::optional<std::string> resolved_path(const std::string& path) {
    if (has_nul(path)) return std::nullopt;
    // `realpath` with a null buffer allocates the result with malloc, hence `std::free`.
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (resolved) return std::string(resolved.get());
    if (means_absent(errno)) return std::nullopt;
    throw OsError(errno, path);
}

void ensure_plain_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    // The mkdir code is saved before `lstat` can overwrite errno, so the error thrown is mkdir's
    // own.
    int code = errno;
    struct stat st {};
    // `lstat` does not follow links, so a symbolic link to a directory counts as refused, not
    // present.
    if (code == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw OsError(code, path);
}

// Up to 100 fresh random names are tried while O_EXCL reports a clash; any other open failure
// throws at once, and 100 clashes throw EEXIST. O_NOFOLLOW refuses a link placed at the temporary
// name.
ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
    struct stat existing {};
    // Checked with `lstat`, so only a regular file at the target, not a link, passes its mode on.
    bool keep_mode = ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(target_);
        // 0666 before the umask, as a file the host's open() creates.
        fd_ =
            ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && errno != EEXIST) throw OsError(errno, target_);
    }
    if (fd_ < 0) throw OsError(EEXIST, target_);
    // The mask keeps permission, setuid, setgid and sticky bits; a failure removes the temporary
    // file through `fail`.
    if (keep_mode && ::fchmod(fd_, existing.st_mode & 07777) != 0) fail(errno);
}

ReplacementFile::~ReplacementFile() {
    // A descriptor still open means neither `commit` nor `fail` ran, so the temporary file is an
    // orphan.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

void ReplacementFile::fail(int code) {
    ::close(fd_);
    // Marked closed so the destructor does not close or unlink a second time.
    fd_ = -1;
    ::unlink(temporary_.c_str());
    throw OsError(code, target_);
}

void ReplacementFile::write(std::string_view data) {
    // Loops because `write` may store fewer bytes than asked; EINTR retries the same piece.
    for (std::size_t written = 0; written < data.size();) {
        ssize_t put = ::write(fd_, data.data() + written, data.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(put);
    }
}

void ReplacementFile::commit() {
    // The data is flushed to disk before the rename makes the target name point at it.
    if (::fsync(fd_) != 0) fail(errno);
    int closed = ::close(fd_);
    // Set before the rename so the destructor, which runs after a throw, does nothing further;
    // this path unlinks the temporary file itself.
    fd_ = -1;
    // A failed close short-circuits, so the rename is never attempted with data that may not have
    // been written.
    if (closed != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary_.c_str());
        throw OsError(code, target_);
    }
}

void walk_files(std::string_view root, Interrupt& interrupt,
                const std::function<void(const std::string& path, bool known_regular)>& on_file) {
    if (has_nul(root)) return;
    std::string start = normalized_path(root);
    // The root is tested with `stat`, which follows links, so a root that is a link to a directory
    // is walked, unlike links below it; a missing root or a non-directory gives no files.
    std::optional<struct stat> st = stat_listed(start);
    if (!st || !S_ISDIR(st->st_mode)) return;
    walk_directory(start, interrupt, on_file);
}

}  // namespace comments
