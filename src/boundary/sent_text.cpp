/*
 * Turns byte strings into printable text and back. escaped_name keeps printable ASCII and
 * well-formed UTF-8, and writes tabs, line breaks, other control bytes, stray bytes, C1 controls
 * and the two Unicode separators as backslash escapes with lowercase hex. unescaped_bytes reads
 * such escapes back and accepts its result only when escaping it again gives the same text.
 * escaped_text hands its bytes to the decoder of base/python_text.
 */
#include "boundary/sent_text.hpp"

#include "base/python_text.hpp"

#include <cstddef>

namespace boundary {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_escape(std::string& out, char prefix, unsigned char value, int digits) {
    out.push_back('\\');
    out.push_back(prefix);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(kHex[(value >> shift) & 0xF]);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the two hex digits at `at`, or -1.
int hex_pair_at(std::string_view text, std::size_t at) {
    // Both digits must lie inside the text, so a pair starting at the last character gives -1.
    if (at + 1 >= text.size()) return -1;
    const int high = hex_value(text[at]);
    const int low = hex_value(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// U+2028 and U+2029 in UTF-8.
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

bool is_line_or_paragraph_separator(std::string_view character) {
    return character == kLineSeparator || character == kParagraphSeparator;
}

// The value of the four hex digits at `at`, or -1.
int hex_quad_at(std::string_view text, std::size_t at) {
    const int high = hex_pair_at(text, at);
    // The second pair is read only when the first is valid; "2028" gives 0x20 * 256 + 0x28 =
    // 0x2028.
    const int low = high < 0 ? -1 : hex_pair_at(text, at + 2);
    return low < 0 ? -1 : high * 256 + low;
}

}  // namespace

std::string escaped_text(std::string_view bytes) {
    return python_text::decode_utf8_escaping(bytes);
}

std::string escaped_name(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Printable ASCII, the backslash included, is kept as it is.
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            text.push_back('\\');
            text.push_back(c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
            ++i;
        } else if (c < 0x80) {
            // The other ASCII controls, 0x7F among them, become "\x" and two digits, 0x1B as
            // "\x1b".
            append_hex_escape(text, 'x', c, 2);
            ++i;
        } else if (const std::size_t length = python_text::well_formed_length(bytes, i);
                   length == 0) {
            // A byte that starts no well-formed UTF-8 sequence is escaped alone, and reading
            // resumes at the next byte.
            append_hex_escape(text, 'x', c, 2);
            ++i;
        } else if (c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            append_hex_escape(text, 'u', static_cast<unsigned char>(bytes[i + 1]), 4);
            i += 2;
        } else if (is_line_or_paragraph_separator(bytes.substr(i, length))) {
            // Read as a line break by many a reader, as a line feed is.
            text.append(bytes.substr(i, length) == kLineSeparator ? "\\u2028" : "\\u2029");
            i += length;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

std::optional<std::string> unescaped_bytes(std::string_view text) {
    std::string bytes;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        // `kind` is the letter after a backslash, or NUL where no escape starts here, a lone
        // trailing backslash included.
        const char kind = text[i] == '\\' && i + 1 < text.size() ? text[i + 1] : '\0';
        if (kind == 't' || kind == 'n' || kind == 'r') {
            bytes.push_back(kind == 't' ? '\t' : kind == 'n' ? '\n' : '\r');
            escaped = true;
            i += 2;
            continue;
        }
        // Only the values escaped_name writes as "\x" are taken; "\x41" stays four literal
        // characters.
        if (const int value = kind == 'x' ? hex_pair_at(text, i + 2) : -1;
            value >= 0x80 || (value >= 0 && value < 0x20) || value == 0x7F) {
            bytes.push_back(static_cast<char>(value));
            escaped = true;
            i += 4;
            continue;
        }
        if (const int value = kind == 'u' ? hex_quad_at(text, i + 2) : -1;
            (value >= 0x80 && value <= 0x9F) || value == 0x2028 || value == 0x2029) {
            python_text::append_utf8(bytes, static_cast<char32_t>(value));
            escaped = true;
            i += 6;
            continue;
        }
        bytes.push_back(text[i++]);
    }
    // A text with no escape names no bytes to recover, so the result is empty.
    if (!escaped) return std::nullopt;
    // Only what the escaping writes leads back: an escape of bytes that form valid UTF-8
    // together ("\xc3\xa9") names no stray byte.
    std::string written = escaped_name(bytes);
    // The lengths must match before the character-by-character comparison.
    if (written.size() != text.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char a = written[i];
        const char b = text[i];
        // Uppercase hex digits in the text are accepted where the escaping writes lowercase ones,
        // so "\x1B" reads as 0x1B.
        if (a != b && !(a >= 'a' && a <= 'f' && b == a - 'a' + 'A')) return std::nullopt;
    }
    return bytes;
}

}  // namespace boundary
