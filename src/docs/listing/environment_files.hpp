// The environment files whose secrets never leave the machine: a listing names them, but their
// content is never read for the AI service.
#pragma once

#include <string_view>

namespace listing {

// True for ".env" and ".env.<anything>".
bool is_environment_file(std::string_view name);

}  // namespace listing
