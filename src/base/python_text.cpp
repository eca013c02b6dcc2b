/*
 * Decodes raw bytes the way Python's UTF-8 decoders and str methods treat them, working directly
 * on UTF-8 bytes without building a wide-character string. sequence_at is the shared validator: it
 * checks one sequence against the exact byte ranges of well-formed UTF-8, and the lossy decoders
 * differ only in what they do with the offset it reports on failure. The white-space, line and
 * length helpers match characters by their byte patterns. Most results are views into the caller's
 * text (or into the storage passed to decode_utf8_ignoring) and stay valid only as long as it
 * does.
 */
#include "base/python_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace python_text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A well-formed UTF-8 sequence at some offset: its length, or 0 with the offset of the byte
// that makes it ill-formed (the data size when the data ends inside the sequence).
struct Sequence {
    // Byte count of the sequence, 1 to 4, or 0 when it is ill-formed.
    std::size_t length;
    // Read only when length is 0; for a lead byte that can start no sequence it is the lead's own
    // offset.
    std::size_t bad;
};

// Requires i < raw.size(). The lead byte fixes the number of continuation bytes and narrows the
// range of the first one, which rules out overlong forms (E0, F0), surrogates (ED) and values
// above U+10FFFF (F4); leads C0, C1, F5 to FF and stray continuation bytes fail at once. Example:
// "\xE0\x80" fails with bad = i + 1, because 0x80 is below 0xA0.
Sequence sequence_at(std::string_view raw, std::size_t i) {
    auto lead = static_cast<unsigned char>(raw[i]);
    if (lead < 0x80) return {1, 0};
    std::size_t continuation = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead == 0xE0) {
        continuation = 2, low = 0xA0;
    } else if (lead == 0xED) {
        continuation = 2, high = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuation = 2;
    } else if (lead == 0xF0) {
        continuation = 3, low = 0x90;
    } else if (lead == 0xF4) {
        continuation = 3, high = 0x8F;  // nothing above U+10FFFF
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation = 3;
    } else {
        return {0, i};
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
        // Example: "\xE2\x82" at i = 0 reaches k = 2 with size 2 and returns {0, 2}, so callers
        // can tell truncation from a bad byte.
        if (i + k >= raw.size()) return {0, raw.size()};
        auto byte = static_cast<unsigned char>(raw[i + k]);
        if (byte < low || byte > high) return {0, i + k};
        // Only the first continuation byte has a narrowed range; later ones take the general
        // 0x80..0xBF.
        low = 0x80, high = 0xBF;
    }
    return {continuation + 1, 0};
}

// "\r" is excluded so that the fast ASCII run in decode_utf8_ignoring stops at it and converts it.
bool is_plain_ascii(char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }

// Well-formed UTF-8 without "\r": what decoding leaves unchanged. Plain ASCII is checked eight
// bytes at a time.
bool is_clean_text(std::string_view raw) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kCarriageReturns = kOnes * '\r';
    std::size_t i = 0;
    while (i < raw.size()) {
        // With fewer than eight bytes left, or a flagged word, only the byte at i is checked by
        // the slow path, and the fast path is retried from the next position.
        if (i + 8 <= raw.size()) {
            std::uint64_t word;
            std::memcpy(&word, raw.data() + i, sizeof word);
            std::uint64_t cr = word ^ kCarriageReturns;  // a zero byte where "\r" was
            // (cr - kOnes) & ~cr sets a byte's high bit where cr has a zero byte, that is where
            // word held "\r"; OR-ing word adds every byte at or above 0x80. Borrows can flag extra
            // bytes only next to a real zero byte, which sends the word to the slow path anyway,
            // so no "\r" or non-ASCII byte is ever skipped.
            if (((word | ((cr - kOnes) & ~cr)) & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        auto byte = static_cast<unsigned char>(raw[i]);
        if (byte == '\r') return false;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        Sequence sequence = sequence_at(raw, i);
        if (sequence.length == 0) return false;
        i += sequence.length;
    }
    return true;
}

// The length of the white-space character at the start (or the end) of `text`, or 0.
std::size_t leading_space(std::string_view t) {
    if (t.empty()) return 0;
    auto b = static_cast<unsigned char>(t[0]);
    if ((b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20)) return 1;
    if (b == 0xC2 && t.size() >= 2) {
        auto c = static_cast<unsigned char>(t[1]);
        return c == 0x85 || c == 0xA0 ? 2 : 0;
    }
    if (t.size() < 3 || b < 0xE1 || b > 0xE3) return 0;
    auto c1 = static_cast<unsigned char>(t[1]);
    auto c2 = static_cast<unsigned char>(t[2]);
    bool space = (b == 0xE1 && c1 == 0x9A && c2 == 0x80) ||  // U+1680
                 (b == 0xE2 && c1 == 0x80 &&
                  (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) ||  // U+2000..
                 (b == 0xE2 && c1 == 0x81 && c2 == 0x9F) ||                   // U+205F
                 (b == 0xE3 && c1 == 0x80 && c2 == 0x80);                     // U+3000
    return space ? 3 : 0;
}

// The shortest match wins. Example: for text ending "\xC2\xA0", the one-byte suffix 0xA0 matches
// nothing, and the two-byte suffix returns 2.
std::size_t trailing_space(std::string_view t) {
    // UTF-8 synchronises on lead bytes, so the last one, two or three bytes are a whole
    // character exactly when they begin with a lead byte.
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (t.size() < length) break;
        if (leading_space(t.substr(t.size() - length)) == length) return length;
    }
    return 0;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `at` in well-formed UTF-8, and its length; an ill-formed byte
// reads as itself, one byte long, and is never white space.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at) {
    // Decodes by the lead's bit pattern alone, without sequence_at's range checks, so overlong
    // forms and surrogates still yield a value. 0xFFFFFFFF marks a stray continuation byte, a
    // truncated sequence or a missing continuation byte.
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFFFFFF, 1};
    // 0x7F >> length keeps the payload bits of the lead. Example: "\xC3\xA9" gives 0xC3 & 0x1F =
    // 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(next)) return {0xFFFFFFFF, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// The code points Python's str.splitlines splits at.
bool is_line_boundary(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Returns raw itself when decoding would change nothing; otherwise it overwrites storage and
// returns a view of it. Ill-formed bytes are dropped, and "\r" and "\r\n" become "\n". Example:
// "a\r\xFF\nb" gives "a\n", drops 0xFF, then skips the "\n" because after_cr is still set, giving
// "a\nb".
std::string_view decode_utf8_ignoring(std::string_view raw, std::string& storage) {
    if (is_clean_text(raw)) return raw;
    std::string& out = storage;
    out.clear();
    out.reserve(raw.size());
    bool after_cr = false;  // a "\n" right after a "\r" (invalid bytes between them dropped) is no
                            // line end of its own
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t run = i;
        while (run < raw.size() && is_plain_ascii(raw[run])) ++run;
        if (run > i) {
            // A "\n" that completes a "\r\n" pair is skipped, even when dropped bytes stood
            // between the two.
            std::size_t start = after_cr && raw[i] == '\n' ? i + 1 : i;
            out.append(raw.data() + start, run - start);
            after_cr = false;
            i = run;
            continue;
        }
        if (raw[i] == '\r') {
            out.push_back('\n');
            after_cr = true;
            ++i;
            continue;
        }
        Sequence sequence = sequence_at(raw, i);
        if (sequence.length == 0) {
            ++i;  // each byte of an ill-formed sequence is dropped on its own
            continue;
        }
        out.append(raw.data() + i, sequence.length);
        after_cr = false;
        i += sequence.length;
    }
    return out;
}

// Yields the complete lines that a strict UTF-8 read with universal newlines delivers before its
// decode error. When an ill-formed sequence is found, only bytes before both the failing chunk and
// that sequence's start are used, and a final line without a line end is kept only for valid
// input.
std::vector<std::string> strict_text_lines(std::string_view raw) {
    constexpr std::size_t kChunk = 8192;  // TextIOWrapper's chunk size
    std::size_t usable = raw.size();
    bool complete = true;
    for (std::size_t i = 0; i < raw.size();) {
        Sequence sequence = sequence_at(raw, i);
        if (sequence.length != 0) {
            i += sequence.length;
            continue;
        }
        // The decoder raises for the chunk that holds the offending byte (or for the final
        // flush when the data ends inside a sequence); a sequence begun in the chunk before
        // was held back and is lost as well.
        std::size_t failing_chunk =
            sequence.bad >= raw.size() ? raw.size() : sequence.bad / kChunk * kChunk;
        // Example: a sequence starting at 9999 and broken at 10000 gives failing_chunk = 8192 and
        // usable = 8192. If instead the data ends inside that sequence, failing_chunk is the size
        // and usable = 9999.
        usable = std::min(failing_chunk, i);
        complete = false;
        break;
    }
    std::string text = normalize_line_ends(raw.substr(0, usable));
    // normalize_line_ends turned the trailing "\r" into "\n"; removing it leaves the partial line
    // unterminated, so the loop below does not emit it.
    if (!complete && usable > 0 && raw[usable - 1] == '\r') {
        text.pop_back();  // a "\r" at the end waits for a possible "\n" that never comes
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.emplace_back(text, start, end - start);
    }
    // A last line without its line end is seen only when the whole file was decoded.
    if (complete && start < text.size()) lines.emplace_back(text, start);
    return lines;
}

// Counts every byte that is not a continuation byte, so a stray lead byte in ill-formed text
// counts as one character.
std::size_t length(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return !is_continuation(static_cast<unsigned char>(byte));
    }));
}

// Stops at the lead byte of character number count (counting from 0), so the last kept character
// keeps its continuation bytes. Example: head("é!", 1) stops at "!" and returns the two bytes of
// "é". A count at or above the length returns the whole text.
std::string_view head(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if (!is_continuation(static_cast<unsigned char>(text[end])) && seen++ == count) break;
    }
    return text.substr(0, end);
}

// Walks back until count lead bytes are passed, so the first kept character is whole.
std::string_view tail(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count;) {
        --start;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) ++seen;
    }
    return text.substr(start);
}

std::string_view strip(std::string_view text) {
    while (std::size_t length = leading_space(text)) text.remove_prefix(length);
    return rstrip(text);
}

std::string_view rstrip(std::string_view text) {
    while (std::size_t length = trailing_space(text)) text.remove_suffix(length);
    return text;
}

// Stepping one byte at a time never splits a character: every byte leading_space accepts is ASCII
// or a lead byte, never a continuation byte.
std::string_view first_word(std::string_view text) {
    while (std::size_t length = leading_space(text)) text.remove_prefix(length);
    std::size_t end = 0;
    while (end < text.size() && leading_space(text.substr(end)) == 0) ++end;
    return text.substr(0, end);
}

// Follows int()'s decimal rules: surrounding white space, one sign, and single underscores only
// between digits. Examples: "1_000" gives 1000, while "1__0", "_1", "1_" and "+-1" give nothing.
// Magnitudes beyond the long long range saturate at its maximum, so a large negative number gives
// minus that maximum.
std::optional<long long> parse_int(std::string_view text) {
    text = strip(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr long long kLimit = std::numeric_limits<long long>::max();
    long long magnitude = 0;
    bool after_digit = false;
    for (const char c : text) {
        if (c == '_' && after_digit) {
            after_digit = false;  // one underscore, and a digit must follow it
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        after_digit = true;
        const int digit = c - '0';
        // magnitude > (kLimit - digit) / 10 holds exactly when magnitude * 10 + digit would exceed
        // kLimit. Once saturated, the test stays true for every later digit.
        magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    if (!after_digit) return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// Requires at < raw.size(); gives 0 when no well-formed sequence starts there.
std::size_t well_formed_length(std::string_view raw, std::size_t at) {
    return sequence_at(raw, at).length;
}

bool is_well_formed_utf8(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size();) {
        Sequence sequence = sequence_at(raw, i);
        if (sequence.length == 0) return false;
        i += sequence.length;
    }
    return true;
}

// Example: "a\r\r\nb" becomes "a\n\nb", because the lone "\r" and the "\r\n" pair each give one
// "\n".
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

// Only "\r\n" pairs collapse, and a lone "\r" is kept. The text is compacted in place, writing
// from the first "\r". Example: "a\r\nb\rc" becomes "a\nb\rc".
std::string crlf_to_lf(std::string text) {
    std::size_t kept = text.find('\r');
    if (kept == std::string::npos) return text;
    for (std::size_t i = kept; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return text;
}

// Only A to Z change; non-ASCII bytes pass through untouched.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// n separators give n + 1 pieces, so empty text gives one empty piece, as str.split with a
// separator does.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t end = text.find(separator); end != std::string_view::npos;
         end = text.find(separator, start)) {
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Behaves like splitlines without keepends: no empty piece follows a final boundary. Ill-formed
// bytes decode to 0xFFFFFFFF, which is no boundary, so they stay inside lines. Example: "a\r\nb\n"
// gives "a" and "b".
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

std::string decode_utf8_replacing(std::string_view raw) {
    std::string decoded;
    decoded.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        if (static_cast<unsigned char>(raw[i]) < 0x80) {
            decoded.push_back(raw[i++]);
            continue;
        }
        Sequence sequence = sequence_at(raw, i);
        if (sequence.length != 0) {
            decoded.append(raw.substr(i, sequence.length));
            i += sequence.length;
            continue;
        }
        // The bytes up to the one that breaks the sequence are one maximal ill-formed subpart.
        decoded.append(kReplacement);
        // bad > i means a valid lead broke later, so scanning resumes at the breaking byte, which
        // is examined afresh; bad == i means the lead itself was bad. Example: "\xE2\x82A" gives
        // one U+FFFD, then "A".
        i = sequence.bad > i ? sequence.bad : i + 1;
    }
    return decoded;
}

// Example: "\xE2\x82A" gives "\xe2\x82A" as text: 0xE2 fails as a sequence and 0x82 fails as a
// lead, so each is escaped in lower-case hex.
std::string decode_utf8_escaping(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        Sequence sequence = sequence_at(raw, i);
        if (sequence.length != 0) {
            decoded.append(raw.substr(i, sequence.length));
            i += sequence.length;
            continue;
        }
        // Each byte of the ill-formed part is escaped on its own.
        const auto byte = static_cast<unsigned char>(raw[i++]);
        decoded.append("\\x");
        decoded.push_back(kHex[byte >> 4]);
        decoded.push_back(kHex[byte & 0xF]);
    }
    return decoded;
}

namespace {

// Well-formed UTF-8 with encoded surrogates allowed: no overlong form, nothing above U+10FFFF.
bool is_valid_code_point(char32_t value, std::size_t length) {
    // kLowest[length] is the smallest value that needs that many bytes, which rejects overlong
    // forms; surrogates are not checked.
    constexpr char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    return value != 0xFFFFFFFF && value >= kLowest[length] && value <= 0x10FFFF;
}

template <typename Unit>
void append_units(std::string_view text, std::size_t length, std::string& units) {
    std::size_t at = units.size();
    units.resize(at + length * sizeof(Unit));
    for (std::size_t i = 0; i < text.size();) {
        auto [value, size] = code_point_at(text, i);
        Unit unit = static_cast<Unit>(value);
        std::memcpy(units.data() + at, &unit, sizeof unit);
        at += sizeof unit;
        i += size;
    }
}

}  // namespace

// The first pass measures length and widest code point and returns nothing before writing, so
// units is unchanged on failure. Pure ASCII is appended as is, since one-byte units equal its
// bytes; otherwise the width comes from compact.unit_size().
std::optional<CompactText> append_compact(std::string_view text, std::string& units) {
    CompactText compact;
    bool ascii = true;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            compact.max_char = std::max<std::uint32_t>(compact.max_char, lead);
            ++compact.length, ++i;
            continue;
        }
        auto [value, size] = code_point_at(text, i);
        if (!is_valid_code_point(value, size)) return std::nullopt;
        compact.max_char = std::max<std::uint32_t>(compact.max_char, value);
        ascii = false;
        ++compact.length, i += size;
    }
    if (ascii) {
        units.append(text);
    } else if (compact.unit_size() == 1) {
        append_units<std::uint8_t>(text, compact.length, units);
    } else if (compact.unit_size() == 2) {
        append_units<std::uint16_t>(text, compact.length, units);
    } else {
        append_units<std::uint32_t>(text, compact.length, units);
    }
    return compact;
}

// No range check: a surrogate is encoded as is, and c must not exceed U+10FFFF. Example: U+00E9
// gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace python_text
