#include "base/settings_place.hpp"

namespace base {

std::string config_directory(const ConfigPlace& place) {
    if (place.windows) {
        const std::string folder = place.appdata.value_or("");
        if (folder.empty()) return "ZEVO";
        const char last = folder.back();
        return folder + (last == '\\' || last == '/' ? "" : "\\") + "ZEVO";
    }
    std::string home = place.home;
    if (!home.empty() && home.back() != '/') home += '/';
    return home + ".config/zevo";
}

std::string config_file(const ConfigPlace& place) {
    return config_directory(place) + (place.windows ? "\\" : "/") + std::string(kConfigFileName);
}

}  // namespace base
