/*
 * Gives Python get_user_config_path, which returns a pathlib.Path to the settings file after
 * making sure its directory exists. The directory comes from base::config_directory for the
 * interop settings place, and OsError from creating it is raised in Python through
 * interop::raise_os_error.
 */
#include "setup/user_config_path.hpp"

#include <string>

#include "interop/settings_file.hpp"
#include "setup/user_config.hpp"

namespace setup {

py::object user_config_path() {
    const std::string directory = base::config_directory(interop::settings_place());
    try {
        create_directories(directory);
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }
    // The directory goes through fs_text first, and the file name is joined with `/`, so the
    // result is a pathlib.Path.
    py::object folder = py::module_::import("pathlib").attr("Path")(interop::fs_text(directory));
    return folder.attr("__truediv__")(
        py::str(base::kConfigFileName.data(), base::kConfigFileName.size()));
}

void def_user_config_path(py::module_& module) {
    module.def(
        "get_user_config_path", [] { return user_config_path(); },
        "get_user_config_path()\n--\n\n"
        "获取用户配置文件路径（Windows：%APPDATA%\\ZEVO\\config，其他系统："
        "~/.config/zevo/config），并确保其目录存在。");
}

}  // namespace setup
