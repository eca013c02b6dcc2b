// The one way an AI feature asks the chat service: the messages, the spinner while it waits, and
// what the reply's first choice holds. The client (`create_chat_link()`), the spinner
// (`loading_context`) and the catalogue (`t`) are the module's own globals, looked up at call
// time, so a launcher or a test can replace them.
#pragma once

#include "interop/interop.hpp"

#include <initializer_list>
#include <utility>

namespace interop {

// The messages of a chat request, in order: [{"role": role, "content": content}, ...].
py::list chat_messages(std::initializer_list<std::pair<const char*, py::object>> turns);

// `with loading_context(t(spinner_key), "dots"): body()`, on the module's globals. The key is a
// catalogue key, or a text that `t` gives back as it is.
template <typename Key, typename Body>
void under_spinner(const ModuleGlobals& module, const Key& spinner_key, Body&& body) {
    py::object spinner = module.get("loading_context")(module.get("t")(spinner_key), "dots");
    with_block(spinner, std::forward<Body>(body));
}

// `client.chat_completion(messages, **options)`, with no spinner.
py::object ask(const py::object& client, const py::list& messages, const py::dict& options);

// `client.chat_completion(messages, **options)` under the spinner of `spinner_key`.
py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const char* spinner_key);
py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const py::object& spinner_key);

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

}  // namespace interop
