// Programs run as child processes: which program a name stands for, as a shell would find it, and
// a run that is ended whole, with everything it started, when it takes too long or writes too
// much. Nothing here touches the interpreter.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"

namespace base {

// The program `name` (no "/" in it) stands for in `folder` (absolute), as a POSIX shell started
// there finds it through `search_path` (the value of PATH): the first entry holding a regular
// file of that name (links followed) that may be executed, an empty entry naming the folder
// itself and a relative entry read from the folder; a FIFO, a directory or a file without the
// right to run it is passed over, as `sh -c 'command -v name'` passes it over. Its absolute
// path, or nothing when no entry has it.
std::optional<std::string> program_on_path(std::string_view name, std::string_view search_path,
                                           const std::string& folder);

// True when `search_path` has an entry that is empty or relative: which program it finds then
// depends on the folder it is looked up from.
bool path_depends_on_folder(std::string_view search_path);

// What a run may take. A run past its deadline or its bounds is ended, with every process it
// started that stayed in its process group.
struct RunLimits {
    std::chrono::milliseconds deadline = std::chrono::milliseconds::zero();  // zero: none
    std::size_t output_bytes = std::numeric_limits<std::size_t>::max();
    std::size_t error_bytes = std::numeric_limits<std::size_t>::max();
    // What the program may allocate (RLIMIT_DATA: its heap and private writable mappings, not
    // the files it maps to read), in force before its first instruction. One that needs more
    // fails to allocate and ends, a failed run; the maximum: the limit the process has.
    std::size_t data_bytes = std::numeric_limits<std::size_t>::max();
    // The process group is ended once the program has exited as well, so that nothing it
    // started is left running.
    bool end_group_after = false;
};

struct ProgramRun {
    enum class Ended : std::uint8_t {
        exited,       // `code` is the exit status
        signalled,    // `code` is the signal
        not_started,  // `code` is the errno of the start
        deadline,     // ended at the deadline
        too_much,     // ended once its output or its error output passed the bound
    };
    Ended ended = Ended::not_started;
    int code = 0;
    std::string output;
    std::string error;

    bool exited_with(int status) const { return ended == Ended::exited && code == status; }

    // A run whose program could not be started, for the errno `error`.
    static ProgramRun not_started_for(int error) {
        ProgramRun run;
        run.code = error;
        return run;
    }
};

// Runs `program` (a path) with `arguments` (the first is the name it is given as argv[0]) in
// `directory` (the current one when empty) with `environment` ("NAME=value" entries), `input` on
// its standard input (none: /dev/null), in a process group of its own, so that the terminal's
// Ctrl-C reaches only this process, which ends the child instead. `interrupt` is polled while the
// run waits (Ctrl-C); when it throws, the group is ended and the child reaped before the throw
// goes on. The child is always reaped: no run leaves a process of it behind unless it left its
// group. The input is given whole as a file in memory, never written to a pipe: a program that
// ends without reading it raises no SIGPIPE here, whatever the process does with that signal.
// The program starts with every signal unblocked, SIGPIPE and SIGXFSZ at their defaults and the
// signals the process handles too; of the files the run opens, it gets its three standard ones.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::vector<std::string>& environment,
                       const std::optional<std::string_view>& input, const RunLimits& limits,
                       Interrupt& interrupt);

// `contents` whole in a new file in memory (close-on-exec), read from its start: the standard
// input of a child that is given everything at once. Nothing is written to a pipe the child may
// have stopped reading, which raises SIGPIPE, and no write waits on the child. 0, or the errno of
// the step that failed.
int memory_file(std::string_view contents, FileDescriptor& file);

// The entries of the process's environment, "NAME=value", but those whose names are in
// `removed`.
std::vector<std::string> environment_without(const std::vector<std::string_view>& removed);

}  // namespace base
