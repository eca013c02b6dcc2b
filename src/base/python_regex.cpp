/*
 * Translates Python `re` text patterns into RE2 syntax in one recursive-descent pass, refusing
 * constructs it cannot render with the same meaning. Along the way it records the number of
 * capturing groups, the literal text that opens the top-level sequence, and the byte lengths of
 * the literals around group 1. PythonRegex compiles the translation, and its Search yields
 * successive non-overlapping matches, anchoring RE2 at the next occurrence of the literal prefix
 * while that works. PythonRegexSet also tries all of its expressions in one anchored RE2::Set and
 * reports the highest-numbered one that matches at a text's start, asking them one by one when the
 * set is unavailable.
 */
#include "base/python_regex.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/python_text.hpp"

namespace base {

namespace {

// Inclusive bounds: {0x09, 0x0D} covers five code points.
struct Range {
    char32_t low;
    char32_t high;
};

// Python's Unicode white space (`str.isspace`), which `\s` matches in a text pattern.
constexpr Range kSpaceRanges[] = {
    {0x09, 0x0D},     {0x1C, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Python's `\w` in a text pattern: letters, numbers and the underscore.
constexpr std::string_view kWordClass = R"(\p{L}\p{N}_)";
// Python's `\d` in a text pattern: any Unicode decimal digit.
constexpr std::string_view kDigitClass = R"(\p{Nd})";

// The upper bound of *, + and "{m,}".
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
// Upper repeat counts above this are refused here, before RE2 sees them.
constexpr std::size_t kRe2MaxRepeat = 1000;

// RE2's braced hex form names a code point the same way inside and outside a set: 0x5D gives
// \x{5D}.
std::string hex_escape(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
    return buffer;
}

// Affix lengths are counted in bytes because match positions are byte offsets.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// A set of characters: code point ranges and Unicode classes, possibly negated.
struct CharSet {
    bool negated = false;
    std::vector<Range> ranges;
    // RE2 class names such as \p{L}, written inside the brackets before the ranges.
    std::vector<std::string_view> classes;

    // A set used where no line feed may match: a negated set also refuses it, a plain set
    // loses it.
    void exclude_line_feed() {
        if (negated) {
            ranges.push_back({U'\n', U'\n'});
            return;
        }
        // Ranges that hold U+000A are split around it: {0x09, 0x0D} becomes {0x09, 0x09} and
        // {0x0B, 0x0D}.
        std::vector<Range> kept;
        for (Range r : ranges) {
            if (r.low <= U'\n' && U'\n' <= r.high) {
                if (r.low < U'\n') kept.push_back({r.low, U'\n' - 1});
                if (r.high > U'\n') kept.push_back({U'\n' + 1, r.high});
            } else {
                kept.push_back(r);
            }
        }
        ranges = std::move(kept);
    }

    std::string re2_text() const {
        if (!negated && classes.empty() && ranges.empty()) {
            return R"([^\x00-\x{10FFFF}])";  // matches nothing, as an empty Python set would
        }
        // A negated set with the single range {0x61, 0x7A} comes out as [^\x{61}-\x{7A}].
        std::string out = negated ? "[^" : "[";
        for (std::string_view cls : classes) out += cls;
        for (Range r : ranges) {
            out += hex_escape(r.low);
            if (r.high != r.low) {
                out += '-';
                out += hex_escape(r.high);
            }
        }
        return out + "]";
    }
};

// One element of the top-level sequence, for the literal-group-literal shape.
enum class Part { literal, group1, other };

// One translated atom.
struct Atom {
    std::string text;                 // RE2 syntax
    // Summed by sequence, so an expression that can match nothing at all is caught.
    std::size_t minimum = 1;          // shortest match, in characters
    bool quantifiable = true;         // false for anchors
    // Set only by literal(); it feeds the literal prefix and the affix lengths.
    std::optional<char32_t> literal;  // set for one literal character
    int group_number = 0;             // set for a capturing group
};

// alternation calls sequence, sequence calls atom and quantifier, and a group calls alternation
// again for its inside. Each level appends its RE2 text to the string it is given and returns the
// shortest match in characters. The top level also records its parts for the prefix and affix
// analysis.
class Translator {
  public:
    Translator(std::string_view source, PythonFlags flags) : source_(source), flags_(flags) {}

    Translation run() {
        std::string out;
        std::size_t minimum = alternation(out, true);
        // Only a group consumes ")", so anything left over is a ")" with no opening group.
        if (position_ < source_.size()) fail("unbalanced parenthesis");
        // Only existence_only expressions may match the empty text; the searches below count on
        // every match being at least one character long.
        if (minimum == 0 && !flags_.existence_only) fail("the expression can match the empty text");
        Translation result;
        result.pattern = std::move(out);
        result.groups = groups_;
        result.group1_affixes = affixes();
        // Kept only when the top level has no "|", because the first branch's prefix says nothing
        // of the others.
        if (top_is_sequence_) result.literal_prefix = std::move(literal_prefix_);
        return result;
    }

  private:
    [[noreturn]] void fail(const std::string& why) const {
        throw UnsupportedExpression(std::string(source_) + ": " + why);
    }

    bool at_end() const { return position_ >= source_.size(); }
    char peek() const { return at_end() ? '\0' : source_[position_]; }
    // The at_end test stops take('\0') from succeeding on the '\0' that peek returns past the end.
    bool take(char c) {
        if (peek() != c || at_end()) return false;
        ++position_;
        return true;
    }

    // The byte count comes from the lead byte alone. For C3 A9 it is 2, and (0xC3 & 0x1F) << 6 |
    // (0xA9 & 0x3F) gives U+00E9.
    char32_t code_point() {
        auto lead = static_cast<unsigned char>(source_[position_]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (position_ + length > source_.size()) fail("invalid UTF-8");
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        for (std::size_t i = 1; i < length; ++i) {
            c = (c << 6) | (static_cast<unsigned char>(source_[position_ + i]) & 0x3F);
        }
        position_ += length;
        return c;
    }

    // Only the first top-level branch fills top_parts_, and any "|" there marks the top as no
    // plain sequence. The shortest match is the least over the branches.
    std::size_t alternation(std::string& out, bool top) {
        std::size_t minimum = sequence(out, top ? &top_parts_ : nullptr);
        while (take('|')) {
            if (top) top_is_sequence_ = false;
            out += '|';
            minimum = std::min(minimum, sequence(out, nullptr));
        }
        return minimum;
    }

    std::size_t sequence(std::string& out, std::vector<std::pair<Part, std::size_t>>* parts) {
        std::size_t minimum = 0;
        // "|" and ")" are left for alternation and group to take.
        while (!at_end() && peek() != '|' && peek() != ')') {
            Atom item;
            atom(item);
            auto [low, high, lazy, repeated] = quantifier();
            if (repeated) {
                if (!item.quantifiable) fail("nothing to repeat");
                if (high != kUnbounded && high > kRe2MaxRepeat) fail("repeat count too large");
                // A capturing group is already bracketed. Anything else is wrapped so the
                // quantifier covers the whole atom, such as a set or a multi-byte character.
                out += item.group_number != 0 ? item.text : "(?:" + item.text + ")";
                out += repeat_text(low, high);
                if (lazy) out += '?';
                // "(ab){3}" needs 2 * 3 = 6 characters; a lower bound of 0 needs none.
                item.minimum = low == 0 ? 0 : item.minimum * low;
            } else {
                out += item.text;
            }
            minimum += item.minimum;
            if (parts == nullptr) continue;
            if (!repeated && item.literal) {
                parts->push_back({Part::literal, utf8_length(*item.literal)});
                // This holds only while every earlier part was a literal, so "ab(c)d" gives the
                // prefix "ab". A repeated literal such as "a+" counts as other and ends the
                // prefix.
                if (parts->size() == literal_prefix_parts_ + 1) {
                    python_text::append_utf8(literal_prefix_, *item.literal);
                    ++literal_prefix_parts_;
                }
            } else if (!repeated && item.group_number == 1) {
                // Only an unrepeated group 1 can have its text worked out from the match bounds.
                parts->push_back({Part::group1, 0});
            } else {
                parts->push_back({Part::other, 0});
            }
        }
        return minimum;
    }

    // (2, unbounded) gives {2,}, (3, 3) gives {3} and (2, 5) gives {2,5}.
    static std::string repeat_text(std::size_t low, std::size_t high) {
        if (low == 0 && high == kUnbounded) return "*";
        if (low == 1 && high == kUnbounded) return "+";
        if (low == 0 && high == 1) return "?";
        std::string bounds = std::to_string(low);
        if (high != low) {
            bounds += ',';
            if (high != kUnbounded) bounds += std::to_string(high);
        }
        return '{' + bounds + '}';
    }

    struct Repeat {
        // The defaults mean one occurrence with no quantifier.
        std::size_t low = 1;
        std::size_t high = 1;
        bool lazy = false;
        bool repeated = false;
    };

    Repeat quantifier() {
        Repeat r;
        if (take('*')) {
            r = {0, kUnbounded, false, true};
        } else if (take('+')) {
            r = {1, kUnbounded, false, true};
        } else if (take('?')) {
            r = {0, 1, false, true};
        } else if (peek() == '{') {
            // As Python reads it: "{m}", "{m,}", "{,n}", "{m,n}" repeat; any other "{" is a
            // literal brace, left for the next atom.
            std::size_t mark = position_++;
            // "x{,3}" reads an empty low bound and a high bound of 3, so 0 to 3 times. "x{}" and
            // "x{a}" are no repeat, and the brace goes back to being a literal.
            std::string low, high;
            while (!at_end() && std::isdigit(static_cast<unsigned char>(peek())))
                low += source_[position_++];
            bool comma = take(',');
            if (comma) {
                while (!at_end() && std::isdigit(static_cast<unsigned char>(peek())))
                    high += source_[position_++];
            } else {
                high = low;
            }
            if ((low.empty() && !comma) || !take('}')) {
                position_ = mark;
                return r;
            }
            r.repeated = true;
            // An empty high bound after the comma means no upper limit.
            r.low = low.empty() ? 0 : std::stoul(low);
            r.high = high.empty() ? kUnbounded : std::stoul(high);
            if (r.high < r.low) fail("min repeat greater than max repeat");
        } else {
            return r;
        }
        r.lazy = take('?');
        // "a**" and "a+?+" fail here. A "{" is left for the next atom.
        if (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{') {
            // "{" might still be a literal; anything else is Python's "multiple repeat".
            if (peek() != '{') fail("multiple repeat");
        }
        return r;
    }

    // ASCII letters, digits, "_" and space are written as themselves, other ASCII punctuation
    // behind a backslash, and the other ASCII characters as \x{..}. Everything from U+0080 up is
    // written as its UTF-8 bytes.
    void emit_literal(std::string& out, char32_t c) {
        // In per-line mode a literal line feed could never match, so the expression is refused.
        if (c == U'\n' && flags_.per_line) fail("a line feed never occurs inside a line");
        if (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_' || c == ' ')) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x80 && std::ispunct(static_cast<int>(c))) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x80) {
            python_text::append_utf8(out, c);
        } else {
            out += hex_escape(c);
        }
    }

    // Taken by value so the line feed can be removed from this copy.
    std::string set_text(CharSet set) const {
        if (flags_.per_line) set.exclude_line_feed();
        return set.re2_text();
    }

    void atom(Atom& item) {
        item.minimum = 1;
        switch (peek()) {
            case '(':
                ++position_;
                group(item);
                return;
            case '[':
                ++position_;
                item.text = set_text(char_class());
                return;
            case '.':
                ++position_;
                // Except in dot_all mode outside per-line mode, "." matches anything but a line
                // feed.
                item.text = flags_.dot_all && !flags_.per_line ? "(?s:.)" : R"([^\n])";
                return;
            case '^':
                ++position_;
                // Line starts in multi-line or per-line mode, otherwise the start of the text.
                anchor(item, flags_.multi_line || flags_.per_line ? "(?m:^)" : "^");
                return;
            case '$':
                ++position_;
                // Without multi-line mode Python's "$" also matches before a final line feed,
                // which RE2 cannot say as an assertion. Where nothing can follow it and only
                // the existence of a match counts, taking that line feed says the same.
                if (!flags_.multi_line && !flags_.per_line) {
                    if (!flags_.existence_only || !only_group_ends_follow())
                        fail("\"$\" outside multi-line mode");
                    // "foo$" thus also matches "foo" followed by a final line feed.
                    anchor(item, R"((?:\n?\z))");
                    return;
                }
                anchor(item, "(?m:$)");
                return;
            case '*':
            case '+':
            case '?':
                // fail never returns, so no case falls through.
                fail("nothing to repeat");
            case '\\':
                ++position_;
                escape(item);
                return;
            default:
                literal(item, code_point());
                return;
        }
    }

    // True when the rest of the expression only closes groups, so nothing can match after here.
    bool only_group_ends_follow() const {
        // After "$", "a$))" passes and "a$b" does not.
        return source_.find_first_not_of(')', position_) == std::string_view::npos;
    }

    static void anchor(Atom& item, std::string_view text) {
        item.text = text;
        item.minimum = 0;
        item.quantifiable = false;
    }

    void literal(Atom& item, char32_t c) {
        item.literal = c;
        emit_literal(item.text, c);
    }

    // "(?P<name>...)" is a capturing group whose name is skipped, and "(?:...)" is a plain group;
    // every other "(?" form is refused. Groups are numbered by their opening parenthesis.
    void group(Atom& item) {
        bool capturing = true;
        if (take('?')) {
            if (take(':')) {
                capturing = false;
            } else if (take('P')) {
                if (!take('<')) fail("named back-reference");
                while (!at_end() && peek() != '>') ++position_;
                if (!take('>')) fail("unterminated group name");
            } else {
                fail("look-around, conditional, comment or inline flags");
            }
        }
        if (capturing) item.group_number = ++groups_;
        std::string inner;
        item.minimum = alternation(inner, false);
        if (!take(')')) fail("missing )");
        item.text = (capturing ? "(" : "(?:") + inner + ")";
    }

    // The character after a backslash that stands for one character, or none for a class.
    std::optional<char32_t> simple_escape(char c, bool in_class) {
        switch (c) {
            case 'a':
                return U'\a';
            case 'f':
                return U'\f';
            case 'n':
                return U'\n';
            case 'r':
                return U'\r';
            case 't':
                return U'\t';
            case 'v':
                return U'\v';
            // Outside a set, escape has already refused \b before getting here.
            case 'b':
                if (in_class) return U'\b';
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    // Exactly `count` hex digits are needed: "\x41" gives U+0041 and "\x4" fails. Values above
    // U+10FFFF, which only \U can give, are refused.
    char32_t hex_digits(std::size_t count) {
        if (position_ + count > source_.size()) fail("incomplete escape");
        std::string digits(source_.substr(position_, count));
        for (char d : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(d))) fail("incomplete escape");
        }
        position_ += count;
        unsigned long value = std::stoul(digits, nullptr, 16);
        if (value > 0x10FFFF) fail("bad escape");
        return static_cast<char32_t>(value);
    }

    // An escape that stands for one character: a control escape, \x, \u, \U, an octal escape or
    // a literal non-alphanumeric character. Classes and anchors are handled by the callers.
    char32_t character_escape(bool in_class) {
        if (at_end()) fail("bad escape (end of pattern)");
        char c = peek();
        if (auto simple = simple_escape(c, in_class)) {
            ++position_;
            return *simple;
        }
        if (c == 'x') return ++position_, hex_digits(2);
        if (c == 'u') return ++position_, hex_digits(4);
        if (c == 'U') return ++position_, hex_digits(8);
        if (c >= '0' && c <= '7') {
            // "\0", "\0NN" and three-digit octal escapes; "\1".."\99" are back-references.
            std::size_t start = position_;
            std::size_t digits = 0;
            while (digits < 3 && position_ < source_.size() && source_[position_] >= '0' &&
                   source_[position_] <= '7') {
                ++position_;
                ++digits;
            }
            // "\012" reads three digits and gives 10, and "\0" gives 0. "\12" is shorter and does
            // not start with 0, so it is a back-reference and refused. "\400" is 256, beyond 0377.
            if (source_[start] != '0' && digits < 3) {
                if (in_class) fail("bad escape");
                fail("back-reference");
            }
            unsigned long value =
                std::stoul(std::string(source_.substr(start, digits)), nullptr, 8);
            if (value > 0377) fail("octal escape out of range");
            return static_cast<char32_t>(value);
        }
        if (c >= '8' && c <= '9') fail(in_class ? "bad escape" : "back-reference");
        // Unknown ASCII letters are refused. Any other character, such as "." or a non-ASCII one,
        // stands for itself.
        if (std::isalpha(static_cast<unsigned char>(c))) fail(std::string("bad escape \\") + c);
        return code_point();
    }

    // Adds the class escape at the current position (after the backslash) to `set`, or returns
    // false when the escape is not a class.
    bool class_escape(CharSet& set, bool& negated_class) {
        // An upper-case letter negates, so "\S" on its own becomes a negated set of the
        // white-space ranges. The flag is set even when the letter is no class, and callers ignore
        // it then.
        char c = peek();
        negated_class = std::isupper(static_cast<unsigned char>(c)) != 0;
        switch (c) {
            case 'd':
            case 'D':
                set.classes.push_back(kDigitClass);
                break;
            case 'w':
            case 'W':
                set.classes.push_back(kWordClass);
                break;
            case 's':
            case 'S':
                // Written as ranges rather than RE2's \s, so the set matches Python's white space.
                for (Range r : kSpaceRanges) set.ranges.push_back(r);
                break;
            default:
                return false;
        }
        ++position_;
        return true;
    }

    void escape(Atom& item) {
        if (at_end()) fail("bad escape (end of pattern)");
        char c = peek();
        // \Z is the very end of the text, RE2's \z; per-line mode reads both as line anchors.
        if (c == 'A' || c == 'Z') {
            ++position_;
            if (flags_.per_line) {
                anchor(item, c == 'A' ? "(?m:^)" : "(?m:$)");
            } else {
                anchor(item, c == 'A' ? R"(\A)" : R"(\z)");
            }
            return;
        }
        if (c == 'b' || c == 'B') fail("Unicode word boundaries");
        CharSet set;
        bool negated = false;
        if (class_escape(set, negated)) {
            set.negated = negated;
            item.text = set_text(std::move(set));
            return;
        }
        literal(item, character_escape(false));
    }

    CharSet char_class() {
        CharSet set;
        // A "]" that comes first, after any "^", is a literal: "[]a]" holds "]" and "a".
        set.negated = take('^');
        bool first = true;
        while (true) {
            if (at_end()) fail("unterminated character set");
            if (peek() == ']' && !first) {
                ++position_;
                return set;
            }
            first = false;
            char32_t low;
            if (take('\\')) {
                bool negated = false;
                CharSet escaped;
                if (class_escape(escaped, negated)) {
                    // A negated class such as \D cannot join the set's positive list, so it is
                    // refused.
                    if (negated) fail("negated class escape inside a set");
                    set.classes.insert(set.classes.end(), escaped.classes.begin(),
                                       escaped.classes.end());
                    set.ranges.insert(set.ranges.end(), escaped.ranges.begin(),
                                      escaped.ranges.end());
                    continue;
                }
                low = character_escape(true);
            } else {
                low = code_point();
            }
            char32_t high = low;
            // A "-" makes a range only when something other than "]" follows. In "[a-]" the "-" is
            // read as a literal on the next turn.
            if (peek() == '-' && position_ + 1 < source_.size() && source_[position_ + 1] != ']') {
                ++position_;
                if (take('\\')) {
                    bool negated = false;
                    CharSet escaped;
                    // A class such as \d cannot end a range.
                    if (class_escape(escaped, negated)) fail("bad character range");
                    high = character_escape(true);
                } else {
                    high = code_point();
                }
                if (high < low) fail("bad character range");
            }
            set.ranges.push_back({low, high});
        }
    }

    // Works only for a top level made of literals and one unrepeated group 1, giving the byte
    // lengths of the literals before and after it: "ab(x+)c" gives {2, 1}. Any other part, a "|"
    // or a missing group 1 gives nothing.
    std::optional<std::pair<std::size_t, std::size_t>> affixes() const {
        if (!top_is_sequence_) return std::nullopt;
        std::size_t prefix = 0, suffix = 0;
        bool seen_group = false;
        for (auto [part, length] : top_parts_) {
            if (part == Part::other) return std::nullopt;
            if (part == Part::group1) {
                seen_group = true;
            } else {
                (seen_group ? suffix : prefix) += length;
            }
        }
        if (!seen_group) return std::nullopt;
        return std::pair{prefix, suffix};
    }

    std::string_view source_;
    PythonFlags flags_;
    std::size_t position_ = 0;
    int groups_ = 0;
    bool top_is_sequence_ = true;
    // Parts of the first top-level branch in order, each literal with its length in bytes.
    std::vector<std::pair<Part, std::size_t>> top_parts_;
    std::string literal_prefix_;  // the literal atoms that open the top-level sequence
    // How many leading parts literal_prefix_ holds; a literal extends it only when it is the very
    // next part.
    std::size_t literal_prefix_parts_ = 0;
};

}  // namespace

Translation translate_python_expression(std::string_view expression, PythonFlags flags) {
    return Translator(expression, flags).run();
}

PythonRegex::PythonRegex(std::string_view expression, PythonFlags flags)
    : translation_(translate_python_expression(expression, flags)) {
    // Logging is off because a failed compile is reported through the exception below.
    RE2::Options options;
    options.set_log_errors(false);
    re_ = std::make_unique<RE2>(translation_.pattern, options);
    if (!re_->ok()) {
        throw UnsupportedExpression(std::string(expression) + ": " + re_->error());
    }
}

PythonRegex::PythonRegex(PythonRegex&&) noexcept = default;
PythonRegex& PythonRegex::operator=(PythonRegex&&) noexcept = default;
PythonRegex::~PythonRegex() = default;

// The prefix shortcut is tried only when the expression has a literal prefix.
PythonRegex::Search::Search(const PythonRegex& regex, std::string_view text)
    : regex_(regex), text_(text), anchored_(!regex.translation_.literal_prefix.empty()) {}

// Anchored at the start but not at the end, with no groups captured.
bool PythonRegex::matches_at_start(std::string_view text) const {
    re2::StringPiece input(text.data(), text.size());
    return re_->Match(input, 0, text.size(), RE2::ANCHOR_START, nullptr, 0);
}

bool PythonRegex::Search::find(re2::StringPiece* found, int wanted) {
    // from_ set past the end marks a search that can find nothing more.
    if (from_ > text_.size()) return false;
    const Translation& translation = regex_.translation_;
    re2::StringPiece input(text_.data(), text_.size());
    bool matched = false;
    if (anchored_) {
        // Every match begins with the literal prefix, so none begins before its next
        // occurrence, and a match anchored there is the leftmost one. That spares RE2 its
        // backward pass for the start of the match. Should the anchored match fail, the plain
        // search takes over for good, which keeps the whole search linear.
        std::size_t start = text_.find(translation.literal_prefix, from_);
        if (start == std::string_view::npos) {
            from_ = text_.size() + 1;
            return false;
        }
        matched = regex_.re_->Match(input, start, text_.size(), RE2::ANCHOR_START, found, wanted);
        if (!matched) {
            anchored_ = false;
            // The anchored try failed at `start`, so no match begins there and the plain search
            // can begin one byte later.
            from_ = start + 1;
        }
    }
    if (!matched &&
        !regex_.re_->Match(input, from_, text_.size(), RE2::UNANCHORED, found, wanted)) {
        from_ = text_.size() + 1;
        return false;
    }
    // The next search starts where this match ends, so matches never overlap.
    from_ = static_cast<std::size_t>(found[0].data() - text_.data()) + found[0].size();
    return true;  // never empty: every searched expression needs at least one character
}

std::optional<RegexMatch> PythonRegex::Search::next() {
    const Translation& translation = regex_.translation_;
    re2::StringPiece found[2];
    // With the literal-group-literal shape the bounds of the whole match are enough, which RE2
    // finds with its DFA alone.
    const bool from_bounds = translation.group1_affixes.has_value() || translation.groups == 0;
    // RE2 counts the whole match as submatch 0, so 2 also asks for group 1.
    const int wanted = from_bounds ? 1 : 2;
    if (!find(found, wanted)) return std::nullopt;
    RegexMatch match;
    match.begin = static_cast<std::size_t>(found[0].data() - text_.data());
    match.end = match.begin + found[0].size();
    if (translation.group1_affixes) {
        auto [prefix, suffix] = *translation.group1_affixes;
        // Group 1 lies between the literal affixes. For "ab(x+)c" matching bytes 10 to 15, it is
        // the 2 bytes from byte 12.
        match.group1 =
            text_.substr(match.begin + prefix, match.end - match.begin - prefix - suffix);
    } else if (wanted == 2 && found[1].data() != nullptr) {
        // A null data pointer means group 1 took no part in the match, and group1 stays unset.
        match.group1 = std::string_view(found[1].data(), found[1].size());
    }
    return match;
}

std::optional<RegexMatch> PythonRegex::Search::next(std::span<std::string_view> groups) {
    // Only groups that both the span and the expression have are asked for. A span of 3 with one
    // group asks for 2 submatches, and groups[1] and groups[2] are left empty.
    const int wanted = std::min(static_cast<int>(groups.size()), regex_.translation_.groups) + 1;
    std::vector<re2::StringPiece> found(static_cast<std::size_t>(wanted));
    if (!find(found.data(), wanted)) return std::nullopt;
    RegexMatch match;
    match.begin = static_cast<std::size_t>(found[0].data() - text_.data());
    match.end = match.begin + found[0].size();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const bool taken = i + 1 < found.size() && found[i + 1].data() != nullptr;
        groups[i] =
            taken ? std::string_view(found[i + 1].data(), found[i + 1].size()) : std::string_view();
    }
    return match;
}

struct PythonRegexSet::Combined {
    RE2::Set set;
    // Every member is matched anchored at the text's start, as matches_at_start does.
    explicit Combined(const RE2::Options& options) : set(options, RE2::ANCHOR_START) {}
};

PythonRegexSet::PythonRegexSet(std::span<const std::string> expressions, PythonFlags flags) {
    each_.reserve(expressions.size());
    // Each expression is translated and compiled on its own first, so an unsupported one throws
    // here.
    for (const std::string& expression : expressions) each_.emplace_back(expression, flags);
    // With no expressions there is no combined set, and last_match_at_start finds nothing.
    if (each_.empty()) return;
    RE2::Options options;
    options.set_log_errors(false);
    auto combined = std::make_unique<Combined>(options);
    for (const PythonRegex& regex : each_) {
        // Add gives the expression's index in the order added, which is its place in each_. A
        // negative value means an error and leaves only the one-by-one path.
        if (combined->set.Add(regex.translation_.pattern, nullptr) < 0) return;
    }
    // Too large an automaton leaves the expressions to be asked one by one.
    if (combined->set.Compile()) combined_ = std::move(combined);
}

PythonRegexSet::PythonRegexSet(PythonRegexSet&&) noexcept = default;
PythonRegexSet& PythonRegexSet::operator=(PythonRegexSet&&) noexcept = default;
PythonRegexSet::~PythonRegexSet() = default;

std::optional<std::size_t> PythonRegexSet::last_match_at_start(std::string_view text) const {
    if (combined_) {
        // Each thread reuses its own vector of matched indices.
        thread_local std::vector<int> matched;
        matched.clear();
        RE2::Set::ErrorInfo error{};
        if (combined_->set.Match(re2::StringPiece(text.data(), text.size()), &matched, &error)) {
            // A successful match holds at least one index, and the highest wins, as in the loop
            // below.
            return static_cast<std::size_t>(*std::ranges::max_element(matched));
        }
        // This is a plain no-match; any other error kind falls through to the loop.
        if (error.kind == RE2::Set::kNoError) return std::nullopt;
        // The automaton ran out of memory on this text: the expressions answer it one by one.
    }
    // Counting down makes the first hit the highest index.
    for (std::size_t i = each_.size(); i-- > 0;) {
        if (each_[i].matches_at_start(text)) return i;
    }
    return std::nullopt;
}

}  // namespace base
