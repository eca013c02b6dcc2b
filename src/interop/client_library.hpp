// The client library (`openai`), loaded with Ctrl-C held.
//
// The library's validation layer builds its models in native code that cannot stop half-way: a
// KeyboardInterrupt raised inside it (by the interpreter's handler, when Ctrl-C comes while that
// code calls back into Python) turns into a native panic and a traceback instead of an
// interrupt. So while the library loads, Ctrl-C is only noted, and acted on as soon as the load
// has finished: the program then stops as it does for an interrupt anywhere else.
#pragma once

#include "interop/interop.hpp"

#include <memory>

namespace interop {

// Ctrl-C held from construction until end(). Only the main thread runs the interpreter's signal
// handlers, and only a handler set from Python (the interpreter's own, a console script's) can
// be stood in for; otherwise nothing is held. An interrupt already pending when the hold begins
// is acted on at once, before it.
class InterruptHold {
  public:
    InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

    // Puts the previous handler back, the very object that was in place; when Ctrl-C came while
    // held, that handler then acts on it as the interpreter would (KeyboardInterrupt from the
    // interpreter's own). Does nothing the second time.
    void end();

    // end() for a step that stopped with `error`: an interrupt that came meanwhile takes its
    // place, with `error` as its context.
    void end_after(const py::error_already_set& error);

    // A hold left by a C++ error: the handler is put back and a noted interrupt is left pending,
    // for the interpreter to act on at its next chance.
    ~InterruptHold();

  private:
    py::object signal_;
    py::object previous_;
    std::shared_ptr<bool> interrupted_;
    bool held_ = false;
};

// `step()` with Ctrl-C held (InterruptHold); its result.
template <typename Step>
py::object with_interrupts_held(Step&& step) {
    InterruptHold hold;
    py::object result;
    try {
        result = step();
    } catch (py::error_already_set& error) {
        hold.end_after(error);
        throw;
    }
    hold.end();
    return result;
}

// `from openai import name`, with Ctrl-C held while the library loads.
py::object from_client_library(const char* name);

// `client.<name>` of a client of the library: its services (`chat`, `models`, `embeddings`) load
// their part of the library at first use, so Ctrl-C is held around that too.
py::object client_service(const py::object& client, const char* name);

}  // namespace interop
