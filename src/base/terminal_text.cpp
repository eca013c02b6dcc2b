#include "base/terminal_text.hpp"

#include <cstddef>

#include "base/python_text.hpp"

namespace base {

namespace {

bool is_c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_c1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// The code point of the well-formed sequence `sequence` (1 to 4 bytes).
char32_t code_point(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return lead;
    char32_t value = lead & (0x7F >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k) {
        value = (value << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    }
    return value;
}

void append_code_point_name(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append("<U+");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    out.push_back('>');
}

bool is_hidden_format_character(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t') {
            shown.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;  // a Windows line end is a line end
        } else if (is_c0_or_del(c)) {
            shown.push_back('^');
            shown.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
            ++i;
        } else if (c < 0x80) {
            shown.push_back(static_cast<char>(c));
            ++i;
        } else if (const std::size_t length = python_text::well_formed_length(text, i);
                   length == 0) {
            // A stray byte stands alone: a lead byte never takes the next bytes with it unless
            // they are its own continuation bytes, so an escape after it is still seen.
            shown.push_back(static_cast<char>(c));
            ++i;
        } else {
            const std::string_view sequence = text.substr(i, length);
            const char32_t value = code_point(sequence);
            if (is_c1(value)) {
                shown.append("M-^");
                shown.push_back(static_cast<char>(value - 0x40));
            } else if (is_hidden_format_character(value)) {
                append_code_point_name(shown, value);
            } else {
                shown.append(sequence);
            }
            i += length;
        }
    }
    return shown;
}

std::string without_hidden_characters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!is_c0_or_del(c)) kept.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t length = python_text::well_formed_length(text, i);
        if (length == 0) {
            kept.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        const char32_t value = code_point(sequence);
        if (!is_c1(value) && !is_hidden_format_character(value)) kept.append(sequence);
        i += length;
    }
    return kept;
}

}  // namespace base
