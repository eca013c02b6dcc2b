// Native work that runs with the GIL released, so other Python threads (the spinner) go on and
// Ctrl-C still stops the work at once.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "interop/conversions.hpp"

namespace py = pybind11;

namespace interop {

// Carries a Python error out of native work that runs with the GIL released: Ctrl-C caught by
// `poll_signals`, or an error of a call back into Python kept by `keep`. The work then unwinds
// (with its own C++ exception) and, once the GIL is held again, `raise_pending` raises the error.
class PendingError {
  public:
    // Call without the GIL, as often as convenient: at most every few milliseconds it takes the
    // GIL and runs the interpreter's signal handlers. True when one raised; the error is kept.
    bool poll_signals();

    // Call with the GIL, inside the handler of an error from a call into Python.
    void keep(py::error_already_set&& error) { error_.emplace(std::move(error)); }

    bool pending() const { return error_.has_value(); }

    // Call with the GIL: raises the kept error.
    [[noreturn]] void raise_pending();

  private:
    std::chrono::steady_clock::time_point next_poll_{};
    std::optional<py::error_already_set> error_;
};

// Runs `work(interrupt)` with the GIL released. Ctrl-C (polled by the work through `interrupt`)
// and an error kept in `pending` by a call back into Python end the work and are raised here;
// a core OsError is raised as the host's OSError.
template <typename Work>
auto release_gil(PendingError& pending, Work&& work) {
    class SignalInterrupt final : public base::Interrupt {
      public:
        explicit SignalInterrupt(PendingError& pending) : pending_(pending) {}
        void poll() override {
            if (pending_.poll_signals()) throw base::Cancelled{};
        }

      private:
        PendingError& pending_;
    } interrupt(pending);
    try {
        py::gil_scoped_release release;  // the work touches no Python object
        return work(static_cast<base::Interrupt&>(interrupt));
    } catch (const base::Cancelled&) {
        pending.raise_pending();
    } catch (const base::OsError& error) {
        raise_os_error(error);
    }
}

template <typename Work>
auto release_gil(Work&& work) {
    PendingError pending;
    return release_gil(pending, std::forward<Work>(work));
}

}  // namespace interop
