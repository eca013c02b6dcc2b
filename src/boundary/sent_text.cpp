#include "boundary/sent_text.hpp"

#include <cstddef>

namespace boundary {

namespace {

// The length of the valid UTF-8 sequence that starts at `i`, or 0 when the byte there starts
// none. The ranges are those of the Unicode standard's table of well-formed byte sequences.
std::size_t valid_sequence_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const auto in = [](unsigned char c, unsigned char low, unsigned char high) {
        return c >= low && c <= high;
    };
    const std::size_t left = text.size() - i;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    if (in(lead, 0xC2, 0xDF)) return left >= 2 && in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
        if (left < 3) return 0;
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
        if (left < 4) return 0;
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string escaped_text(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t length = valid_sequence_at(bytes, i); length > 0) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            const auto c = static_cast<unsigned char>(bytes[i++]);
            text.append("\\x");
            text.push_back(kHex[c >> 4]);
            text.push_back(kHex[c & 0xF]);
        }
    }
    return text;
}

std::optional<std::string> unescaped_bytes(std::string_view text) {
    const auto hex_value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hex_value(text[i + 2]) >= 0 && hex_value(text[i + 3]) >= 0) {
            const int value = hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]);
            if (value >= 0x80) {
                bytes.push_back(static_cast<char>(value));
                escaped = true;
                i += 4;
                continue;
            }
        }
        bytes.push_back(text[i++]);
    }
    if (!escaped) return std::nullopt;
    // Only what the escaping writes leads back: an escape of bytes that form valid UTF-8
    // together ("\xc3\xa9") names no stray byte.
    std::string written = escaped_text(bytes);
    if (written.size() != text.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char a = written[i];
        const char b = text[i];
        if (a != b && !(a >= 'a' && a <= 'f' && b == a - 'a' + 'A')) return std::nullopt;
    }
    return bytes;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = valid_sequence_at(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace boundary
