#include "base/terminal_text.hpp"

#include <cstddef>

namespace base {

namespace {

// The length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// C1 control characters are U+0080..U+009F, encoded as C2 80..C2 9F.
bool is_c1_at(std::string_view text, std::size_t i) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC2 &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool is_c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7F; }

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
        } else if (is_c1_at(text, i)) {
            shown.append("M-^");
            shown.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 1]) - 0x40));
            i += 2;
        } else {
            std::size_t length = sequence_length(c);
            shown.append(text.substr(i, length));
            i += length;
        }
    }
    return shown;
}

std::string without_control_characters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (is_c0_or_del(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (is_c1_at(text, i)) {
            i += 2;
        } else {
            kept.push_back(text[i++]);
        }
    }
    return kept;
}

}  // namespace base
