// A time limit for a whole request of the `openai` library, its retries included.
//
// The library's own time-out applies to each read of the network, so a service that sends its
// reply a byte at a time holds a request for as long as it likes. The client built here connects
// through a network layer that, while a RequestDeadline is active on the calling thread, gives
// every connect, write and read (status line and headers included) no more than the time left
// and refuses one that starts after the deadline, with the network layer's own time-out error,
// which the library turns into its "Request timed out." after its retries (a second or two of
// back-off at most). The wait a reply asks for before a retry is cut to the time left.
#pragma once

#include "interop/interop.hpp"

namespace interop {

// An HTTP client for `OpenAI(http_client=...)`: the library's default client (proxies from the
// environment included), whose connections keep to the active deadline.
py::object deadline_http_client();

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
};

}  // namespace interop
