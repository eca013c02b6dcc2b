#include "vcs/git_text.hpp"

#include <array>

#include "base/python_text.hpp"

namespace vcs {

namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool ends_authority(char c) { return c == '/' || c == '?' || c == '#' || is_blank(c); }

// What makes git's diff plain: colour off (this key outranks `color.ui`), and a changed
// submodule as its two commit lines rather than a log or a diff of its own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kPlainDiffSettings = {{
    {"color.diff", "never"},
    {"diff.submodule", "short"},
}};

// The count as git reads it (strtoul: blanks and a sign may lead, nothing may follow), or
// nothing for a text git refuses as well.
std::optional<unsigned long> decimal_count(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.size() > 9) return std::nullopt;
    unsigned long count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<unsigned long>(c - '0');
    }
    return count;
}

}  // namespace

std::vector<std::string_view> non_empty_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> commit_records(std::string_view text) {
    return python_text::split(text, '\0');
}

size_t usage_listing_start(std::string_view error_output) {
    constexpr std::string_view kUsage = "usage: ";
    for (size_t line = 0; line < error_output.size();) {
        if (error_output.substr(line, kUsage.size()) == kUsage) return line;
        const size_t end = error_output.find('\n', line);
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    return std::string_view::npos;
}

std::string hide_url_credentials(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    size_t copied = 0;
    size_t search = 0;
    while (true) {
        const size_t separator = text.find("://", search);
        if (separator == std::string_view::npos) break;
        const size_t authority = separator + 3;
        search = authority;
        if (separator == 0 || !is_scheme_char(text[separator - 1])) continue;
        size_t end = authority;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        // A password may hold an unescaped "@": the host begins after the last one.
        size_t at_sign = text.substr(authority, end - authority).rfind('@');
        if (text.substr(authority, end - authority).find(':') != std::string_view::npos) {
            // "user:password": the password may hold "/", "?" and "#" too, so everything up to
            // the last "@" before a blank is hidden.
            end = authority;
            while (end < text.size() && !is_blank(text[end])) ++end;
            at_sign = text.substr(authority, end - authority).rfind('@');
        }
        if (at_sign == std::string_view::npos || at_sign == 0) continue;
        shown.append(text.substr(copied, authority - copied));
        shown.append("***");
        copied = authority + at_sign;
        search = end;
    }
    shown.append(text.substr(copied));
    return shown;
}

std::vector<std::pair<std::string, std::string>> plain_diff_environment(
    const std::optional<std::string>& config_count,
    const std::optional<std::string>& config_parameters) {
    std::vector<std::pair<std::string, std::string>> variables;
    // An unreadable count makes git itself refuse to run; it is left for git to say so.
    const std::optional<unsigned long> count =
        config_count ? decimal_count(*config_count) : std::optional<unsigned long>(0);
    if (count) {
        unsigned long index = *count;
        for (const auto& [key, value] : kPlainDiffSettings) {
            const std::string number = std::to_string(index++);
            variables.emplace_back("GIT_CONFIG_KEY_" + number, std::string(key));
            variables.emplace_back("GIT_CONFIG_VALUE_" + number, std::string(value));
        }
        variables.emplace_back("GIT_CONFIG_COUNT", std::to_string(index));
    }
    if (config_parameters && !config_parameters->empty()) {
        // Read after the counted settings: a `git -c` setting there would win over them.
        std::string parameters = *config_parameters;
        for (const auto& [key, value] : kPlainDiffSettings) {
            parameters += " '";
            parameters += key;
            parameters += "'='";
            parameters += value;
            parameters += "'";
        }
        variables.emplace_back("GIT_CONFIG_PARAMETERS", std::move(parameters));
    }
    return variables;
}

}  // namespace vcs
