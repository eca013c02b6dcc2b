// Python errors as the failures of native cores, and back.
//
// A core that calls back into the interpreter (a git run, the console) sees an ordinary Python
// error as a base::HostError carrying the error itself; interrupts pass untouched. A HostError
// that leaves the core unhandled is raised again as the original Python error.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "interop/conversions.hpp"

namespace py = pybind11;

namespace interop {

// Called inside a `catch (py::error_already_set&)`: rethrows an interrupt, and turns an ordinary
// error into a base::HostError with the error's text (error_description).
[[noreturn]] inline void throw_as_host_error(py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    const std::exception_ptr original = std::current_exception();
    throw base::HostError(to_utf8(error_description(error.value())), original);
}

// Runs a call into the interpreter for a core; `translate`, called inside the handler of the
// call's Python error, throws the core failure that stands for it (or rethrows).
template <typename Call, typename Translate>
decltype(auto) host_call(Call&& call, Translate&& translate) {
    try {
        return call();
    } catch (py::error_already_set& error) {
        translate(error);
        throw;
    }
}

template <typename Call>
decltype(auto) host_call(Call&& call) {
    return host_call(std::forward<Call>(call), throw_as_host_error);
}

// Runs a core operation: a failure the core let through leaves as the Python error that caused
// it.
template <typename Operation>
decltype(auto) reraise_host_errors(Operation&& operation) {
    try {
        return operation();
    } catch (const base::HostError& failure) {
        std::rethrow_exception(failure.original());
    }
}

}  // namespace interop
