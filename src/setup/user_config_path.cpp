#include "setup/user_config_path.hpp"

#include <string>

#include "setup/user_config.hpp"

namespace setup {

namespace {

ConfigPlace current_place() {
    py::module_ os = py::module_::import("os");
    ConfigPlace place;
    py::object platform = py::module_::import("sys").attr("platform");
    place.windows = platform.equal(py::str("win32"));
    py::object appdata = os.attr("environ").attr("get")("APPDATA");
    if (!appdata.is_none()) place.appdata = interop::fs_bytes(appdata);
    place.home = interop::fs_bytes(os.attr("path").attr("expanduser")("~"));
    return place;
}

}  // namespace

std::string user_config_file() {
    const ConfigPlace place = current_place();
    return config_directory(place) + (place.windows ? "\\" : "/") + std::string(kConfigFileName);
}

py::object user_config_path() {
    const std::string directory = config_directory(current_place());
    try {
        create_directories(directory);
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }
    py::object folder = py::module_::import("pathlib").attr("Path")(interop::fs_text(directory));
    return folder.attr("__truediv__")(py::str(kConfigFileName.data(), kConfigFileName.size()));
}

void def_user_config_path(py::module_& module) {
    module.def(
        "get_user_config_path", [] { return user_config_path(); },
        "get_user_config_path()\n--\n\n"
        "获取用户配置文件路径（Windows：%APPDATA%\\ZEVO\\config，其他系统："
        "~/.config/zevo/config），并确保其目录存在。");
}

}  // namespace setup
