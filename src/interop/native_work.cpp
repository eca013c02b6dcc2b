/*
 * Polls Python signal handlers from GIL-free work at most every five milliseconds, keeping the
 * raised error until raise_pending rethrows it.
 */
#include "interop/native_work.hpp"

namespace interop {

bool PendingError::poll_signals() {
    constexpr auto kInterval = std::chrono::milliseconds(5);
    auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kInterval;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    error_.emplace();  // fetches the error the handler raised
    return true;
}

void PendingError::raise_pending() {
    // Moved out and reset before the throw, so pending() is false once the error is raised.
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
}

}  // namespace interop
