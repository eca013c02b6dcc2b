// Text helpers of the git features: splitting git's listings, finding the usage listing in its
// error output, and hiding credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcs {

// Asks `git log` for its records in UTF-8, which is how they are decoded: otherwise git writes
// them in `i18n.logOutputEncoding` (a user's "gbk", say). Without that setting git writes UTF-8
// already, so the output is the same.
inline constexpr std::string_view kUtf8Records = "--encoding=UTF-8";

// The pieces between line feeds, empty pieces left out.
std::vector<std::string_view> non_empty_lines(std::string_view text);

// The records of a git run that ends each commit's with NUL (`-z`): the pieces between NULs, empty
// ones included. No subject or name holds a NUL, so one commit's text never makes two records,
// whatever characters its subject holds.
std::vector<std::string_view> commit_records(std::string_view text);

// Where the usage listing begins that git prints after its error lines when it refuses a command
// line (the whole option list, over a hundred lines): the offset of its "usage: " line, or npos.
size_t usage_listing_start(std::string_view error_output);

// The text with the user-info part of every URL ("https://user:token@host/...") replaced by
// "***", so a credential that a remote URL carries is never shown.
std::string hide_url_credentials(std::string_view text);

// The variables to set in git's environment, beside removing GIT_EXTERNAL_DIFF, so that its
// diff comes in the plain form whatever the user's settings: settings given this way come after
// every configuration file. `config_count` and `config_parameters` are the values the
// environment holds now (GIT_CONFIG_COUNT, and GIT_CONFIG_PARAMETERS, which `git -c` fills and
// which git reads after the counted ones), nothing where unset; each keeps what it held.
std::vector<std::pair<std::string, std::string>> plain_diff_environment(
    const std::optional<std::string>& config_count,
    const std::optional<std::string>& config_parameters);

}  // namespace vcs
