// The one way an AI feature asks the chat service: the messages, the spinner while it waits, and
// what the reply's first choice holds; and how a reply that is a web page instead of the API's
// JSON is told apart, for the clients' failure texts. The client (`create_chat_link()`), the
// spinner
// (`loading_context`) and the catalogue (`t`) are the module's own globals, looked up at call
// time, so a launcher or a test can replace them.
#pragma once

#include "interop/interop.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

namespace interop {

// A text as it may be sent to the service, which speaks JSON and so holds only valid Unicode:
// a file name's stray bytes (the lone surrogates U+DC80..U+DCFF that the interpreter decodes
// them to) written "\xNN" as `boundary::escaped_text` writes them, and any other lone surrogate
// as the "\xNN" of its three UTF-8 bytes. A valid text, or a value that is no text, comes back
// as it is.
py::object sent_text(const py::object& value);

// A name (a file's path) as it may stand in a text sent to the service: the value as "{}" formats
// it, with its stray bytes (written as `sent_text` writes them) and its control characters
// escaped as `boundary::escaped_name` writes them, so that a name never starts a line of its own.
// A name without either comes back as it is.
py::str sent_name(const py::object& value);

// A diff as it may be sent to the service (`boundary::withheld_environment_content`): environment
// files' lines withheld. The search for another name of an environment file may walk the work
// tree: it runs without the GIL, so the spinner goes on, and Ctrl-C stops it.
std::string sent_diff(std::string_view diff);
py::str sent_diff(const py::handle& diff);

// The messages of a chat request, in order: [{"role": role, "content": content}, ...], each
// content a sent text.
py::list chat_messages(std::initializer_list<std::pair<const char*, py::object>> turns);

// `with loading_context(spinner_text, "dots"): body()`, on the module's globals.
template <typename Body>
void under_spinner(const ModuleGlobals& module, const py::object& spinner_text, Body&& body) {
    py::object spinner = module.get("loading_context")(spinner_text, "dots");
    with_block(spinner, std::forward<Body>(body));
}

// `with loading_context(t(spinner_key), "dots"): body()`, on the module's globals.
template <typename Body>
void under_spinner(const ModuleGlobals& module, const char* spinner_key, Body&& body) {
    under_spinner(module, module.get("t")(spinner_key), std::forward<Body>(body));
}

// `client.chat_completion(messages, **options)`, with no spinner.
py::object ask(const py::object& client, const py::list& messages, const py::dict& options);

// The same under the spinner showing `spinner_text`.
py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const py::object& spinner_text);

// The same under the spinner with the catalogue text of `spinner_key`.
py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const char* spinner_key);

// What the first choice of a reply holds.
struct FirstChoice {
    enum class Problem {
        none,        // `content` is the first choice's message content
        no_choices,  // the reply is empty or holds no choice
        web_page,    // the content is a web page (a proxy's or gateway's error page)
    };
    Problem problem;
    py::object content;
};

// The reply's first choice: `result["choices"][0]["message"]["content"]`, read with the
// interpreter's own item access (a malformed reply raises what it raises). The web-page test
// is made only when `check_page` is set.
FirstChoice first_choice(const py::object& result, bool check_page);

// A wrong base URL usually answers with a web page. The openai library then hands back the page's
// text where a reply object belongs, fails to decode it as JSON, or reports an error status whose
// body is not JSON; the bare outcome ("'str' object has no attribute 'choices'") says nothing
// useful. `url_settings` names where the base URL comes from.

// The text that says so.
py::str web_page_text(const char* url_settings);

// True when a reply of the library is the text of a page, not a parsed reply.
inline bool is_page_text(const py::handle& reply) { return PyUnicode_Check(reply.ptr()); }

// For a failure of a library call that comes from such a reply, the text that says so (after the
// status, for an error status); nothing for any other failure.
std::optional<py::str> web_page_failure_text(const py::error_already_set& error,
                                             const char* url_settings);

}  // namespace interop
