// Text operations with the host interpreter's meaning, on UTF-8 strings: its white space, its
// lenient UTF-8 decoding, its universal line ends and its line splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcs::text {

// `str.strip()`: removes Python's Unicode white space from both ends.
std::string_view strip(std::string_view text);

// True when `str.strip()` of the text would be empty.
inline bool is_blank(std::string_view text) { return strip(text).empty(); }

// `bytes.decode("utf-8", "replace")`: each maximal ill-formed subpart becomes one U+FFFD.
std::string decode_utf8_replacing(std::string_view raw);

// Universal line ends, as text-mode reading gives them: "\r\n" and a lone "\r" become "\n".
std::string normalize_line_ends(std::string_view text);

// `str.splitlines()`: splits at every boundary Python recognises ("\n", "\r", "\r\n", "\v",
// "\f", U+001C..U+001E, U+0085, U+2028, U+2029), without the boundaries; a boundary at the very
// end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces between line feeds, empty pieces left out.
std::vector<std::string_view> non_empty_lines(std::string_view text);

// The text with the user-info part of every URL ("https://user:token@host/...") replaced by
// "***", so a credential that a remote URL carries is never shown.
std::string hide_url_credentials(std::string_view text);

}  // namespace vcs::text
