// The per-user settings file of the AI service: where it lives, the text a save writes and the
// rules a load reads it (and the project's `.env`) back with. Plain C++; paths are in the
// file-system encoding, texts UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings_place.hpp"

namespace setup {

// The settings the file holds, in the order they are stored and returned.
enum Setting : std::size_t { kApiKey, kApiUrl, kModel, kLanguage };
inline constexpr std::array<std::string_view, 4> kSettingNames = {"AI_API_KEY", "AI_API_URL",
                                                                  "AI_MODEL", "ZEVO_LANG"};

// A value per setting; nothing where no file gave one.
using ApiSettings = std::array<std::optional<std::string>, 4>;

// The language stored when neither the settings nor the environment name one.
inline constexpr std::string_view kDefaultLanguage = "en";

// ---------------------------------------------------------------------------------------------
// Where the file lives

// Creates `path` and its missing parents, as `Path.mkdir(parents=True, exist_ok=True)` does: a
// directory already there (links followed) is no error. Failures throw OsError.
void create_directories(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Saving

// The comment lines of the file, in the current language.
struct ConfigComments {
    std::string title;
    std::string generated_by;
    std::string location;  // already filled with the file's path
    std::string api_key;
    std::string api_url;
    std::string model;
};

// True when a value would break out of its line: the reader ends a line at "\n" and at "\r".
bool holds_line_break(std::string_view value);

// The whole file: comments, the four `NAME=value` lines and the empty lines between them, each
// line ended with `line_end`. Values go in as they are.
std::string config_file_text(const ConfigComments& comments, const ApiSettings& values,
                             std::string_view line_end = "\n");

// ---------------------------------------------------------------------------------------------
// Loading

// How a file's lines set values: the user's file lets a later line win; the project's `.env` only
// fills what is still unset or empty, so its first non-empty value wins.
enum class Precedence { later_line_wins, fill_empty_only };

// One line by the reading rules: trimmed; empty, "#" and lines without "=" skipped; split at the
// first "=", both sides trimmed; only the four names count, compared exactly.
void read_setting_line(std::string_view line, ApiSettings& settings, Precedence precedence);

// Reads the file at `path` into `settings` when it exists. A file that cannot be opened or read,
// or stops being valid UTF-8, ends the reading quietly and keeps what came before; only a failure
// of the test whether it exists throws OsError.
void read_settings_file(const std::string& path, ApiSettings& settings, Precedence precedence);

// After a load: an unset or empty language takes the `ZEVO_LANG` of the environment when that is
// set (even to the empty text), else "en".
void fill_language(ApiSettings& settings, const std::optional<std::string>& environment);

}  // namespace setup
