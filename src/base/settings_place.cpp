/*
 * Works out where the per-user settings file lies from a ConfigPlace and reads its "NAME=value"
 * lines into ApiSettings. read_settings_file takes the file's lines as a strict UTF-8 read yields
 * them and passes each to read_setting_line, which applies the chosen precedence.
 */
#include "base/settings_place.hpp"

#include "base/files.hpp"
#include "base/python_text.hpp"

namespace base {

std::string config_directory(const ConfigPlace& place) {
    if (place.windows) {
        const std::string folder = place.appdata.value_or("");
        // An unset or empty APPDATA gives the relative "ZEVO", a folder in the working directory.
        if (folder.empty()) return "ZEVO";
        const char last = folder.back();
        return folder + (last == '\\' || last == '/' ? "" : "\\") + "ZEVO";
    }
    std::string home = place.home;
    // An empty home stays empty, so the result is the relative ".config/zevo".
    if (!home.empty() && home.back() != '/') home += '/';
    return home + ".config/zevo";
}

std::string config_file(const ConfigPlace& place) {
    return config_directory(place) + (place.windows ? "\\" : "/") + std::string(kConfigFileName);
}

void read_setting_line(std::string_view line, ApiSettings& settings, Precedence precedence) {
    line = python_text::strip(line);
    if (line.empty() || line.starts_with('#')) return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view name = python_text::strip(line.substr(0, equals));
    for (std::size_t which = 0; which < kSettingNames.size(); ++which) {
        if (name != kSettingNames[which]) continue;
        std::optional<std::string>& value = settings[which];
        // Under fill_empty_only an empty value counts as unset and may still be filled.
        if (precedence == Precedence::later_line_wins || !value || value->empty()) {
            value = std::string(python_text::strip(line.substr(equals + 1)));
        }
        return;
    }
}

void read_settings_file(const std::string& path, ApiSettings& settings, Precedence precedence) {
    if (!path_exists(path)) return;
    ReadBuffer buffer;
    const FileRead read = read_file(path, buffer);
    if (!read.ok()) return;
    // Lines up to a decoding error count, as when the host iterates the file's lines.
    for (const std::string& line : python_text::strict_text_lines(read.bytes)) {
        read_setting_line(line, settings, precedence);
    }
}

}  // namespace base
