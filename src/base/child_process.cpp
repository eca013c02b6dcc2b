#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"

extern char** environ;

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait lasts at most before Ctrl-C is looked for again.
constexpr std::chrono::milliseconds kInterruptSlice{20};

// The entries of PATH, in order ("" for an empty one).
template <typename Visit>
void for_each_entry(std::string_view search_path, Visit&& visit) {
    while (true) {
        const std::size_t colon = search_path.find(':');
        if (!visit(search_path.substr(0, colon))) return;
        if (colon == std::string_view::npos) return;
        search_path.remove_prefix(colon + 1);
    }
}

bool is_program(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The process started by `run_program`: ended with its group and reaped when the run leaves
// early, whatever the reason.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (reaped_) return;
        end_group();
        reap();
    }

    // Every process still in the child's group. The child is not reaped before, so its number
    // (the group's) cannot have been given to another process.
    void end_group() const { ::kill(-pid_, SIGKILL); }

    // Waits for the child to end; its status.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

    // True once the child has ended (it stays a zombie until `reap`).
    bool ended() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
    bool reaped_ = false;
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there from `fd` into `into`: false at the end of the stream.
bool read_some(int fd, std::string& into) {
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
}

}  // namespace

bool path_depends_on_folder(std::string_view search_path) {
    bool depends = false;
    for_each_entry(search_path, [&](std::string_view entry) {
        depends = entry.empty() || entry.front() != '/';
        return !depends;
    });
    return depends;
}

std::optional<std::string> program_on_path(std::string_view name, std::string_view search_path,
                                           const std::string& folder) {
    std::optional<std::string> found;
    for_each_entry(search_path, [&](std::string_view entry) {
        std::string candidate;
        if (entry.empty()) {
            candidate = folder;
        } else if (entry.front() == '/') {
            candidate = entry;
        } else {
            candidate = folder + "/" + std::string(entry);
        }
        candidate += '/';
        candidate += name;
        if (is_program(candidate)) found = std::move(candidate);
        return !found;
    });
    return found;
}

std::vector<std::string> environment_without(const std::vector<std::string_view>& removed) {
    std::vector<std::string> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(removed.begin(), removed.end(), name) == removed.end()) {
            kept.emplace_back(text);
        }
    }
    return kept;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::vector<std::string>& environment,
                       const std::optional<std::string_view>& input, const RunLimits& limits,
                       Interrupt& interrupt) {
    ProgramRun run;
    int ends[2];
    FileDescriptor input_read;
    FileDescriptor input_write;
    if (input) {
        if (::pipe2(ends, O_CLOEXEC) != 0) return ProgramRun::not_started_for(errno);
        input_read = FileDescriptor(ends[0]);
        input_write = FileDescriptor(ends[1]);
    }
    if (::pipe2(ends, O_CLOEXEC) != 0) return ProgramRun::not_started_for(errno);
    FileDescriptor output_read(ends[0]);
    FileDescriptor output_write(ends[1]);
    if (::pipe2(ends, O_CLOEXEC) != 0) return ProgramRun::not_started_for(errno);
    FileDescriptor error_read(ends[0]);
    FileDescriptor error_write(ends[1]);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return ProgramRun::not_started_for(ENOMEM);
    if (input) {
        ::posix_spawn_file_actions_adddup2(&actions, input_read.get(), 0);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, error_write.get(), 2);
    if (!directory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A group of its own: ended whole. The signals the interpreter ignores (a broken pipe) and
    // blocks are the program's own again, as the interpreter's own runs give them.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int started =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    input_read = FileDescriptor();
    output_write = FileDescriptor();
    error_write = FileDescriptor();
    if (started != 0) return ProgramRun::not_started_for(started);

    Child child(pid);
    // Readable once the child has ended; without it, the end is looked for at each wake-up.
    const FileDescriptor ended_signal(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    set_nonblocking(output_read.get());
    set_nonblocking(error_read.get());
    if (input_write.get() >= 0) set_nonblocking(input_write.get());
    std::size_t written = 0;
    if (input && input->empty()) input_write = FileDescriptor();

    const bool has_deadline = limits.deadline > std::chrono::milliseconds::zero();
    const Clock::time_point deadline = Clock::now() + limits.deadline;
    bool output_open = true;
    bool error_open = true;
    bool ended = false;
    auto finish = [&](ProgramRun::Ended why) {
        child.end_group();
        child.reap();
        run.ended = why;
        return std::move(run);
    };
    while (output_open || error_open || !ended) {
        interrupt.poll();
        std::chrono::milliseconds wait = kInterruptSlice;
        if (has_deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= std::chrono::milliseconds::zero())
                return finish(ProgramRun::Ended::deadline);
            wait = std::min(wait, left + std::chrono::milliseconds(1));
        }
        pollfd watched[4];
        nfds_t count = 0;
        const auto watch = [&](int fd, short events) {
            watched[count] = pollfd{.fd = fd, .events = events, .revents = 0};
            return count++;
        };
        if (output_open) watch(output_read.get(), POLLIN);
        if (error_open) watch(error_read.get(), POLLIN);
        if (input_write.get() >= 0) watch(input_write.get(), POLLOUT);
        const bool told_of_end = ended_signal.get() >= 0;
        const nfds_t end_slot = !ended && told_of_end ? watch(ended_signal.get(), POLLIN) : count;
        ::poll(watched, count, static_cast<int>(wait.count()));  // EINTR: looked at again
        if (output_open) output_open = read_some(output_read.get(), run.output);
        if (error_open) error_open = read_some(error_read.get(), run.error);
        if (run.output.size() > limits.output_bytes || run.error.size() > limits.error_bytes) {
            return finish(ProgramRun::Ended::too_much);
        }
        if (input_write.get() >= 0) {
            const ssize_t done =
                ::write(input_write.get(), input->data() + written, input->size() - written);
            if (done > 0) written += static_cast<std::size_t>(done);
            // All of it given, or the program stopped reading (a broken pipe): its end of input.
            if (written == input->size() || (done < 0 && errno != EAGAIN && errno != EINTR)) {
                input_write = FileDescriptor();
            }
        }
        if (ended) continue;
        if (told_of_end ? end_slot < count && watched[end_slot].revents != 0
                        : !output_open && !error_open) {
            ended = child.ended();
            // What it started and left behind (holding its output open, say) goes with it.
            if (ended && limits.end_group_after) child.end_group();
            // No way to be told of its end and no deadline: the output is closed, so it is about
            // to end, and the reaping waits for it.
            if (!ended && !told_of_end && !has_deadline) break;
        }
    }
    const int status = child.reap();
    if (WIFSIGNALED(status)) {
        run.ended = ProgramRun::Ended::signalled;
        run.code = WTERMSIG(status);
    } else {
        run.ended = ProgramRun::Ended::exited;
        run.code = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace base
