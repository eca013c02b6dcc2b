#include "interop/git_ignored.hpp"

#include <initializer_list>
#include <string>

namespace interop {

namespace {

// The standard output of `git <arguments>` run in `directory`, with `input` on its standard
// input (none: an empty one), when it ends with one of `statuses`; else nothing.
std::optional<std::string> git_output(py::handle directory,
                                      const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input,
                                      std::initializer_list<int> statuses) {
    try {
        py::object subprocess = py::module_::import("subprocess");
        py::list command;
        command.append("git");
        for (const std::string& argument : arguments) command.append(argument);
        py::dict options;
        options["cwd"] = directory;
        if (input) {
            options["input"] = py::bytes(*input);
        } else {
            options["stdin"] = subprocess.attr("DEVNULL");
        }
        options["capture_output"] = true;
        py::object done = subprocess.attr("run")(command, **options);
        py::object status = done.attr("returncode");
        bool expected = false;
        for (int accepted : statuses) expected = expected || py::int_(accepted).equal(status);
        if (!expected) return std::nullopt;
        py::object output = done.attr("stdout");
        if (!PyBytes_Check(output.ptr())) return std::nullopt;
        return std::string(PyBytes_AS_STRING(output.ptr()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(output.ptr())));
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
        return std::nullopt;
    }
}

}  // namespace

std::optional<boundary::GitIgnoredPaths> git_ignored_paths(py::handle directory) {
    std::optional<std::string> output =
        git_output(directory, boundary::git_ignored_arguments(), std::nullopt, {0});
    if (!output) return std::nullopt;
    // Hundreds of thousands of names may be indexed: no Python object is needed for it.
    return release_gil(
        [&](base::Interrupt&) { return boundary::GitIgnoredPaths(std::move(*output)); });
}

std::optional<std::string> git_check_ignore(py::handle directory,
                                            const std::vector<std::string>& questions,
                                            bool without_index) {
    // Status 1: none of them is ignored.
    return git_output(directory, boundary::git_check_ignore_arguments(without_index),
                      boundary::GitIgnoredNames::input(questions), {0, 1});
}

}  // namespace interop
