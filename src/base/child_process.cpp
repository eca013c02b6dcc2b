#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// What the shell runs: a regular file that may be executed. A FIFO with execute bits would make
// every start fail (EACCES), and opening it to look could wait forever.
bool is_program(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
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

// `fd` moved above the standard three (where a process started without them got it), so that
// giving the child its three never overwrites another of them. Close-on-exec either way.
bool above_standard(FileDescriptor& fd) {
    if (fd.get() > STDERR_FILENO) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    fd = FileDescriptor(moved);
    return true;
}

// What the child does between its start and the program's, all of it prepared by the parent:
// the child shares the parent's memory until the program replaces it, so it allocates nothing
// and calls only system calls.
struct ChildStart {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* directory;  // null: the current one
    int input;              // each above the standard three
    int output;
    int error;
    bool bounds_data;
    rlimit data;
    volatile int failure;  // the errno of the step that failed, set by the child
};

[[noreturn]] __attribute__((noinline)) void start_in_child(ChildStart& start) {
    // A handler of the process would run in the child, on the parent's memory, once a signal is
    // let through: each goes back to its default first (the program's start would reset it
    // anyway). A broken pipe and a file too large end the program, as in the interpreter's runs.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) != 0) continue;
        const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (handled || number == SIGPIPE || number == SIGXFSZ) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            ::sigaction(number, &fallback, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    const bool ready = ::setpgid(0, 0) == 0 && ::dup2(start.input, STDIN_FILENO) >= 0 &&
                       ::dup2(start.output, STDOUT_FILENO) >= 0 &&
                       ::dup2(start.error, STDERR_FILENO) >= 0 &&
                       (start.directory == nullptr || ::chdir(start.directory) == 0) &&
                       (!start.bounds_data || ::setrlimit(RLIMIT_DATA, &start.data) == 0) &&
                       ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
    if (ready) ::execve(start.program, start.argv, start.envp);
    start.failure = errno;
    ::_exit(127);
}

// Starts the child as `start` says: a child of the vfork kind, which copies nothing, so that its
// bounds are in force before the program's first instruction. The calling thread waits until
// the program has replaced the child or the child has ended. -1 and errno when there is none.
pid_t start_child(ChildStart& start) {
    const pid_t pid = ::vfork();
    if (pid == 0) start_in_child(start);
    return pid;
}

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

int memory_file(std::string_view contents, FileDescriptor& file) {
    file = FileDescriptor(::memfd_create("input", MFD_CLOEXEC));
    if (file.get() < 0) return errno;
    for (std::size_t written = 0; written < contents.size();) {
        const ssize_t done =
            ::write(file.get(), contents.data() + written, contents.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) return ENOSPC;
        written += static_cast<std::size_t>(done);
    }
    return ::lseek(file.get(), 0, SEEK_SET) == 0 ? 0 : errno;
}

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
    FileDescriptor input_read;
    if (input) {
        // Given whole: a program that ends without reading it raises no SIGPIPE here.
        if (const int failed = memory_file(*input, input_read)) {
            return ProgramRun::not_started_for(failed);
        }
    } else {
        input_read = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (input_read.get() < 0) return ProgramRun::not_started_for(errno);
    }
    if (!above_standard(input_read)) return ProgramRun::not_started_for(errno);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return ProgramRun::not_started_for(errno);
    FileDescriptor output_read(ends[0]);
    FileDescriptor output_write(ends[1]);
    if (::pipe2(ends, O_CLOEXEC) != 0) return ProgramRun::not_started_for(errno);
    FileDescriptor error_read(ends[0]);
    FileDescriptor error_write(ends[1]);
    if (!above_standard(output_write) || !above_standard(error_write)) {
        return ProgramRun::not_started_for(errno);
    }

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    ChildStart start{.program = program.c_str(),
                     .argv = argv.data(),
                     .envp = envp.data(),
                     .directory = directory.empty() ? nullptr : directory.c_str(),
                     .input = input_read.get(),
                     .output = output_write.get(),
                     .error = error_write.get(),
                     .bounds_data = false,
                     .data = {},
                     .failure = 0};
    if (limits.data_bytes != std::numeric_limits<std::size_t>::max()) {
        // Never above the limit the process has: a lower one stays.
        if (::getrlimit(RLIMIT_DATA, &start.data) != 0) return ProgramRun::not_started_for(errno);
        const rlim_t bound = static_cast<rlim_t>(limits.data_bytes);
        start.data.rlim_cur = std::min(start.data.rlim_cur, bound);
        start.data.rlim_max = std::min(start.data.rlim_max, bound);
        start.bounds_data = true;
    }
    // No signal reaches the child before it has put the process's handlers aside.
    sigset_t all;
    sigfillset(&all);
    sigset_t kept;
    ::pthread_sigmask(SIG_BLOCK, &all, &kept);
    const pid_t pid = start_child(start);
    const int start_error = pid < 0 ? errno : start.failure;
    ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    input_read = FileDescriptor();
    output_write = FileDescriptor();
    error_write = FileDescriptor();
    if (pid < 0) return ProgramRun::not_started_for(start_error);
    if (start_error != 0) {
        Child(pid).reap();
        return ProgramRun::not_started_for(start_error);
    }

    Child child(pid);
    // Readable once the child has ended; without it, the end is looked for at each wake-up.
    const FileDescriptor ended_signal(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    set_nonblocking(output_read.get());
    set_nonblocking(error_read.get());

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
        pollfd watched[3];
        nfds_t count = 0;
        const auto watch = [&](int fd, short events) {
            watched[count] = pollfd{.fd = fd, .events = events, .revents = 0};
            return count++;
        };
        if (output_open) watch(output_read.get(), POLLIN);
        if (error_open) watch(error_read.get(), POLLIN);
        const bool told_of_end = ended_signal.get() >= 0;
        const nfds_t end_slot = !ended && told_of_end ? watch(ended_signal.get(), POLLIN) : count;
        ::poll(watched, count, static_cast<int>(wait.count()));  // EINTR: looked at again
        if (output_open) output_open = read_some(output_read.get(), run.output);
        if (error_open) error_open = read_some(error_read.get(), run.error);
        if (run.output.size() > limits.output_bytes || run.error.size() > limits.error_bytes) {
            return finish(ProgramRun::Ended::too_much);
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
