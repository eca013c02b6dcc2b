#include "base/terminal_text.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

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

// "<U+" and the code point's upper-case hex digits (four at least, as Unicode writes them) and ">".
void append_code_point_name(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append("<U+");
    int shift = 12;
    while (shift < 20 && (c >> (shift + 4)) != 0) shift += 4;
    for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    out.push_back('>');
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Unicode category Cf, generated at build time from the unicodedata of the interpreter the
// modules are built for.
constexpr CodePointRange kFormatCharacters[] = {
#include "base/format_characters.inc"
};

bool is_format_character(char32_t c) {
    const auto* after = std::upper_bound(
        std::begin(kFormatCharacters), std::end(kFormatCharacters), c,
        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(kFormatCharacters) && c <= (after - 1)->last;
}

constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;
// A flag names its region in two to seven tags (the "gbeng" of England, the "gbsct" of Scotland);
// a longer run is text written in tags, which shows nothing.
constexpr std::size_t kFewestFlagTags = 2;
constexpr std::size_t kMostFlagTags = 7;

// The tags a flag's region is written in: the digits and the lower-case letters.
bool is_flag_tag(char32_t c) {
    return (c >= 0xE0030 && c <= 0xE0039) || (c >= 0xE0061 && c <= 0xE007A);
}

// A character that shows nothing (or nothing of what it does) and yet changes what the terminal
// shows around it: every format character (bidirectional controls, zero-width and invisible
// operators, the soft hyphen, tags, ...), the combining grapheme joiner, the Hangul fillers
// that render as blank letters, and the line and paragraph separators. The joiners U+200C and
// U+200D are not: emoji sequences and several scripts need them.
bool is_hidden_format_character(char32_t c) {
    if (c == 0x200C || c == 0x200D) return false;
    return is_format_character(c) || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x3164 ||
           c == 0xFFA0 || c == 0x2028 || c == 0x2029;
}

// The well-formed character at `at` (its length and value); a length of 0 when none begins there.
struct Character {
    std::size_t length;
    char32_t value;
};

Character character_at(std::string_view text, std::size_t at) {
    const std::size_t length = python_text::well_formed_length(text, at);
    if (length == 0) return {0, 0};
    return {length, code_point(text.substr(at, length))};
}

// The length of the emoji tag sequence of a flag that begins at `at` (U+1F3F4, two to seven tags
// of digits and lower-case letters U+E0030..U+E0039 and U+E0061..U+E007A, then the cancel tag
// U+E007F, as the flags of England, Scotland and Wales are written); 0 when none begins there.
// Its tags are part of the flag and print as they are; every other tag hides text and is shown.
std::size_t flag_sequence_length(std::string_view text, std::size_t at) {
    Character c = character_at(text, at);
    if (c.value != kBlackFlag) return 0;
    std::size_t end = at + c.length;
    std::size_t tags = 0;
    while (end < text.size() && tags <= kMostFlagTags) {
        c = character_at(text, end);
        if (c.length == 0) return 0;
        end += c.length;
        if (c.value == kCancelTag) return tags >= kFewestFlagTags ? end - at : 0;
        if (!is_flag_tag(c.value)) return 0;
        ++tags;
    }
    return 0;
}

// How many bytes from `at`, where the well-formed character `c` begins, print and stay in names
// as they are: the whole of a flag's tag sequence, or the one character; 0 when the character is
// a hidden format character. One rule for what is shown and for what becomes a file name.
std::size_t visible_length(std::string_view text, std::size_t at, Character c) {
    if (c.value == kBlackFlag) {
        if (const std::size_t flag = flag_sequence_length(text, at)) return flag;
    }
    return is_hidden_format_character(c.value) ? 0 : c.length;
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
        } else if (const Character character = character_at(text, i); character.length == 0) {
            // A stray byte stands alone: a lead byte never takes the next bytes with it unless
            // they are its own continuation bytes, so an escape after it is still seen.
            shown.push_back(static_cast<char>(c));
            ++i;
        } else if (is_c1(character.value)) {
            shown.append("M-^");
            shown.push_back(static_cast<char>(character.value - 0x40));
            i += character.length;
        } else if (const std::size_t visible = visible_length(text, i, character); visible == 0) {
            append_code_point_name(shown, character.value);
            i += character.length;
        } else {
            shown.append(text.substr(i, visible));
            i += visible;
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
        const Character character = character_at(text, i);
        if (character.length == 0) {
            kept.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t visible = is_c1(character.value) ? 0 : visible_length(text, i, character);
        if (visible > 0) kept.append(text.substr(i, visible));
        i += visible > 0 ? visible : character.length;
    }
    return kept;
}

}  // namespace base
