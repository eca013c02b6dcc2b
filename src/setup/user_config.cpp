/*
 * Creates the settings file's directory chain, writes the file's text and fills in the language
 * after a load. create_directories climbs through parent_directory when mkdir reports a missing
 * parent, then retries on the way back down. config_file_text builds one string through two
 * lambdas that share its buffer.
 */
#include "setup/user_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/python_text.hpp"

namespace setup {

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `Path(path).parent` for a path without "." components: the path without its last name.
std::string parent_directory(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are trimmed first, so "a/b/" yields "a"; "a//b" yields "a" and "/a" yields
    // "/".
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? "/" : std::string(parent);
}

bool is_empty(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace

void create_directories(const std::string& path) {
    // Modes are subject to the process umask.
    if (::mkdir(path.c_str(), 0777) == 0) return;
    int code = errno;
    // ENOENT means a parent is missing: the parents are made first, then this one is retried.
    if (code == ENOENT) {
        const std::string parent = parent_directory(path);
        // parent_directory("/") is "/" and parent_directory(".") is ".", so this stops endless
        // recursion.
        if (parent == path) throw base::OsError(code, path);
        create_directories(parent);
        if (::mkdir(path.c_str(), 0777) == 0) return;
        code = errno;
    }
    // EEXIST, or a failed retry, is accepted only when a directory is there; stat follows links.
    if (!is_directory(path)) throw base::OsError(code, path);
}

bool holds_line_break(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos;
}

std::string config_file_text(const ConfigComments& comments, const ApiSettings& values,
                             std::string_view line_end) {
    std::string text;
    auto line = [&](std::string_view first, std::string_view second = {}) {
        text.append(first).append(second).append(line_end);
    };
    auto setting = [&](Setting which) {
        // An unset value still writes "NAME=" with nothing after it.
        line(std::string(kSettingNames[which]) + "=", values[which].value_or(""));
    };
    line(comments.title);
    line(comments.generated_by);
    line(comments.location);
    line("");
    line(comments.api_key);
    setting(kApiKey);
    line("");
    line(comments.api_url);
    setting(kApiUrl);
    line("");
    line(comments.model);
    setting(kModel);
    line("");
    line("# Language configuration");  // the same in every language
    setting(kLanguage);
    return text;
}

void fill_language(ApiSettings& settings, const std::optional<std::string>& environment) {
    // An environment value set to "" is stored as "", not replaced by the default.
    if (is_empty(settings[kLanguage])) {
        settings[kLanguage] = environment.value_or(std::string(kDefaultLanguage));
    }
}

}  // namespace setup
