#include "boundary/git_process.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/paths.hpp"
#include "boundary/git_ignored.hpp"

namespace boundary {

std::optional<std::string> git_program(const std::string& start) {
    // What a shell takes for PATH when there is none: the interpreter's `os.defpath`.
    const char* set = std::getenv("PATH");
    const std::string search_path = set != nullptr ? set : "/bin:/usr/bin";
    struct Found {
        std::string search_path;
        std::string folder;  // empty where no entry is relative
        std::optional<std::string> program;
    };
    static std::mutex mutex;
    static std::optional<Found> last;
    const std::lock_guard lock(mutex);
    const std::string folder = base::path_depends_on_folder(search_path) ? start : std::string();
    if (!last || last->search_path != search_path || last->folder != folder) {
        last = Found{search_path, folder, base::program_on_path("git", search_path, start)};
    }
    return last->program;
}

const std::vector<std::string_view>& git_local_environment() {
    static const std::vector<std::string_view> names = {
        "GIT_ALTERNATE_OBJECT_DIRECTORIES",
        "GIT_CONFIG",
        "GIT_CONFIG_PARAMETERS",
        "GIT_CONFIG_COUNT",
        "GIT_OBJECT_DIRECTORY",
        "GIT_DIR",
        "GIT_WORK_TREE",
        "GIT_IMPLICIT_WORK_TREE",
        "GIT_GRAFT_FILE",
        "GIT_INDEX_FILE",
        "GIT_NO_REPLACE_OBJECTS",
        "GIT_REPLACE_REF_BASE",
        "GIT_PREFIX",
        "GIT_INTERNAL_SUPER_PREFIX",
        "GIT_SHALLOW_FILE",
        "GIT_COMMON_DIR",
    };
    return names;
}

const std::vector<std::string_view>& git_trace_variables() {
    static const std::vector<std::string_view> names = {
        "GIT_TRACE",
        "GIT_TRACE_CURL",
        "GIT_TRACE_FSMONITOR",
        "GIT_TRACE_PACKET",
        "GIT_TRACE_PACKFILE",
        "GIT_TRACE_PACK_ACCESS",
        "GIT_TRACE_REFS",
        "GIT_TRACE_PERFORMANCE",
        "GIT_TRACE_SETUP",
        "GIT_TRACE_SHALLOW",
        "GIT_TRACE_WORKING_TREE_ENCODING",
    };
    return names;
}

const std::vector<std::string_view>& git_trace2_variables() {
    static const std::vector<std::string_view> names = {"GIT_TRACE2", "GIT_TRACE2_EVENT",
                                                        "GIT_TRACE2_PERF"};
    return names;
}

namespace {

// Set to this, trace2 says nothing of a target it cannot write to; the user's configuration may
// ask it to warn (`trace2.destinationDebug`), on the error output.
constexpr std::string_view kTrace2Warnings = "GIT_TRACE2_DST_DEBUG";

// A trace target's value that turns the trace off (an empty one: for trace2, the configuration
// decides).
bool trace_off(std::string_view value) {
    return value.empty() || value == "0" ||
           (value.size() == 5 && ::strncasecmp(value.data(), "false", 5) == 0);
}

// A trace2 target's value that names a place of the user's choosing: a file, a folder of files or
// a socket. git takes "1", "2" and "true" for the error output, another digit for a descriptor
// (which the run does not have: git warns), and warns of every other value.
bool trace2_goes_elsewhere(std::string_view value) {
    return trace_off(value) || value.front() == '/' || value.starts_with("af_unix:");
}

// The same for an older trace: a file git can open to append to, as git opens it; one it cannot
// open, it warns of.
bool trace_goes_elsewhere(const char* value) {
    if (trace_off(value)) return true;
    if (value[0] != '/') return false;
    const int fd = ::open(value, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The value of `name` in `environment` ("NAME=value" entries), nothing when it is not there.
std::optional<std::string_view> value_in(const std::vector<std::string>& environment,
                                         std::string_view name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The trace2 targets the user's configuration names, in the order of `git_trace2_variables()`.
struct ConfiguredTargets {
    bool known = false;  // git answered
    std::array<std::optional<std::string>, 3> values;
};

// What git reads before it looks for a repository: the system's and the user's files, through
// their includes (`git config` with a repository that is none reads the same), for the git of
// `command`. Asked once for each git and each place of the user's files.
ConfiguredTargets configured_trace2_targets(const GitCommand& command, base::Interrupt& interrupt) {
    static constexpr std::array<std::string_view, 5> kPlaces = {
        "HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM"};
    std::string key = command.program;
    for (std::string_view name : kPlaces) {
        const std::optional<std::string_view> value = value_in(command.environment, name);
        key.push_back('\0');  // no value holds one
        if (value) key.append("=").append(*value);
    }
    static std::mutex mutex;
    static std::map<std::string, ConfiguredTargets> known;
    const std::lock_guard lock(mutex);
    if (const auto found = known.find(key); found != known.end()) return found->second;

    std::vector<std::string> words = {"git"};
    const StrangerGuard& guard = stranger_guard();
    words.insert(words.end(), guard.settings.begin(), guard.settings.end());
    words.insert(words.end(), {"config", "--includes", "-z", "--get-regexp",
                               "^trace2\\.(normal|event|perf)target$"});
    std::vector<std::string> environment;
    for (const std::string& entry : command.environment) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (name != "GIT_DIR" &&
            std::find(git_trace2_variables().begin(), git_trace2_variables().end(), name) ==
                git_trace2_variables().end()) {
            environment.push_back(entry);
        }
    }
    environment.emplace_back("GIT_DIR=/dev/null");
    for (std::string_view name : git_trace2_variables()) {
        environment.push_back(std::string(name) + "=0");
    }
    const base::ProgramRun run = base::run_program(command.program, words, "/", environment,
                                                   std::nullopt, command.limits, interrupt);
    ConfiguredTargets targets;
    // Status 1: none is set.
    targets.known = run.exited_with(0) || run.exited_with(1);
    std::string_view records = run.exited_with(0) ? std::string_view(run.output) : "";
    while (!records.empty()) {
        const std::string_view record = records.substr(0, records.find('\0'));
        records.remove_prefix(std::min(records.size(), record.size() + 1));
        const std::size_t newline = record.find('\n');
        const std::string_view name = record.substr(0, newline);
        // A name without a value sends the trace nowhere git can write.
        const std::string value = newline == std::string_view::npos
                                      ? std::string("?")
                                      : std::string(record.substr(newline + 1));
        static constexpr std::array<std::string_view, 3> kNames = {
            "trace2.normaltarget", "trace2.eventtarget", "trace2.perftarget"};
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (name == kNames[i]) targets.values[i] = value;  // the last one counts
        }
    }
    known.emplace(std::move(key), targets);
    return targets;
}

}  // namespace

GitCommand git_command(const std::string& start, const std::vector<std::string>& arguments,
                       bool stranger, std::chrono::milliseconds deadline) {
    GitCommand command;
    command.program = git_program(start).value_or(std::string());
    command.words.reserve(arguments.size() + 5);
    command.words.emplace_back("git");
    // Nothing reads a question's answers one at a time: git writes them in blocks, not a write
    // (and a wake-up of the reader) per path asked on its input (git(1), GIT_FLUSH).
    constexpr std::string_view kBlockWrites = "GIT_FLUSH";
    if (stranger) {
        const StrangerGuard& guard = stranger_guard();
        command.words.insert(command.words.end(), guard.settings.begin(), guard.settings.end());
        std::vector<std::string_view> removed = git_local_environment();
        for (const auto& [name, value] : guard.environment) removed.push_back(name);
        removed.push_back(kBlockWrites);
        // A trace would be a word on the error output, which no answer there may carry.
        for (std::string_view name : git_trace_variables()) {
            const char* value = std::getenv(std::string(name).c_str());
            if (value != nullptr && !trace_goes_elsewhere(value)) removed.push_back(name);
        }
        std::vector<std::string> trace2;
        for (std::string_view name : git_trace2_variables()) {
            removed.push_back(name);
            // Empty, it is as if unset: the configuration decides (`run_git`).
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr || *value == '\0') continue;
            trace2.push_back(std::string(name) + "=" +
                             (trace2_goes_elsewhere(value) ? value : "0"));
        }
        removed.push_back(kTrace2Warnings);
        command.environment = base::environment_without(removed);
        for (const auto& [name, value] : guard.environment) {
            command.environment.push_back(name + "=" + value);
        }
        command.environment.insert(command.environment.end(), trace2.begin(), trace2.end());
        command.environment.push_back(std::string(kTrace2Warnings) + "=0");
        command.limits = {.deadline = deadline,
                          .output_bytes = kStrangerOutputBytes,
                          .error_bytes = kStrangerErrorBytes,
                          .data_bytes = kStrangerDataBytes,
                          .end_group_after = true};
        command.stranger = true;
    } else {
        command.environment = base::environment_without({kBlockWrites});
    }
    command.environment.push_back(std::string(kBlockWrites) + "=0");
    command.words.insert(command.words.end(), arguments.begin(), arguments.end());
    return command;
}

base::ProgramRun run_git(const GitCommand& command, const std::string& directory,
                         const std::optional<std::string_view>& input, base::Interrupt& interrupt) {
    if (command.program.empty()) return base::ProgramRun::not_started_for(ENOENT);
    if (command.stranger) {
        // A target the environment leaves to the configuration, which names the error output or
        // something git warns of: turned off. Asked only when the environment leaves one.
        std::vector<std::string> silenced;
        std::optional<ConfiguredTargets> configured;
        for (std::size_t i = 0; i < git_trace2_variables().size(); ++i) {
            const std::string_view name = git_trace2_variables()[i];
            if (value_in(command.environment, name)) continue;
            if (!configured) configured = configured_trace2_targets(command, interrupt);
            const std::optional<std::string>& value = configured->values[i];
            if (!configured->known || (value && !trace2_goes_elsewhere(*value))) {
                silenced.push_back(std::string(name) + "=0");
            }
        }
        if (!silenced.empty()) {
            std::vector<std::string> environment = command.environment;
            environment.insert(environment.end(), silenced.begin(), silenced.end());
            return base::run_program(command.program, command.words, directory, environment, input,
                                     command.limits, interrupt);
        }
    }
    return base::run_program(command.program, command.words, directory, command.environment, input,
                             command.limits, interrupt);
}

namespace {

// True when `line` names, in quotes, a rules file of the work tree at `top` that is a symbolic
// link ("warning: unable to access 'web/.gitignore': Too many levels of symbolic links").
bool warns_of_linked_rules_file(const std::string& top, std::string_view line) {
    const std::size_t open = line.find('\'');
    const std::size_t close = line.rfind("': ");
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
        return false;
    }
    const std::string_view path = line.substr(open + 1, close - open - 1);
    const base::PathParts parts = base::split_path(path);
    if (path.empty() || path.front() == '/' || parts.names.empty()) return false;
    for (std::string_view part : parts.names) {
        if (part == ".." || part == "." || part == ".git") return false;
    }
    const std::string_view name = parts.names.back();
    if (name != ".gitignore" && name != ".gitattributes") return false;
    struct stat info {};
    return ::lstat((top + "/" + std::string(path)).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool only_unread_rules_warnings(const std::string& top, std::string_view error_output) {
    while (!error_output.empty()) {
        const std::size_t end = error_output.find('\n');
        const std::string_view line = error_output.substr(0, end);
        if (!line.empty() && !warns_of_linked_rules_file(top, line)) return false;
        if (end == std::string_view::npos) break;
        error_output.remove_prefix(end + 1);
    }
    return true;
}

std::string git_failure_line(const base::ProgramRun& run) {
    if (run.ended == base::ProgramRun::Ended::not_started) {
        // As the interpreter words an OSError of a program it could not start.
        return "[Errno " + std::to_string(run.code) + "] " + std::strerror(run.code) + ": 'git'";
    }
    return run.error.substr(0, run.error.find_first_of("\r\n"));
}

}  // namespace boundary
