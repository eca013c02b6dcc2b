#include "interop/git_ignored.hpp"

#include <string>

namespace interop {

std::optional<boundary::GitIgnoredPaths> git_ignored_paths(py::handle directory) {
    try {
        py::object subprocess = py::module_::import("subprocess");
        py::list command;
        command.append("git");
        for (const std::string& argument : boundary::git_ignored_arguments()) {
            command.append(argument);
        }
        py::dict options;
        options["cwd"] = directory;
        options["stdin"] = subprocess.attr("DEVNULL");
        options["capture_output"] = true;
        py::object done = subprocess.attr("run")(command, **options);
        if (!py::int_(0).equal(done.attr("returncode"))) return std::nullopt;
        py::object output = done.attr("stdout");
        if (!PyBytes_Check(output.ptr())) return std::nullopt;
        return boundary::GitIgnoredPaths(
            std::string_view(PyBytes_AS_STRING(output.ptr()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(output.ptr()))));
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
        return std::nullopt;
    }
}

}  // namespace interop
