// Text helpers of the git features: splitting git's listings, finding the usage listing in its
// error output, and hiding credentials.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcs {

// The pieces between line feeds, empty pieces left out.
std::vector<std::string_view> non_empty_lines(std::string_view text);

// Where the usage listing begins that git prints after its error lines when it refuses a command
// line (the whole option list, over a hundred lines): the offset of its "usage: " line, or npos.
size_t usage_listing_start(std::string_view error_output);

// The text with the user-info part of every URL ("https://user:token@host/...") replaced by
// "***", so a credential that a remote URL carries is never shown.
std::string hide_url_credentials(std::string_view text);

}  // namespace vcs
