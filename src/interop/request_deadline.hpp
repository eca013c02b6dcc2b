// A time limit for a whole request of the `openai` library, its retries included.
//
// The library's own time-out applies to each read of the network, so a service that sends its
// reply a byte at a time holds a request for as long as it likes. The client built here routes
// the library's requests through a transport that, while a RequestDeadline is active on the
// calling thread, gives every connect, write and read no more than the time left, checks the
// time between the pieces of a reply, and refuses a retry that starts after the deadline; each
// of these ends the attempt with the HTTP library's own time-out error, which the library turns
// into its "Request timed out." after its retries (a second or two of back-off at most).
#pragma once

#include "interop/interop.hpp"

namespace interop {

// An HTTP client for `OpenAI(http_client=...)`: the library's default client, whose transport
// keeps to the active deadline.
py::object deadline_http_client();

// While it lives, the requests of this thread made through deadline_http_client() end within
// `seconds` from now.
class RequestDeadline {
  public:
    explicit RequestDeadline(double seconds);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

  private:
    double previous_;
};

}  // namespace interop
