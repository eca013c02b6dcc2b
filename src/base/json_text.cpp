/*
 * Appends JSON pieces to a caller's string. append_string walks fixed-width code units, copying
 * runs of plain ASCII in one piece, escaping what JSON must escape and re-encoding everything else
 * as UTF-8. append_utf8_string checks its text first, then copies it with only the needed escapes.
 * On failure neither leaves part of a text behind.
 */
#include "base/json_text.hpp"

#include <charconv>

#include "base/python_text.hpp"

namespace json_text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of a character below U+0080 that JSON may not hold as itself, or nothing.
bool append_escape(std::string& out, std::uint32_t c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\b':
            out += "\\b";
            return true;
        case '\f':
            out += "\\f";
            return true;
        default:
            break;
    }
    if (c >= 0x20) return false;
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
    return true;
}

// Expects U+0080 or above, since ASCII never reaches it. For 0xE9: 0xC0|(0xE9>>6) gives 0xC3, then
// 0x80|(0xE9&0x3F) gives 0xA9. U+20AC gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

bool needs_escape(std::uint32_t c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

template <typename Unit>
bool append_string(std::string& out, const Unit* units, std::size_t length) {
    // Kept so that a lone surrogate found midway can cut `out` back to its state on entry.
    const std::size_t start = out.size();
    // One byte per unit plus both quotation marks; wider characters may grow it further.
    out.reserve(start + length + 2);
    out += '"';
    std::size_t i = 0;
    while (i < length) {
        // Runs of plain ASCII go over in one piece.
        std::size_t run = i;
        while (run < length && units[run] < 0x80 && !needs_escape(units[run])) ++run;
        if (run > i) {
            if constexpr (sizeof(Unit) == 1) {
                out.append(reinterpret_cast<const char*>(units + i), run - i);
            } else {
                for (std::size_t k = i; k < run; ++k) out += static_cast<char>(units[k]);
            }
            i = run;
            continue;
        }
        // Reached only with an empty run, so this unit is either ASCII that needs an escape or at
        // or above U+0080.
        const std::uint32_t c = units[i++];
        if (c < 0x80) {
            append_escape(out, c);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Each unit is a whole character, so a unit in U+D800..U+DFFF is a lone surrogate;
            // everything appended so far is dropped.
            out.resize(start);
            return false;
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return true;
}

template bool append_string(std::string&, const std::uint8_t*, std::size_t);
template bool append_string(std::string&, const std::uint16_t*, std::size_t);
template bool append_string(std::string&, const std::uint32_t*, std::size_t);

bool append_utf8_string(std::string& out, std::string_view text) {
    // Checked before anything is appended, so a failure leaves `out` untouched.
    if (!python_text::is_well_formed_utf8(text)) return false;
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Everything but the characters below U+0080 that need an escape goes over as it is.
        std::size_t run = i;
        while (run < text.size() && !needs_escape(static_cast<unsigned char>(text[run]))) ++run;
        // Every byte of a multi-byte sequence is 0x80 or above and never needs an escape, so whole
        // sequences travel inside the runs.
        out.append(text.data() + i, run - i);
        // Otherwise text[run] is an ASCII character that needs an escape.
        if (run == text.size()) break;
        append_escape(out, static_cast<unsigned char>(text[run]));
        i = run + 1;
    }
    out += '"';
    return true;
}

void append_integer(std::string& out, long long value) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // 24 characters hold every 64-bit integer
    out.append(digits, end);
}

void append_line_break(std::string& out, std::size_t level, std::size_t width) {
    out += '\n';
    // Level 2 at width 4 gives a line feed and eight spaces.
    out.append(level * width, ' ');
}

}  // namespace json_text
