// How the comment core reports what only its caller can turn into Python errors.
#pragma once

#include <stdexcept>
#include <string>

namespace base {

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

struct Cancelled {};

}  // namespace base
