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

// The settings the file holds and the rules a load reads them with are the base library's, so
// that the boundary reads the key in use as the wizard does.
using base::ApiSettings;
using base::kApiKey;
using base::kApiUrl;
using base::kLanguage;
using base::kModel;
using base::kSettingNames;
using base::Setting;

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

using base::Precedence;
using base::read_setting_line;
using base::read_settings_file;

// After a load: an unset or empty language takes the `ZEVO_LANG` of the environment when that is
// set (even to the empty text), else "en".
void fill_language(ApiSettings& settings, const std::optional<std::string>& environment);

}  // namespace setup
