#include "interop/settings_file.hpp"

#include <optional>
#include <vector>

#include "base/errors.hpp"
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
    return {boundary::HeldKeys(keys),
            place.windows ? boundary::HomeStores() : boundary::HomeStores::of(place.home)};
}

}  // namespace interop
