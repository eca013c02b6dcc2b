// How native cores report what only their caller can turn into Python errors, and how they
// ask whether to stop.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace base {

// An ordinary failure (a Python `Exception`, or one a core meets itself): its text is what a
// dialogue shows. Interrupts are never one of these, so they pass every handler.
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

// A failed system call on a path: the caller raises it as the host's OSError for `code`.
class OsError : public std::runtime_error {
  public:
    OsError(int code, std::string path)
        : std::runtime_error(path), code_(code), path_(std::move(path)) {}
    int code() const { return code_; }
    const std::string& path() const { return path_; }

  private:
    int code_;
    std::string path_;
};

// Long work asks this, often, whether the user wants it to stop (Ctrl-C). Implementations throw
// `Cancelled` from `poll` when so; the work unwinds and the caller raises the pending error.
class Interrupt {
  public:
    virtual void poll() = 0;

  protected:
    ~Interrupt() = default;
};

// For short work that is never stopped halfway.
class NoInterrupt final : public Interrupt {
  public:
    void poll() override {}
};

struct Cancelled {};

}  // namespace base
