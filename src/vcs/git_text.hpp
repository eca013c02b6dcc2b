// Text helpers of the git features: splitting git's listings and hiding credentials.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcs {

// The pieces between line feeds, empty pieces left out.
std::vector<std::string_view> non_empty_lines(std::string_view text);

// The text with the user-info part of every URL ("https://user:token@host/...") replaced by
// "***", so a credential that a remote URL carries is never shown.
std::string hide_url_credentials(std::string_view text);

}  // namespace vcs
