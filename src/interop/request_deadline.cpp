#include "interop/request_deadline.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace interop {

namespace {

constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

// The deadline of the request this thread is making, in seconds of the steady clock.
thread_local double t_deadline = kNoDeadline;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_left() { return t_deadline - now(); }

// The HTTP library the `openai` library speaks through (its client class's own package).
py::module_ http_library() {
    py::object client_class = import_from("openai", "DefaultHttpxClient");
    for (py::handle base : py::tuple(client_class.attr("__mro__"))) {
        const std::string module = py::str(base.attr("__module__"));
        if (py::str(base.attr("__name__")).equal(py::str("Client")) &&
            module.rfind("httpx", 0) == 0) {
            return py::module_::import(module.substr(0, module.find('.')).c_str());
        }
    }
    raise(PyExc_ImportError, "the openai library's HTTP client is not an httpx client");
}

[[noreturn]] void raise_time_out(const py::module_& http, const py::object& request) {
    py::object error = http.attr("ReadTimeout")("the request took longer than its time limit",
                                                py::arg("request") = request);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

py::object make_class(const py::object& base, const char* name, py::dict members) {
    members["__module__"] = "zevo";
    members["__qualname__"] = name;
    return py::module_::import("builtins").attr("type")(name, py::make_tuple(base), members);
}

py::object method(py::cpp_function function) {
    return py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
}

// A reply's body whose pieces stop coming once the deadline has passed.
py::object deadline_stream_class(const py::module_& http) {
    py::dict members;
    members["__iter__"] = method(py::cpp_function([](const py::object& self) { return self; }));
    members["__next__"] = method(py::cpp_function([http](const py::object& self) {
        if (seconds_left() <= 0) raise_time_out(http, self.attr("request"));
        py::object pieces = self.attr("pieces");
        PyObject* piece = PyIter_Next(pieces.ptr());
        if (piece == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            throw py::stop_iteration();
        }
        return py::reinterpret_steal<py::object>(piece);
    }));
    members["close"] = method(py::cpp_function([](const py::object& self) {
        py::object inner = self.attr("inner");
        if (py::hasattr(inner, "close")) inner.attr("close")();
    }));
    return make_class(http.attr("SyncByteStream"), "DeadlineStream", members);
}

py::object deadline_transport_class(const py::module_& http) {
    py::object stream_class = deadline_stream_class(http);
    py::dict members;
    members["handle_request"] = method(
        py::cpp_function([http, stream_class](const py::object& self, const py::object& request) {
            py::object inner = self.attr("inner");
            if (t_deadline == kNoDeadline) return inner.attr("handle_request")(request);
            const double left = seconds_left();
            if (left <= 0) raise_time_out(http, request);

            // Every wait of this attempt gets at most the time left.
            py::dict extensions = request.attr("extensions").attr("copy")();
            py::dict timeouts;
            py::object given = extensions.attr("get")("timeout", py::dict());
            for (const char* phase : {"connect", "read", "write", "pool"}) {
                py::object limit = given.attr("get")(phase);
                timeouts[phase] = limit.is_none() ? left : std::min(limit.cast<double>(), left);
            }
            extensions["timeout"] = timeouts;
            request.attr("extensions") = extensions;

            py::object response = inner.attr("handle_request")(request);
            py::object stream = stream_class();
            stream.attr("inner") = response.attr("stream");
            stream.attr("pieces") = py::iter(response.attr("stream"));
            stream.attr("request") = request;
            response.attr("stream") = stream;
            return response;
        }));
    members["close"] = method(
        py::cpp_function([](const py::object& self) { self.attr("inner").attr("close")(); }));
    return make_class(http.attr("BaseTransport"), "DeadlineTransport", members);
}

}  // namespace

py::object deadline_http_client() {
    py::module_ http = http_library();
    // Made once: the classes live as long as the process.
    static PyObject* transport_class = deadline_transport_class(http).release().ptr();
    py::object transport = py::reinterpret_borrow<py::object>(transport_class)();
    transport.attr("inner") = http.attr("HTTPTransport")();
    return import_from("openai", "DefaultHttpxClient")(py::arg("transport") = transport);
}

RequestDeadline::RequestDeadline(double seconds) : previous_(t_deadline) {
    t_deadline = std::min(previous_, now() + seconds);
}

RequestDeadline::~RequestDeadline() { t_deadline = previous_; }

}  // namespace interop
