#include "boundary/sent_text.hpp"

#include "base/python_text.hpp"

#include <cstddef>

namespace boundary {

std::string escaped_text(std::string_view bytes) {
    return python_text::decode_utf8_escaping(bytes);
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

}  // namespace boundary
