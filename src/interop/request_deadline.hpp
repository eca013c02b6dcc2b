// A time limit for a whole request of the `openai` library, its retries included.
//
// The library's own time-out applies to each read of the network, so a service that sends its
// reply a byte at a time holds a request for as long as it likes. The client built here connects
// through a network layer that, while a RequestDeadline is active on the calling thread, gives
// every connect, write and read (status line and headers included) no more than the time left
// and refuses one that starts after the deadline, with the network layer's own time-out error,
// which the library turns into its "Request timed out." after its retries (a second or two of
// back-off at most). The wait a reply asks for before a retry is cut to the time left.
//
// The same network layer bounds what one reply may bring: a reply whose Content-Length is over
// the bound is refused before its body is read, and the reading of any other stops at the bound,
// so a service that sends without end cannot fill the memory.
#pragma once

#include <cstddef>
#include <optional>

#include "interop/interop.hpp"

namespace interop {

// The most one reply of the chat client may bring, as it arrives: far above any real completion
// or model list.
inline constexpr std::size_t kReplyLimitBytes = std::size_t{8} << 20;

// An HTTP client for `OpenAI(http_client=...)`: the library's default client (proxies from the
// environment included), whose connections keep to the active deadline and whose replies keep
// to kReplyLimitBytes. A reply over the bound fails with an error of its own, which the client
// library passes on or wraps as a failed connection; under an active deadline, the retries of
// that request are refused before they reach the service.
py::object deadline_http_client();

// For a failure of a request made through that client because a reply was over the bound, the
// text that says so (found in the error's chain of causes); nothing for any other failure.
std::optional<py::str> reply_too_large_text(const py::error_already_set& error);

// A session of the `requests` library (proxies from the environment included) whose every read
// of a reply, status line and headers included, waits no longer than the time left of the
// active deadline and fails with the socket's time-out once it has passed.
py::object deadline_requests_session();

// While it lives, the requests of this thread made through these clients end within
// `seconds` from now.
class RequestDeadline {
  public:
    explicit RequestDeadline(double seconds);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // Seconds until the deadline of this thread's requests (negative once it has passed).
    double seconds_left() const;

  private:
    double previous_;
    bool reply_refused_ = false;
    bool* previous_refused_;
};

}  // namespace interop
