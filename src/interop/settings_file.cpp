#include "interop/settings_file.hpp"

#include "interop/conversions.hpp"

namespace interop {

base::ConfigPlace settings_place() {
    py::module_ os = py::module_::import("os");
    base::ConfigPlace place;
    py::object platform = py::module_::import("sys").attr("platform");
    place.windows = platform.equal(py::str("win32"));
    py::object appdata = os.attr("environ").attr("get")("APPDATA");
    if (!appdata.is_none()) place.appdata = fs_bytes(appdata);
    place.home = fs_bytes(os.attr("path").attr("expanduser")("~"));
    return place;
}

std::string settings_file() { return base::config_file(settings_place()); }

}  // namespace interop
