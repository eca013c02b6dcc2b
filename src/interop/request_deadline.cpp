#include "interop/request_deadline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interop/client_library.hpp"

namespace interop {

namespace {

constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

// The deadline of the request this thread is making, in seconds of the steady clock.
thread_local double t_deadline = kNoDeadline;

// Set once a reply of the request this thread is making (under a RequestDeadline) was over the
// bound: its retries would only fetch the same reply again.
thread_local bool* t_reply_refused = nullptr;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_left() { return t_deadline - now(); }

// The package of a class's module ("httpcore" of "httpcore._sync.connection_pool").
py::module_ package_of(const py::handle& object) {
    const std::string module = py::str(py::type::of(object).attr("__module__"));
    return py::module_::import(module.substr(0, module.find('.')).c_str());
}

py::object make_class(const py::object& base, const char* name, py::dict members) {
    members["__module__"] = "zevo";
    members["__qualname__"] = name;
    return py::module_::import("builtins").attr("type")(name, py::make_tuple(base), members);
}

py::object method(py::cpp_function function) {
    return py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
}

// The classes live as long as the process. Made under the interpreter's lock without a C++
// static guard: a thread waiting at such a guard would hold the lock that the one making the
// class needs; two threads that both make one keep one of them.
PyObject* g_backend_class = nullptr;
PyObject* g_adapter_class = nullptr;
PyObject* g_too_large_class = nullptr;
PyObject* g_pieces_class = nullptr;

template <typename Make>
py::object made_once(PyObject*& made, Make make) {
    if (made == nullptr) {
        py::object fresh = make();
        if (made == nullptr) made = fresh.release().ptr();
    }
    return py::reinterpret_borrow<py::object>(made);
}

// The failure of a reply over the bound: an error of its own, not the network's, so the HTTP
// library closes the connection and passes it on as it is, and the reason can be found again
// whatever the client library wraps it in.
const std::string& too_large_text() {
    static const std::string text =
        "the reply is larger than " + std::to_string(kReplyLimitBytes >> 20) + " MiB";
    return text;
}

py::object too_large_class() {
    return made_once(g_too_large_class, [] {
        return make_class(py::reinterpret_borrow<py::object>(PyExc_Exception), "ReplyTooLarge",
                          py::dict());
    });
}

[[noreturn]] void refuse_reply() {
    if (t_reply_refused != nullptr) *t_reply_refused = true;
    raise(too_large_class().ptr(), too_large_text());
}

// The pieces of a compressed reply as the HTTP library decodes them, counted: a few bytes from the
// network can decode to far more than the bound.
py::object counted_pieces_class() {
    py::dict members;
    members["__iter__"] = method(py::cpp_function([](const py::object& self) { return self; }));
    members["__next__"] = method(py::cpp_function([](const py::object& self) {
        py::object inner = self.attr("inner");
        PyObject* next = PyIter_Next(inner.ptr());
        if (next == nullptr) {
            if (PyErr_Occurred() != nullptr) throw py::error_already_set();
            throw py::stop_iteration();
        }
        py::object piece = py::reinterpret_steal<py::object>(next);
        const std::size_t decoded = self.attr("decoded").cast<std::size_t>() + py::len(piece);
        if (decoded > kReplyLimitBytes) {
            inner.attr("close")();
            refuse_reply();
        }
        self.attr("decoded") = decoded;
        return piece;
    }));
    return make_class(
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)),
        "DecodedPieces", members);
}

// Makes the decoded content of `reply` keep to the bound: its every reading goes through
// `iter_bytes`, whose pieces are counted.
void count_decoded_pieces(const py::object& reply) {
    py::object pieces_class = made_once(g_pieces_class, counted_pieces_class);
    py::object decode = reply.attr("iter_bytes");
    reply.attr("iter_bytes") = py::cpp_function(
        [pieces_class, decode](const py::object& chunk_size) {
            py::object pieces = pieces_class();
            pieces.attr("inner") = decode(chunk_size);
            pieces.attr("decoded") = 0;
            return pieces;
        },
        py::arg("chunk_size") = py::none());
}

// The time a wait of the network may take: what the library gives it, at most the time left of
// an active deadline. Past the deadline, the wait ends at once with the network layer's own
// time-out error of that kind, which the HTTP library reports as its time-out.
py::object bounded_wait(const py::object& given, const py::object& network, const char* kind) {
    if (t_deadline == kNoDeadline) return given;
    const double left = seconds_left();
    if (left <= 0) {
        py::object error = network.attr(kind)("the request took longer than its time limit");
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    if (given.is_none()) return py::float_(left);
    return py::float_(std::min(given.cast<double>(), left));
}

// A connection whose every read and write, status line and headers included, waits no longer
// than the time left: the socket's own time-out applies to one read only. It counts what a reply
// brings (a connection carries one request and its reply at a time, so a write starts the count
// of the next reply) and stops at the bound.
py::object deadline_stream_class(const py::module_& network) {
    py::dict members;
    members["read"] = method(py::cpp_function(
        [network](const py::object& self, const py::object& max_bytes, const py::object& timeout) {
            py::object data = self.attr("inner").attr("read")(
                max_bytes, bounded_wait(timeout, network, "ReadTimeout"));
            const std::size_t received = self.attr("received").cast<std::size_t>() + py::len(data);
            if (received > kReplyLimitBytes) refuse_reply();
            self.attr("received") = received;
            return data;
        },
        py::arg("self"), py::arg("max_bytes"), py::arg("timeout") = py::none()));
    members["write"] = method(py::cpp_function(
        [network](const py::object& self, const py::object& buffer, const py::object& timeout) {
            self.attr("received") = 0;
            return self.attr("inner").attr("write")(buffer,
                                                    bounded_wait(timeout, network, "WriteTimeout"));
        },
        py::arg("self"), py::arg("buffer"), py::arg("timeout") = py::none()));
    members["close"] = method(
        py::cpp_function([](const py::object& self) { self.attr("inner").attr("close")(); }));
    members["get_extra_info"] = method(py::cpp_function(
        [](const py::object& self, const py::object& info) {
            return self.attr("inner").attr("get_extra_info")(info);
        },
        py::arg("self"), py::arg("info")));
    return make_class(network.attr("NetworkStream"), "DeadlineStream", members);
}

py::object wrapped_stream(const py::object& stream_class, const py::object& inner) {
    py::object stream = stream_class();
    stream.attr("inner") = inner;
    stream.attr("received") = 0;
    return stream;
}

// The network layer of the HTTP library's connection pools, with DeadlineStream connections.
py::object deadline_backend_class(const py::module_& network) {
    py::object stream_class = deadline_stream_class(network);
    // A TLS layer started on a connection keeps to the deadline as the connection does.
    py::setattr(
        stream_class, "start_tls",
        method(py::cpp_function(
            [network, stream_class](const py::object& self, const py::object& ssl_context,
                                    const py::object& server_hostname, const py::object& timeout) {
                py::object wait = bounded_wait(timeout, network, "ConnectTimeout");
                return wrapped_stream(stream_class, self.attr("inner").attr("start_tls")(
                                                        ssl_context, server_hostname, wait));
            },
            py::arg("self"), py::arg("ssl_context"), py::arg("server_hostname") = py::none(),
            py::arg("timeout") = py::none())));
    py::dict members;
    members["connect_tcp"] = method(py::cpp_function(
        [network, stream_class](const py::object& self, const py::object& host,
                                const py::object& port, const py::object& timeout,
                                const py::object& local_address, const py::object& socket_options) {
            py::object wait = bounded_wait(timeout, network, "ConnectTimeout");
            return wrapped_stream(stream_class,
                                  self.attr("inner").attr("connect_tcp")(
                                      host, port, wait, local_address, socket_options));
        },
        py::arg("self"), py::arg("host"), py::arg("port"), py::arg("timeout") = py::none(),
        py::arg("local_address") = py::none(), py::arg("socket_options") = py::none()));
    members["connect_unix_socket"] = method(py::cpp_function(
        [network, stream_class](const py::object& self, const py::object& path,
                                const py::object& timeout, const py::object& socket_options) {
            py::object wait = bounded_wait(timeout, network, "ConnectTimeout");
            return wrapped_stream(stream_class, self.attr("inner").attr("connect_unix_socket")(
                                                    path, wait, socket_options));
        },
        py::arg("self"), py::arg("path"), py::arg("timeout") = py::none(),
        py::arg("socket_options") = py::none()));
    members["sleep"] = method(py::cpp_function(
        [](const py::object& self, const py::object& seconds) {
            self.attr("inner").attr("sleep")(seconds);
        },
        py::arg("self"), py::arg("seconds")));
    return make_class(network.attr("NetworkBackend"), "DeadlineBackend", members);
}

// A header's value as a number, or NaN when it is none.
double number_in(const py::object& value) {
    if (value.is_none()) return std::nan("");
    try {
        return py::module_::import("builtins").attr("float")(value).cast<double>();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
        return std::nan("");
    }
}

// The wait a reply asks for before a retry, in seconds, read as the client library reads it:
// `retry-after-ms`, else `Retry-After` in seconds or as a date; NaN when it asks for none.
double asked_wait(const py::object& headers) {
    const double milliseconds = number_in(headers.attr("get")("retry-after-ms"));
    if (!std::isnan(milliseconds)) return milliseconds * 0.001;
    py::object text = headers.attr("get")("retry-after");
    const double seconds = number_in(text);
    if (!std::isnan(seconds) || text.is_none()) return seconds;
    py::module_ dates = py::module_::import("email.utils");
    py::object date = dates.attr("parsedate_tz")(text);
    if (date.is_none()) return std::nan("");
    try {
        return (dates.attr("mktime_tz")(date) - py::module_::import("time").attr("time")())
            .cast<double>();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_OverflowError)) throw;
        return std::nan("");
    }
}

// The reading end of a connection of the `requests` library whose every read, status line and
// headers included, waits no longer than the time left. It reads through the socket's own file
// (unbuffered), which keeps the socket open until the reply is closed.
py::object deadline_reader_class() {
    py::object base = import_from("io", "RawIOBase");
    py::object timeout_error = import_from("socket", "timeout");
    py::dict members;
    members["readable"] = method(py::cpp_function([](const py::object&) { return true; }));
    members["readinto"] =
        method(py::cpp_function([timeout_error](const py::object& self, const py::object& buffer) {
            if (t_deadline != kNoDeadline) {
                const double left = seconds_left();
                if (left <= 0) {
                    PyErr_SetString(timeout_error.ptr(), "timed out");
                    throw py::error_already_set();
                }
                self.attr("sock").attr("settimeout")(left);
            }
            return self.attr("file").attr("raw").attr("readinto")(buffer);
        }));
    members["close"] = method(py::cpp_function([base](const py::object& self) {
        self.attr("file").attr("close")();
        base.attr("close")(self);
    }));
    return make_class(base, "DeadlineReader", members);
}

// A reply that reads through a DeadlineReader.
py::object deadline_reply_class() {
    py::object base = import_from("http.client", "HTTPResponse");
    py::object reader_class = deadline_reader_class();
    py::dict members;
    members["__init__"] = method(
        py::cpp_function([base, reader_class](const py::object& self, const py::object& socket,
                                              py::args more, const py::kwargs& settings) {
            py::tuple arguments(more.size() + 2);
            arguments[0] = self;
            arguments[1] = socket;
            for (std::size_t index = 0; index < more.size(); ++index) {
                arguments[index + 2] = more[index];
            }
            base.attr("__init__")(*arguments, **settings);
            py::object reader = reader_class();
            reader.attr("sock") = socket;
            reader.attr("file") = self.attr("fp");
            self.attr("fp") = import_from("io", "BufferedReader")(reader);
        }));
    return make_class(base, "DeadlineReply", members);
}

// The connection pools a pool manager of `requests` makes, their connections reading through
// DeadlineReply (the reply to a proxy's tunnel included).
void keep_pools_to_deadline(const py::object& manager, const py::object& reply_class) {
    py::dict pools;
    for (auto [scheme, pool] : py::dict(manager.attr("pool_classes_by_scheme"))) {
        py::object connection = pool.attr("ConnectionCls");
        if (py::object(connection.attr("response_class")).is(reply_class)) return;
        py::dict connection_members;
        connection_members["response_class"] = reply_class;
        py::dict pool_members;
        pool_members["ConnectionCls"] = make_class(py::reinterpret_borrow<py::object>(connection),
                                                   "DeadlineConnection", connection_members);
        pools[scheme] =
            make_class(py::reinterpret_borrow<py::object>(pool), "DeadlinePool", pool_members);
    }
    // A new mapping: the manager's own may be the library's shared one.
    manager.attr("pool_classes_by_scheme") = pools;
}

py::object deadline_adapter_class() {
    py::object base = import_from("requests.adapters", "HTTPAdapter");
    py::object reply_class = deadline_reply_class();
    py::dict members;
    members["init_poolmanager"] =
        method(py::cpp_function([base, reply_class](const py::object& self, py::args arguments,
                                                    const py::kwargs& settings) {
            base.attr("init_poolmanager")(self, *arguments, **settings);
            keep_pools_to_deadline(self.attr("poolmanager"), reply_class);
        }));
    members["proxy_manager_for"] =
        method(py::cpp_function([base, reply_class](const py::object& self, py::args arguments,
                                                    const py::kwargs& settings) {
            py::object manager = base.attr("proxy_manager_for")(self, *arguments, **settings);
            keep_pools_to_deadline(manager, reply_class);
            return manager;
        }));
    return make_class(base, "DeadlineAdapter", members);
}

}  // namespace

py::object deadline_http_client() {
    py::list on_request;
    on_request.append(py::cpp_function([](const py::object&) {
        if (t_reply_refused != nullptr && *t_reply_refused) refuse_reply();
    }));
    // The client library waits before a retry as long as a reply asks, up to a minute or two:
    // the client sees at most the time left, so the retry comes by the deadline and is refused.
    py::list on_reply;
    on_reply.append(py::cpp_function([](const py::object& reply) {
        py::object headers = reply.attr("headers");
        // A reply that announces more than the bound is refused before its body is read.
        if (number_in(headers.attr("get")("content-length")) >
            static_cast<double>(kReplyLimitBytes)) {
            refuse_reply();
        }
        py::object encoding = headers.attr("get")("content-encoding", "identity");
        if (!py::str(encoding).attr("strip")().attr("lower")().equal(py::str("identity"))) {
            count_decoded_pieces(reply);
        }
        if (t_deadline == kNoDeadline) return;
        const double asked = asked_wait(headers);
        const double left = std::max(seconds_left(), 0.0);
        if (!(asked > left)) return;
        headers["retry-after-ms"] = py::str(std::to_string(static_cast<long long>(left * 1000)));
        if (py::bool_(headers.attr("__contains__")("retry-after"))) {
            headers.attr("__delitem__")("retry-after");
        }
    }));
    py::dict hooks;
    hooks["request"] = on_request;
    hooks["response"] = on_reply;
    py::object client = from_client_library("DefaultHttpxClient")(py::arg("event_hooks") = hooks);

    // Every connection pool of the client, the ones for proxies from the environment included,
    // connects through the deadline's network layer.
    py::list transports;
    transports.append(client.attr("_transport"));
    for (py::handle mounted : client.attr("_mounts").attr("values")()) transports.append(mounted);
    for (py::handle transport : transports) {
        if (transport.is_none()) continue;
        py::object pool = transport.attr("_pool");
        py::module_ network = package_of(pool);
        py::object backend =
            made_once(g_backend_class, [&] { return deadline_backend_class(network); })();
        backend.attr("inner") = pool.attr("_network_backend");
        pool.attr("_network_backend") = backend;
    }
    return client;
}

py::object deadline_requests_session() {
    py::object adapter_class = made_once(g_adapter_class, deadline_adapter_class);
    py::object session = import_from("requests", "Session")();
    for (const char* scheme : {"http://", "https://"}) {
        session.attr("mount")(scheme, adapter_class());
    }
    return session;
}

std::optional<py::str> reply_too_large_text(const py::error_already_set& error) {
    if (g_too_large_class == nullptr) return std::nullopt;
    // The error itself, then what it was raised from or while handling; a chain that someone
    // made circular ends at the first error seen again.
    std::vector<py::object> seen;
    py::object link = error.value();
    auto seen_before = [&seen](const py::object& candidate) {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const py::object& known) { return known.is(candidate); });
    };
    while (!link.is_none() && !seen_before(link)) {
        seen.push_back(link);
        const int found = PyObject_IsInstance(link.ptr(), g_too_large_class);
        if (found < 0) throw py::error_already_set();
        if (found == 1) return py::str(link);
        py::object cause = link.attr("__cause__");
        link = cause.is_none() ? py::object(link.attr("__context__")) : cause;
    }
    return std::nullopt;
}

RequestDeadline::RequestDeadline(double seconds)
    : previous_(t_deadline), previous_refused_(t_reply_refused) {
    t_deadline = std::min(previous_, now() + seconds);
    t_reply_refused = &reply_refused_;
}

RequestDeadline::~RequestDeadline() {
    t_deadline = previous_;
    t_reply_refused = previous_refused_;
}

double RequestDeadline::seconds_left() const { return interop::seconds_left(); }

}  // namespace interop
