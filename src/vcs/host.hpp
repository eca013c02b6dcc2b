// What the git features need from their host: running git, the shared console, and the
// failures that come back from either. The binding layer implements these on the interpreter
// (its `subprocess`, `print`, `input` and message catalogue); the core never sees a Python
// object.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "dialogue/console.hpp"

namespace vcs {

using base::Failure;
using base::HostError;

// git ended with a non-zero exit status (CalledProcessError).
class GitFailure : public HostError {
  public:
    GitFailure(const std::string& text, std::exception_ptr original, std::string error_output)
        : HostError(text, std::move(original)), error_output_(std::move(error_output)) {}
    const std::string& error_output() const { return error_output_; }

    // git's error output when it wrote any, else the failure's own text.
    const std::string& report() const { return error_output_.empty() ? text() : error_output_; }

  private:
    std::string error_output_;
};

// A program (git) that could not be started because it was not found (FileNotFoundError).
class ProgramNotFound : public HostError {
  public:
    using HostError::HostError;
};

// git's output was not valid in the encoding the run decodes it with (UnicodeDecodeError).
class UndecodableOutput : public HostError {
  public:
    using HostError::HostError;
};

// How a git run's output is decoded; universal line ends in every case but kBytes, the diffs and
// the "as written" ones.
enum class Decoding {
    kStrictUtf8,       // bytes that are not UTF-8 fail the run
    kDiffUtf8,         // as kStrictUtf8, but only "\r\n" becomes "\n" in standard output: a lone
                       // "\r" stays, so a diff keeps the lines its hunk headers count
    kReplacingUtf8,    // UTF-8, ill-formed bytes shown as U+FFFD
    kStrictLocale,     // the platform's default encoding; undecodable bytes fail the run
    kReplacingLocale,  // the platform's default encoding, undecodable bytes shown as U+FFFD
    kBytes,            // standard output as git wrote it, not decoded
    // As kStrictUtf8 and kStrictLocale, but standard output keeps every "\r" as git wrote it: a
    // carriage return in a commit's subject or author name stays a character of that commit's
    // record and never ends a line of its own.
    kStrictUtf8AsWritten,
    kStrictLocaleAsWritten,
    // As kStrictUtf8AsWritten, but every byte of standard output that is not part of well-formed
    // UTF-8 is written "\xNN", as the interpreter's "backslashreplace" writes it. NUL ends any
    // sequence, so each NUL-separated record of a listing comes out as if decoded by itself: one
    // commit written in another encoding never spoils the others.
    kEscapingUtf8AsWritten,
    // As kDiffUtf8, but the bytes of standard output that are not part of well-formed UTF-8 are
    // written "\xNN" as in kEscapingUtf8AsWritten: a file kept in another encoding (a Latin-1
    // source) still gives a diff, its stray bytes visible.
    kEscapingDiffUtf8,
};

struct GitOutput {
    std::string output;        // standard output
    std::string error_output;  // standard error
};

class GitRunner {
  public:
    // Runs `git <arguments>` in the current working directory with both streams captured apart.
    // Arguments are bytes in the file-system encoding. Throws GitFailure for a non-zero exit
    // status unless `any_status` is set, ProgramNotFound, UndecodableOutput, or HostError.
    virtual GitOutput run(const std::vector<std::string>& arguments, Decoding decoding,
                          bool any_status = false) = 0;

    // Runs `git <arguments>` as `run` does with `input` on its standard input; the output comes
    // as git wrote it (kBytes) and a non-zero exit status throws GitFailure.
    virtual GitOutput run_with_input(const std::vector<std::string>& arguments,
                                     std::string_view input) = 0;

    // Runs `git <arguments>` as `run` does, for a diff whose text is shown, copied or sent: in
    // git's plain form whatever the user's settings (no colour, no outside diff program set in
    // the environment, submodules as their commit lines), with nothing of the terminal on its
    // standard input. The argument list is the one given.
    virtual GitOutput run_diff(const std::vector<std::string>& arguments, Decoding decoding,
                               bool any_status = false) = 0;

  protected:
    ~GitRunner() = default;
};

using dialogue::Console;

}  // namespace vcs
