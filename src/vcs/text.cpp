#include "vcs/text.hpp"

#include <cstdint>

namespace vcs::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `at` in well-formed UTF-8, and its length; an ill-formed byte
// reads as itself, one byte long, and is never white space.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFFFFFF, 1};
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(next)) return {0xFFFFFFFF, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// `str.isspace()` for one code point.
bool is_python_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_line_boundary(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The range that the byte after `lead`'s first one must lie in (Unicode Table 3-7); later
// continuation bytes always lie in 80..BF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
    }
}

size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // a continuation byte, C0, C1 or F5..FF can start nothing
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
           c == '\v' || c == '\f';
}

}  // namespace

std::string_view strip(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [c, length] = code_point_at(text, begin);
        if (!is_python_space(c)) break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        auto [c, length] = code_point_at(text, start);
        if (start + length != end) {
            // Not one well-formed code point: the last byte stands alone, and is no space.
            break;
        }
        if (!is_python_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string decode_utf8_replacing(std::string_view raw) {
    std::string decoded;
    decoded.reserve(raw.size());
    size_t at = 0;
    while (at < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[at]);
        const size_t length = sequence_length(lead);
        if (length == 1) {
            decoded.push_back(raw[at++]);
            continue;
        }
        if (length == 0) {
            decoded.append(kReplacement);
            ++at;
            continue;
        }
        // Take continuation bytes while they can still complete the sequence; a sequence cut
        // short is one maximal ill-formed subpart and becomes one replacement character.
        size_t taken = 1;
        auto [low, high] = second_byte_range(lead);
        while (taken < length && at + taken < raw.size()) {
            const auto next = static_cast<unsigned char>(raw[at + taken]);
            if (next < low || next > high) break;
            ++taken;
            low = 0x80;
            high = 0xBF;
        }
        if (taken == length) {
            decoded.append(raw.substr(at, length));
        } else {
            decoded.append(kReplacement);
        }
        at += taken;
    }
    return decoded;
}

std::string normalize_line_ends(std::string_view text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            normalized.push_back(text[i]);
        } else {
            normalized.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return normalized;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t line_start = 0;
    size_t at = 0;
    while (at < text.size()) {
        auto [c, length] = code_point_at(text, at);
        if (!is_line_boundary(c)) {
            at += length;
            continue;
        }
        lines.push_back(text.substr(line_start, at - line_start));
        at += length;
        if (c == '\r' && at < text.size() && text[at] == '\n') ++at;
        line_start = at;
    }
    if (line_start < text.size()) lines.push_back(text.substr(line_start));
    return lines;
}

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
        const size_t at_sign = text.substr(authority, end - authority).rfind('@');
        if (at_sign == std::string_view::npos || at_sign == 0) continue;
        shown.append(text.substr(copied, authority - copied));
        shown.append("***");
        copied = authority + at_sign;
        search = end;
    }
    shown.append(text.substr(copied));
    return shown;
}

}  // namespace vcs::text
