// Where the assistant keeps its per-user settings file, which holds the AI service's key: the
// wizard writes it, and the boundary never reads it for the service. Plain C++; paths are in the
// file-system encoding.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// What decides the folder: the platform, `APPDATA` (Windows) and the user's home directory.
struct ConfigPlace {
    bool windows = false;
    std::optional<std::string> appdata;
    std::string home;
};

// The folder of the file: `APPDATA`\ZEVO on Windows (ZEVO in the working directory when
// `APPDATA` is unset), ~/.config/zevo elsewhere.
std::string config_directory(const ConfigPlace& place);

// The file's name inside that folder.
inline constexpr std::string_view kConfigFileName = "config";

// The file's path below the home directory where the platform keeps it there ("/" between
// components): a repository of the home folder, or of dotfiles linked into it, holds it so.
inline constexpr std::string_view kConfigPathInHome = ".config/zevo/config";

// True for a path ("/" between components) that names the file where the home directory keeps
// it: `kConfigPathInHome` itself, or ending in "/" and it. A copy of the file kept so (a dotfiles
// folder filled by copying) holds the key as the file does.
inline bool names_config_in_home(std::string_view path) {
    return path == kConfigPathInHome ||
           (path.size() > kConfigPathInHome.size() && path.ends_with(kConfigPathInHome) &&
            path[path.size() - kConfigPathInHome.size() - 1] == '/');
}

// The same for `path` below the folder `top` (absolute), the folders `top` lies in counting as
// the folders on the way do: a project started in ~/.config or ~/.config/zevo still names it.
inline bool names_config_in_home(std::string_view top, std::string_view path) {
    std::string full(top);
    full.push_back('/');
    full.append(path);
    return names_config_in_home(full);
}

// The file itself: `config_directory(place)` and `kConfigFileName`.
std::string config_file(const ConfigPlace& place);

// ---------------------------------------------------------------------------------------------
// Reading the file: the wizard's rules, which the boundary also reads the key in use by

// The settings the file holds, in the order they are stored and returned.
enum Setting : std::size_t { kApiKey, kApiUrl, kModel, kLanguage };
inline constexpr std::array<std::string_view, 4> kSettingNames = {"AI_API_KEY", "AI_API_URL",
                                                                  "AI_MODEL", "ZEVO_LANG"};

// A value per setting; nothing where no file gave one.
using ApiSettings = std::array<std::optional<std::string>, 4>;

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

}  // namespace base
