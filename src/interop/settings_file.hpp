// Where the per-user settings file lives, as the interpreter sees this machine now: the wizard
// saves there, and the boundary never reads that file for the AI service.
#pragma once

#include "interop/interop.hpp"

#include <string>

#include "base/settings_place.hpp"

namespace interop {

// The platform, `APPDATA` and the home directory as they are now.
base::ConfigPlace settings_place();

// The settings file's path (file-system encoding); nothing is created.
std::string settings_file();

}  // namespace interop
