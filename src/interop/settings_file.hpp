// Where the per-user settings file lives, as the interpreter sees this machine now: the wizard
// saves there, and the boundary never reads that file for the AI service.
#pragma once

#include "interop/interop.hpp"

#include <string>

#include "base/settings_place.hpp"
#include "boundary/known_secrets.hpp"

namespace interop {

// The platform, `APPDATA` and the home directory as they are now.
base::ConfigPlace settings_place();

// The settings file's path (file-system encoding); nothing is created.
std::string settings_file();

// What the assistant knows to be secret now, as its features find it: the keys the AI service's
// clients would send (`keys_in_use`) and the one the settings file holds (read by the wizard's
// rules), and the stores the home folder's paths lead to.
boundary::KnownSecrets known_secrets();

}  // namespace interop
