#include "vcs/git_text.hpp"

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

}  // namespace vcs
