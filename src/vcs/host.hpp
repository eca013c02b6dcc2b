// What the git features need from their host: running git, talking to the user, and the
// failures that come back from either. The binding layer implements these on the interpreter
// (its `subprocess`, `print`, `input` and message catalogue); the core never sees a Python
// object.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vcs {

// An ordinary failure (a Python `Exception`, or one the core meets itself): its text is what
// the dialogues show. Interrupts are never one of these, so they pass every handler.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text), text_(text) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;  // may hold NUL characters, unlike what()
};

// A failure the host raised; `original` is that error, raised again when the failure leaves the
// core unhandled, so the caller sees the error itself.
class HostError : public Failure {
public:
    HostError(const std::string& text, std::exception_ptr original)
        : Failure(text), original_(std::move(original)) {}
    const std::exception_ptr& original() const { return original_; }

private:
    std::exception_ptr original_;
};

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

// How a git run's output is decoded; universal line ends in every case.
enum class Decoding {
    kStrictUtf8,       // bytes that are not UTF-8 fail the run
    kReplacingUtf8,    // UTF-8, ill-formed bytes shown as U+FFFD
    kReplacingLocale,  // the platform's default encoding, undecodable bytes shown as U+FFFD
};

struct GitOutput {
    std::string output;        // standard output
    std::string error_output;  // standard error
};

class GitRunner {
public:
    // Runs `git <arguments>` in the current working directory with both streams captured apart.
    // Arguments are bytes in the file-system encoding. Throws GitFailure for a non-zero exit
    // status unless `any_status` is set, ProgramNotFound, or HostError.
    virtual GitOutput run(const std::vector<std::string>& arguments, Decoding decoding,
                          bool any_status = false) = 0;

protected:
    ~GitRunner() = default;
};

// The user's terminal, with the message catalogue of the current language. Every call may throw
// HostError (the end of input, a failing catalogue lookup).
class Console {
public:
    // Prints one line.
    virtual void show(std::string_view line) = 0;
    // The catalogue text of `key`, filled with `value` when given.
    virtual std::string text(std::string_view key) = 0;
    virtual std::string text(std::string_view key, std::string_view value) = 0;
    // Asks with the catalogue text of `key` as prompt; the answer trimmed and lower-cased.
    virtual std::string ask(std::string_view key) = 0;
    // Throws when the user has pressed Ctrl-C; long loops call it between steps.
    virtual void poll_interrupt() = 0;

    void say(std::string_view key) { show(text(key)); }
    void say(std::string_view key, std::string_view value) { show(text(key, value)); }
    // The press-Enter pause that ends every git dialogue; the line read is ignored.
    void pause() { ask("press_enter_continue"); }

protected:
    ~Console() = default;
};

}  // namespace vcs
