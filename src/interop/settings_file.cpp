#include "interop/settings_file.hpp"

#include <optional>
#include <vector>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "boundary/work_tree.hpp"
#include "interop/conversions.hpp"
#include "interop/service_keys.hpp"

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

boundary::KnownSecrets known_secrets() {
    const base::ConfigPlace place = settings_place();
    // The keys the clients send, and the one the wizard saved, which a launcher's own `config`
    // may not read but which is the user's all the same.
    std::vector<std::string> keys = keys_in_use();
    base::ApiSettings saved;
    try {
        base::read_settings_file(base::config_file(place), saved,
                                 base::Precedence::later_line_wins);
    } catch (const base::OsError&) {
        // A settings file that cannot even be looked at holds no key in use.
    }
    if (saved[base::kApiKey]) keys.push_back(*saved[base::kApiKey]);
    if (place.windows) return {boundary::HeldKeys(keys), boundary::HomeStores()};
    // Every account's home keeps its stores as ours does: a feature may start in any of them.
    std::vector<std::string> homes = {place.home};
    for (std::string& home : boundary::account_homes()) homes.push_back(std::move(home));
    // Git keeps its credentials below its configuration folder, which may lie outside the home.
    std::vector<std::string> more_files;
    py::object environ = py::module_::import("os").attr("environ");
    py::object config_home = environ.attr("get")("XDG_CONFIG_HOME");
    if (PyUnicode_Check(config_home.ptr()) && PyUnicode_GetLength(config_home.ptr()) > 0) {
        more_files.push_back(base::child_path(fs_bytes(config_home), "git/credentials"));
    }
    return {boundary::HeldKeys(keys), boundary::HomeStores::of(homes, more_files)};
}

}  // namespace interop
