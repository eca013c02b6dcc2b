#include "boundary/git_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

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
        command.environment = base::environment_without(removed);
        for (const auto& [name, value] : guard.environment) {
            command.environment.push_back(name + "=" + value);
        }
        command.limits = {.deadline = deadline,
                          .output_bytes = kStrangerOutputBytes,
                          .error_bytes = kStrangerErrorBytes,
                          .end_group_after = true};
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
