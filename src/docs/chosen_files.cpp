#include "docs/chosen_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace docs {

namespace {

// The failures Python's path tests take for "not there".
bool means_absent(int code) {
    return code == ENOENT || code == ENOTDIR || code == EBADF || code == ELOOP;
}

}  // namespace

WholeFile look_at(const std::string& path) {
    using Status = WholeFile::Status;
    if (path.find('\0') != std::string::npos) return WholeFile::with(Status::failed, EINVAL);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        return WholeFile::with(means_absent(code) ? Status::missing : Status::inaccessible, code);
    }
    if (S_ISDIR(st.st_mode)) return WholeFile::with(Status::directory);
    if (!S_ISREG(st.st_mode)) return WholeFile::with(Status::not_regular);
    return WholeFile::with(Status::read);
}

WholeFile read_whole_file(const std::string& path, bool follow_last_link) {
    using Status = WholeFile::Status;
    // Look before opening: opening a device may act on it, opening a FIFO may wait.
    WholeFile looked = look_at(path);
    if (looked.status != Status::read) return looked;
    struct stat st {};
    // Non-blocking, so a FIFO swapped in after the look cannot make the open wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                            (follow_last_link ? 0 : O_NOFOLLOW));
    if (fd < 0) return WholeFile::with(Status::failed, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return WholeFile::with(Status::failed, errno);
    if (!S_ISREG(st.st_mode)) return WholeFile::with(Status::not_regular);
    WholeFile file = WholeFile::with(Status::read);
    file.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);  // one more: a file that grew
    std::size_t filled = 0;
    while (true) {
        if (filled == file.bytes.size()) file.bytes.resize(file.bytes.size() * 2);
        const ssize_t got = ::read(fd, file.bytes.data() + filled, file.bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return WholeFile::with(Status::failed, errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    file.bytes.resize(filled);
    return file;
}

bool lies_within(std::string_view path, std::string_view project) {
    if (project == "/") return path.starts_with('/');
    return path.starts_with(project) &&
           (path.size() == project.size() || path[project.size()] == '/');
}

bool is_environment_file(std::string_view name) {
    return name == ".env" || name.starts_with(".env.");
}

}  // namespace docs
