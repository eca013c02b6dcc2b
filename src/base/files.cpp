#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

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

#include "base/paths.hpp"
#include "base/python_text.hpp"

namespace base {

namespace {

// The process's file mode creation mask, read without changing it where the system tells it.
mode_t current_umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string temporary_name(std::string_view target) {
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
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return path + "." + std::string(name) + suffix;
}

}  // namespace

bool is_absence(int code) {
    return code == ENOENT || code == ENOTDIR || code == EBADF || code == ELOOP;
}

bool has_nul_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

char* ReadBuffer::prepare(std::size_t size) {
    if (size > capacity_) {
        std::size_t grown = std::max(size, capacity_ * 2);
        data_.reset(new char[grown]);  // not zero-filled: the read fills it
        capacity_ = grown;
    }
    return data_.get();
}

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

FileRead look_at(const std::string& path) {
    using Status = FileRead::Status;
    if (has_nul_byte(path)) return {Status::failed, {}, EINVAL};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        return {is_absence(code) ? Status::missing : Status::inaccessible, {}, code};
    }
    if (S_ISDIR(st.st_mode)) return {Status::directory};
    if (!S_ISREG(st.st_mode)) return {Status::not_regular};
    return {Status::read};
}

namespace {

// Non-blocking, so a FIFO swapped in after a look cannot make the open wait for a writer.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// `relative` opened for reading beneath the directory open as `directory` in one call that
// follows no link on the way; nothing (errno ENOSYS) where the system has no such call.
int open_beneath_at_once(int directory, const std::string& relative) {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = kReadFlags | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    return static_cast<int>(::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how));
#else
    (void)directory;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

// The file at `relative` beneath the directory open as `directory`, opened for reading with no
// link followed on the way: the folders one at a time, then the file, which unless
// `known_regular` is looked at first (as itself, never through a link) so that only a regular
// file is opened. `opened` holds it when the result is `read`.
FileRead open_beneath(int directory, const std::string& relative, bool known_regular,
                      FileDescriptor& opened) {
    using Status = FileRead::Status;
    if (known_regular) {
        opened = FileDescriptor(open_beneath_at_once(directory, relative));
        if (opened.get() >= 0) return {Status::read};
        // A kernel or a sandbox without the call: the folders one at a time.
        if (errno != ENOSYS && errno != EPERM) return {Status::failed, {}, errno};
    }
    FileDescriptor held;
    int at = directory;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         start = slash + 1, slash = relative.find('/', start)) {
        const std::string part = relative.substr(start, slash - start);
        if (part.empty() || part == ".") continue;
        // Never above the directory it starts from.
        if (part == "..") return {Status::failed, {}, EXDEV};
        FileDescriptor next(
            ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return {Status::failed, {}, errno};
        held = std::move(next);
        at = held.get();
    }
    const std::string name = relative.substr(start);
    if (!known_regular) {
        // Look before opening: opening a device may act on it, opening a FIFO may wait.
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            return {is_absence(code) ? Status::missing : Status::inaccessible, {}, code};
        }
        if (S_ISDIR(st.st_mode)) return {Status::directory};
        if (!S_ISREG(st.st_mode)) return {Status::not_regular};
    }
    opened = FileDescriptor(::openat(at, name.c_str(), kReadFlags | O_NOFOLLOW));
    if (opened.get() < 0) return {Status::failed, {}, errno};
    return {Status::read};
}

}  // namespace

FileRead read_file(const std::string& path, ReadBuffer& buffer, const ReadOptions& options) {
    using Status = FileRead::Status;
    if (has_nul_byte(path)) return {Status::failed, {}, EINVAL};
    FileDescriptor fd;
    if (options.beneath >= 0) {
        FileRead opened = open_beneath(options.beneath, path, options.known_regular, fd);
        if (!opened.ok()) return opened;
    } else {
        // Look before opening: opening a device may act on it, opening a FIFO may wait.
        if (!options.known_regular) {
            FileRead looked = look_at(path);
            if (!looked.ok()) return looked;
        }
        fd = FileDescriptor(
            ::open(path.c_str(), kReadFlags | (options.follow_last_link ? 0 : O_NOFOLLOW)));
        if (fd.get() < 0) return {Status::failed, {}, errno};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {Status::failed, {}, errno};
    if (!S_ISREG(st.st_mode)) return {Status::not_regular};
    if (options.refused != nullptr && (*options.refused)(st)) return {Status::refused};
    return read_open_file(fd.get(), st, buffer, options.limit);
}

FileStream::FileStream(const std::string& path) : opened_(look_at(path)) {
    using Status = FileRead::Status;
    if (!opened_.ok()) return;
    fd_ = FileDescriptor(::open(path.c_str(), kReadFlags));
    struct stat st {};
    if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0) {
        opened_ = {Status::failed, {}, errno};
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        opened_ = {Status::not_regular};
        return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

bool FileStream::need(std::size_t size) {
    while (end_ - begin_ < size) {
        if (!read_more()) return false;
    }
    return true;
}

bool FileStream::read_more() {
    if (!opened_.ok()) return false;
    // What is in view moves to the front, and the window doubles when the view fills it.
    constexpr std::size_t kFirstWindow = 64 * 1024;
    if (begin_ > 0 && end_ == capacity_) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        const std::size_t capacity = capacity_ == 0 ? kFirstWindow : capacity_ * 2;
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (end_ > begin_) std::memcpy(grown.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer_.get() + end_, capacity_ - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        end_ += static_cast<std::size_t>(got);
        return true;
    }
}

void FileStream::skip(std::uint64_t size) {
    const std::size_t in_view = end_ - begin_;
    position_ += size;
    if (size <= in_view) {
        begin_ += static_cast<std::size_t>(size);
        return;
    }
    begin_ = end_ = 0;
    if (opened_.ok() && ::lseek(fd_.get(), static_cast<off_t>(size - in_view), SEEK_CUR) ==
                            static_cast<off_t>(-1)) {
        opened_ = {FileRead::Status::failed, {}, errno};
    }
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileRead read_open_file(int fd, const struct stat& info, ReadBuffer& buffer, std::size_t limit) {
    using Status = FileRead::Status;
    // One byte more than the size, so a file that grew is noticed and read on.
    std::size_t room = std::min(static_cast<std::size_t>(info.st_size) + 1, limit);
    buffer.prepare(room);
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == room) buffer.grow(room = std::min(room * 2, limit), filled);
        const ssize_t got = ::read(fd, buffer.data() + filled, room - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {Status::failed, {}, errno};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return {Status::read, std::string_view(buffer.data(), filled)};
}

std::optional<std::string_view> read_regular_file(const std::string& path, ReadBuffer& buffer,
                                                  bool known_regular, std::size_t limit,
                                                  const OpenedFileRefusal* refused, int beneath) {
    FileRead read = read_file(
        path, buffer,
        {.known_regular = known_regular, .limit = limit, .refused = refused, .beneath = beneath});
    if (!read.ok()) return std::nullopt;
    return read.bytes;
}

bool lies_within(std::string_view path, std::string_view directory) {
    if (directory == "/") return path.starts_with('/');
    return path.starts_with(directory) &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

void SourceBuffers::trim() {
    constexpr std::size_t kKeptBuffer = std::size_t{16} << 20;
    raw.release_if_larger(kKeptBuffer);
    if (decoded.capacity() > kKeptBuffer) std::string().swap(decoded);
}

SourceBuffers& thread_source_buffers() {
    thread_local SourceBuffers buffers;
    return buffers;
}

std::optional<std::string_view> read_source_text(const std::string& path, SourceBuffers& buffers,
                                                 bool known_regular, std::size_t limit,
                                                 const OpenedFileRefusal* refused, int beneath) {
    std::optional<std::string_view> raw =
        read_regular_file(path, buffers.raw, known_regular, limit, refused, beneath);
    if (!raw) return std::nullopt;
    return python_text::decode_utf8_ignoring(*raw, buffers.decoded);
}

std::variant<std::vector<DirectoryEntry>, int> read_directory(const std::string& path) {
    // The system's listing read straight into a buffer of our own: a directory stream would look
    // at the directory once more (fstat) and allocate its buffer for every directory a walk reads.
    const FileDescriptor directory(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return errno;
    std::vector<DirectoryEntry> entries;
    alignas(dirent64) char buffer[32 * 1024];
    while (true) {
        const ssize_t filled = ::getdents64(directory.get(), buffer, sizeof buffer);
        if (filled < 0) {
            // A directory removed while it is read ends as if read to its end, as `readdir` does.
            if (errno == ENOENT) break;
            return errno;
        }
        if (filled == 0) break;
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_ino == 0) continue;  // a deleted entry, which `readdir` passes over too
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            entries.push_back({std::string(name), entry->d_type});
        }
    }
    return entries;
}

bool path_exists(const std::string& path) {
    if (has_nul_byte(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (is_absence(errno)) return false;
    throw OsError(errno, path);
}

std::optional<std::string> resolved_path(const std::string& path) {
    if (has_nul_byte(path)) return std::nullopt;
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (resolved) return std::string(resolved.get());
    if (is_absence(errno)) return std::nullopt;
    throw OsError(errno, path);
}

std::optional<std::string> resolved_path_or_none(const std::string& path) {
    try {
        return resolved_path(path);
    } catch (const OsError&) {
        return std::nullopt;
    }
}

bool ensure_plain_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    int code = errno;
    struct stat st {};
    if (code == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    throw OsError(code, path);
}

void prepare_working_folder(const std::string& path) {
    static constexpr std::string_view kIgnoreEverything =
        "# Made by zevo: its working folder stays out of the repository.\n*\n";
    ensure_plain_directory(path);
    const std::string ignore_file = path + "/.gitignore";
    struct stat st {};
    if (::lstat(ignore_file.c_str(), &st) == 0) return;
    if (!is_absence(errno)) throw OsError(errno, ignore_file);
    // Written into a temporary file, then linked under its name: the name never shows a part of
    // the content, and an entry made there meanwhile is not replaced.
    ReplacementFile written(ignore_file);
    written.write(kIgnoreEverything);
    written.link_if_absent();
}

ReplacementFile::ReplacementFile(std::string target, unsigned new_file_mode,
                                 ExistingMode existing_mode)
    : target_(std::move(target)) {
    struct stat existing {};
    bool keep_mode = existing_mode == ExistingMode::keep &&
                     ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(target_);
        // Readable by its owner only until it has its final owner and mode.
        fd_ =
            ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 && errno != EEXIST) throw OsError(errno, target_);
    }
    if (fd_ < 0) throw OsError(EEXIST, target_);
    if (keep_mode) {
        // The owner and group stay where the process may set them (chown first: it may clear
        // the set-id bits that the mode then restores).
        if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
            // Not allowed to give it its owner: its group at least, where the process may.
            [[maybe_unused]] int group_only =
                ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
        }
        if (::fchmod(fd_, existing.st_mode & 07777) != 0) fail(errno);
    } else if (::fchmod(fd_, static_cast<mode_t>(new_file_mode & 07777) & ~current_umask()) != 0) {
        fail(errno);  // a new file gets what the host's open() would give it with that mode
    }
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

void ReplacementFile::fail(int code) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    throw OsError(code, target_);
}

void ReplacementFile::write(std::string_view data) {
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
    if (::fsync(fd_) != 0) fail(errno);
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary_.c_str());
        throw OsError(code, target_);
    }
}

void ReplacementFile::link_if_absent() {
    if (::fsync(fd_) != 0) fail(errno);
    int closed = ::close(fd_);
    fd_ = -1;
    int code = closed != 0 ? errno : 0;
    if (code == 0 && ::link(temporary_.c_str(), target_.c_str()) != 0) {
        code = errno;
        // A file system without hard links: renamed, as long as the name is still free.
        struct stat st {};
        if ((code == EPERM || code == EOPNOTSUPP) && ::lstat(target_.c_str(), &st) != 0 &&
            is_absence(errno)) {
            code = ::rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        }
    }
    ::unlink(temporary_.c_str());
    if (code != 0 && code != EEXIST) throw OsError(code, target_);
}

CreatedFile::CreatedFile(const std::function<std::string(std::size_t)>& name_for,
                         std::size_t attempts, std::string_view data) {
    for (; index_ < attempts; ++index_) {
        path_ = name_for(index_);
        // O_EXCL with O_CREAT fails on any entry at the name, a link included: nothing the user
        // has is ever opened, truncated or followed.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST) throw OsError(errno, path_);
    }
    if (fd_ < 0) throw OsError(EEXIST, path_);
    int code = 0;
    for (std::size_t written = 0; code == 0 && written < data.size();) {
        ssize_t put = ::write(fd_, data.data() + written, data.size() - written);
        if (put < 0) {
            if (errno != EINTR) code = errno;
            continue;
        }
        written += static_cast<std::size_t>(put);
    }
    if (code == 0 && ::fsync(fd_) != 0) code = errno;
    if (code != 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
        throw OsError(code, path_);
    }
}

CreatedFile::CreatedFile(CreatedFile&& other) noexcept
    : path_(std::move(other.path_)), index_(other.index_), fd_(other.fd_) {
    other.fd_ = -1;
}

CreatedFile::~CreatedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool CreatedFile::remove() {
    struct stat at_name {};
    struct stat held {};
    if (::lstat(path_.c_str(), &at_name) != 0) throw OsError(errno, path_);
    if (::fstat(fd_, &held) != 0) throw OsError(errno, path_);
    if (at_name.st_dev != held.st_dev || at_name.st_ino != held.st_ino) return false;
    if (::unlink(path_.c_str()) != 0) throw OsError(errno, path_);
    return true;
}

}  // namespace base
