// Git as a process: which program runs, with which environment, and for how long and how much.
//
// Every git the assistant starts is the one the user's shell would run in the folder a feature
// starts in, run by its absolute path: a relative entry of PATH (`./node_modules/.bin`, an empty
// one) is read from the start folder, never from a repository found below it, where git runs.
//
// A run in a repository found below the start (a stranger's) gets what git gives a git it runs in
// another repository, a submodule's: none of the variables that tie a git to one repository
// (`git rev-parse --local-env-vars`), and the `stranger_guard()`. It has a deadline and bounds
// on what it may write; past either it is ended with everything it started. It has a bound on
// the memory it may take, and a git that dies of it is a run that failed. It writes no trace to
// its error output, where a word means an answer that cannot be trusted: a trace the user sends
// to a file still goes there.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.hpp"
#include "base/errors.hpp"

namespace boundary {

// The program `git` stands for in `start` (absolute), as the user's shell there finds it through
// PATH; nothing when no entry of PATH has it. Looked up once for a PATH (and, where an entry of it
// is relative, for a start folder).
std::optional<std::string> git_program(const std::string& start);

// How long a git run in a found repository may take: a clone of a large project answers every
// question asked of it in well under a second; one that has not answered in ten is waiting on
// something that never comes (a FIFO or a device its settings name).
inline constexpr std::chrono::milliseconds kStrangerDeadline{10'000};
// What it may write: far above any real answer (two million ignored paths of 64 bytes each; git's
// error output is a line or two), so that a device that never ends cannot fill the memory.
inline constexpr std::size_t kStrangerOutputBytes = std::size_t{128} << 20;
inline constexpr std::size_t kStrangerErrorBytes = std::size_t{1} << 20;
// What it may allocate (RLIMIT_DATA: its heap, not the packs and the index it maps to read). The
// questions asked there take about 140 bytes a file of the work tree, the listing of ignored
// files the most (28 MiB for a generated repository of 212,000 files; rev-parse about 1 MiB), so
// 1 GiB answers for a work tree of seven million files, while a git that reads a device without
// end (`core.attributesFile` set to /dev/zero doubles its buffer each time) fails within a
// second instead of taking the machine's memory.
inline constexpr std::size_t kStrangerDataBytes = std::size_t{1} << 30;

// The variables git takes as naming one repository (what `git rev-parse --local-env-vars` names,
// git 2.39): a git run in another repository never inherits them.
const std::vector<std::string_view>& git_local_environment();

// A git run made ready where the environment may be read (with the interpreter's lock held).
struct GitCommand {
    std::string program;             // empty when PATH holds no git
    std::vector<std::string> words;  // argv, "git" first
    std::vector<std::string> environment;
    base::RunLimits limits;
    bool stranger = false;  // in a found repository
};

// The variables that send one of git's traces somewhere (git(1); each name git 2.39 reads): the
// older traces, and trace2's, whose targets the user's git configuration may name as well
// (`trace2.normalTarget`, `trace2.eventTarget`, `trace2.perfTarget`).
const std::vector<std::string_view>& git_trace_variables();
const std::vector<std::string_view>& git_trace2_variables();

// `git <arguments>` as the user's shell in `start` would run it; in a found repository
// (`stranger`), under the guard, without git's local variables and within `deadline` and the
// bounds, its traces kept from its error output.
GitCommand git_command(const std::string& start, const std::vector<std::string>& arguments,
                       bool stranger, std::chrono::milliseconds deadline = kStrangerDeadline);

// Runs `command` in `directory` with `input` on its standard input (none: /dev/null). In a found
// repository, a trace2 target the user's git configuration names is kept from its error output
// too: the configuration is read once (for each git and each place of the user's files).
base::ProgramRun run_git(const GitCommand& command, const std::string& directory,
                         const std::optional<std::string_view>& input, base::Interrupt& interrupt);

// True when `error_output`, what a run in `top` wrote to its error output, is empty or only
// warnings about rules files (`.gitignore`, `.gitattributes`) of the work tree that are symbolic
// links: git never follows one (gitignore(5), gitattributes(5)), so its answer is whole without
// them, the same answer a git of the user's gives.
bool only_unread_rules_warnings(const std::string& top, std::string_view error_output);

// What a run that did not end well says of itself: git's first line of error output, or the
// host's words for a git that could not be started ("[Errno 2] No such file or directory:
// 'git'").
std::string git_failure_line(const base::ProgramRun& run);

}  // namespace boundary
