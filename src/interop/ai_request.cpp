#include "interop/ai_request.hpp"

namespace interop {

namespace {

// `item in container`, with the operator's own rules.
bool contains(const py::handle& container, const py::handle& item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool has_choices(const py::object& result) {
    if (result.is_none() || !py::bool_(result)) return false;
    return contains(result, py::str("choices")) && py::len(result[py::str("choices")]) > 0;
}

bool is_web_page(const py::object& content) {
    if (py::bool_(content.attr("startswith")("<!DOCTYPE html>"))) return true;
    return contains(content[py::slice(0, 100, 1)], py::str("<html"));
}

}  // namespace

py::list chat_messages(std::initializer_list<std::pair<const char*, py::object>> turns) {
    py::list messages;
    for (const auto& [role, content] : turns) {
        py::dict entry;
        entry["role"] = role;
        entry["content"] = content;
        messages.append(entry);
    }
    return messages;
}

py::object ask(const py::object& client, const py::list& messages, const py::dict& options) {
    return client.attr("chat_completion")(messages, **options);
}

py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const char* spinner_key) {
    return ask_under_spinner(module, client, messages, options, py::str(spinner_key));
}

py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const py::object& spinner_key) {
    py::object result;
    under_spinner(module, spinner_key, [&] { result = ask(client, messages, options); });
    return result;
}

FirstChoice first_choice(const py::object& result, bool check_page) {
    if (!has_choices(result)) return {FirstChoice::Problem::no_choices, py::none()};
    py::object content =
        result[py::str("choices")][py::int_(0)][py::str("message")][py::str("content")];
    if (check_page && is_web_page(content)) return {FirstChoice::Problem::web_page, content};
    return {FirstChoice::Problem::none, content};
}

}  // namespace interop
