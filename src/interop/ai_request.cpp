/*
 * Builds the chat requests sent to the client library from Python and reads its replies. Texts go
 * out through `sent_text`, `sent_name` and `sent_diff`. Strings carrying the interpreter's byte
 * escapes are rebuilt by the boundary escaping, and a diff passes through
 * `boundary::withheld_environment_content` with the GIL released. `chat_messages` assembles the
 * role/content list, `ask` and `ask_under_spinner` call the client's `chat_completion`, and
 * `first_choice` takes the first answer's content. A reply that is an HTML page rather than API
 * data, whether seen as content or through the library's errors, becomes a hint about the base
 * URL.
 */
#include "interop/ai_request.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/python_text.hpp"
#include "boundary/sent_diff.hpp"
#include "boundary/sent_text.hpp"
#include "interop/client_library.hpp"
#include "interop/native_work.hpp"
#include "interop/settings_file.hpp"

namespace interop {

namespace {

// `item in container`, with the operator's own rules.
bool contains(const py::handle& container, const py::handle& item) {
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    // A negative result means the check raised, so the pending Python exception is rethrown as
    // `error_already_set`.
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool has_choices(const py::object& result) {
    // None, or any falsy result such as an empty dict, has no choices; `{"choices": []}` fails the
    // length test as well.
    if (result.is_none() || !py::bool_(result)) return false;
    return contains(result, py::str("choices")) && py::len(result[py::str("choices")]) > 0;
}

bool is_web_page(const py::object& content) {
    if (py::bool_(content.attr("startswith")("<!DOCTYPE html>"))) return true;
    // Only the first 100 characters, taken as a slice of the content, are searched for the tag.
    return contains(content[py::slice(0, 100, 1)], py::str("<html"));
}

bool is_instance(const py::handle& value, const py::handle& type) {
    const int found = PyObject_IsInstance(value.ptr(), type.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The library read the page's text as a reply object: "'str' object has no attribute 'x'".
bool is_page_read_as_reply(const py::handle& error) {
    // Recognised by the exception type together with the start of its message text.
    return is_instance(error, PyExc_AttributeError) &&
           py::bool_(py::str(error).attr("startswith")("'str' object has no attribute "));
}

}  // namespace

py::str web_page_text(const char* url_settings) {
    return py::str(
               "The service answered with a web page instead of the API: its base URL ({}) "
               "usually ends in /v1")
        .format(url_settings);
}

std::optional<py::str> web_page_failure_text(const py::error_already_set& error,
                                             const char* url_settings) {
    const py::object value = error.value();
    // A str read as a reply object and a JSON decode failure both point to a page answered in
    // place of the API. Any other error gives no text here.
    if (is_page_read_as_reply(value) ||
        is_instance(value, py::module_::import("json").attr("JSONDecodeError"))) {
        return web_page_text(url_settings);
    }
    if (is_instance(value, from_client_library("APIStatusError"))) {
        // The library keeps a body it could not decode as JSON as its text.
        py::object body = value.attr("body");
        // Only a non-blank str body counts; a decoded body, or one of whitespace only, gives no
        // text.
        if (PyUnicode_Check(body.ptr()) && py::bool_(body.attr("strip")())) {
            return py::str("Error code: {} - {}")
                .format(value.attr("status_code"), web_page_text(url_settings));
        }
    }
    return std::nullopt;
}

namespace {

// The bytes a text stands for: a stray byte for each of the interpreter's escapes, the UTF-8 of
// every other code point (a lone surrogate's too, which is no valid UTF-8).
std::string escaped_bytes(const py::handle& value) {
    std::string bytes;
    PyObject* text = value.ptr();
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    for (Py_ssize_t i = 0, size = PyUnicode_GET_LENGTH(text); i < size; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        // The escapes U+DC80..U+DCFF stand for the bytes 0x80..0xFF: U+DCFF becomes byte 0xFF,
        // while é becomes C3 A9.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes.push_back(static_cast<char>(c - 0xDC00));
        } else {
            python_text::append_utf8(bytes, c);
        }
    }
    return bytes;
}

}  // namespace

py::object sent_text(const py::object& value) {
    // Values that are not str, and str values that `utf8_view` can view, are sent as they are;
    // only the rest are rebuilt from their bytes.
    if (!PyUnicode_Check(value.ptr()) || utf8_view(value)) return value;
    return from_utf8(boundary::escaped_text(escaped_bytes(value)));
}

py::str sent_name(const py::object& value) {
    py::str name = py::str("{}").format(value);
    if (std::optional<std::string_view> text = utf8_view(name)) {
        std::string written = boundary::escaped_name(*text);
        // When escaping leaves the length unchanged, the formatted str itself is returned and no
        // new object is built.
        return written.size() == text->size() ? name : from_utf8(written);
    }
    return from_utf8(boundary::escaped_name(escaped_bytes(name)));
}

std::string sent_diff(std::string_view diff) {
    // Where the settings file lives is the interpreter's to say (the home folder as it is now).
    const std::optional<boundary::FileIdentity> settings =
        boundary::FileIdentity::of(settings_file());
    // Both values are gathered while the GIL is still held; the released work uses only these
    // values and the diff.
    const boundary::KnownSecrets known = known_secrets();
    return release_gil([&](base::Interrupt& interrupt) {
        return boundary::withheld_environment_content(diff, interrupt, settings, known);
    });
}

py::str sent_diff(const py::handle& diff) { return from_utf8(sent_diff(to_utf8(diff))); }

py::list chat_messages(std::initializer_list<std::pair<const char*, py::object>> turns) {
    py::list messages;
    for (const auto& [role, content] : turns) {
        py::dict entry;
        // Each turn becomes one {role, content} dict, in the order given, with its content passed
        // through `sent_text`.
        entry["role"] = role;
        entry["content"] = sent_text(content);
        messages.append(entry);
    }
    return messages;
}

py::object ask(const py::object& client, const py::list& messages, const py::dict& options) {
    // The options become keyword arguments of `chat_completion`.
    return client.attr("chat_completion")(messages, **options);
}

py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const py::object& spinner_text) {
    py::object result;
    // The result is stored from inside the callback that `under_spinner` runs.
    under_spinner(module, spinner_text, [&] { result = ask(client, messages, options); });
    return result;
}

py::object ask_under_spinner(const ModuleGlobals& module, const py::object& client,
                             const py::list& messages, const py::dict& options,
                             const char* spinner_key) {
    // The spinner text is what the module's `t` returns for spinner_key.
    return ask_under_spinner(module, client, messages, options, module.get("t")(spinner_key));
}

FirstChoice first_choice(const py::object& result, bool check_page) {
    // Without choices no content is read, and None stands in its place.
    if (!has_choices(result)) return {FirstChoice::Problem::no_choices, py::none()};
    py::object content =
        result[py::str("choices")][py::int_(0)][py::str("message")][py::str("content")];
    // The web-page test runs only when check_page is set; the suspect content is returned along
    // with the problem.
    if (check_page && is_web_page(content)) return {FirstChoice::Problem::web_page, content};
    return {FirstChoice::Problem::none, content};
}

}  // namespace interop
