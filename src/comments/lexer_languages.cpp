// The lexical rules of each language that takes written comments: what opens a string, a
// character literal, a comment, and which of its tokens leave a doubt.
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "comments/lexer_scan.hpp"

namespace comments {

namespace lexing {

namespace {

using npos_t = decltype(std::string_view::npos);
constexpr npos_t npos = std::string_view::npos;

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view candidate : words) {
        if (word == candidate) return true;
    }
    return false;
}

bool in(char c, std::string_view set) { return c != '\0' && set.find(c) != npos; }

// The word that ends at the scan position (after skip_word from `start`).
std::string_view word_from(const Scan& s, std::size_t start) {
    return s.line.substr(start, s.i - start);
}

// What the code before a "/" (or "<", "%") says about it: an operand ends there (division
// follows), an operator or the start of an expression (a literal follows), or no telling.
enum class Before : std::uint8_t { Operator, Operand, Unknown };

Before before_slash(const Scan& s, std::span<const std::string_view> keywords) {
    char previous = s.previous_code();
    // At a line's start, the expression may go on from the line above.
    if (previous == '\0') return static_cast<Before>(s.state.context);
    if (is_word_char(previous)) {
        std::string_view word = s.previous_word();
        for (std::string_view keyword : keywords) {
            if (word == keyword) return Before::Operator;
        }
        return Before::Operand;
    }
    if (in(previous, ")]\"'`")) return Before::Operand;
    if (previous == '}') return Before::Unknown;  // a block's end, or an object's
    return Before::Operator;
}

// The end of a regular expression literal that begins at the scan position (its "/"), after
// its flags; npos when it does not end on this line.
std::size_t regex_end(const Scan& s) {
    bool in_class = false;
    for (std::size_t j = s.i + 1; j < s.line.size(); ++j) {
        char c = s.line[j];
        if (c == '\\') {
            ++j;
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if (c == '/' && !in_class) {
            ++j;
            while (j < s.line.size() && is_word_char(s.line[j])) ++j;
            return j;
        }
    }
    return npos;
}

// After a word: a string it prefixes (an interpolator, a string macro, a raw-string marker),
// opened as `triple` or `single`; false when no quote follows the word.
bool open_prefixed_string(Scan& s, std::uint8_t triple, std::uint8_t single) {
    if (s.at("\"\"\"")) {
        s.open(triple, 3);
    } else if (s.peek() == '"') {
        s.open(single, 1);
    } else {
        return false;
    }
    return true;
}

// The "$" and "@" signs before a C# or F# string: how many of each, and where the quote is
// (npos when no quote follows them).
struct StringSigils {
    std::size_t dollars = 0;
    bool verbatim = false;
    std::size_t quote = npos;
};

StringSigils string_sigils(const Scan& s) {
    StringSigils sigils;
    std::size_t j = s.i;
    for (; j < s.line.size() && in(s.line[j], "$@"); ++j) {
        if (s.line[j] == '$') {
            ++sigils.dollars;
        } else {
            sigils.verbatim = true;
        }
    }
    if (j < s.line.size() && s.line[j] == '"') sigils.quote = j;
    return sigils;
}

// ---------------------------------------------------------------------------------------------
// The C family

struct CLike {
    bool blocks = true;   // "/* */"
    bool nested = false;  // block comments nest
    std::uint8_t dq = kDqLine;
    std::uint8_t sq = kSqLine;  // kNoForm: "'" opens nothing here
    std::uint8_t triple = kNoForm;
    std::uint8_t backtick = kNoForm;
};

// The tokens C-like languages share; false when none begins at the scan position.
bool c_like(Scan& s, const CLike& rules) {
    if (s.at("//")) {
        s.line_comment();
        return true;
    }
    if (rules.blocks && s.at("/*")) {
        s.block_comment(rules.nested ? kCBlockNested : kCBlock, 2);
        return true;
    }
    if (rules.triple != kNoForm && s.at("\"\"\"")) {
        s.open(rules.triple, 3);
        return true;
    }
    std::uint8_t form = kNoForm;
    switch (s.peek()) {
        case '"':
            form = rules.dq;
            break;
        case '\'':
            form = rules.sq;
            break;
        case '`':
            form = rules.backtick;
            break;
        default:
            break;
    }
    if (form == kNoForm) return false;
    s.open(form, 1);
    return true;
}

template <const CLike& kRules>
void plain_c_step(Scan& s) {
    if (is_word_char(s.peek())) return s.skip_word();
    if (!c_like(s, kRules)) s.skip();
}

constexpr CLike kC{};
constexpr CLike kJava{.triple = kTdq};
constexpr CLike kGo{.backtick = kBtRaw};
constexpr CLike kKotlin{
    .nested = true, .dq = kDqDollarLine, .triple = kTdqDollarRaw, .backtick = kBtIdent};
constexpr CLike kOdin{.nested = true, .backtick = kBtRaw};
constexpr CLike kZig{.blocks = false};
constexpr CLike kRust{.nested = true, .dq = kDqMulti, .sq = kNoForm};
constexpr CLike kSwift{.nested = true, .dq = kSwiftLine, .sq = kNoForm, .triple = kSwiftTriple};
constexpr CLike kScala{
    .nested = true, .sq = kNoForm, .triple = kTdqRawGreedy, .backtick = kBtIdent};
constexpr CLike kDart{
    .nested = true, .dq = kDqDollarLine, .sq = kSqDollarLine, .triple = kTdqDollar};
constexpr CLike kVlang{
    .nested = true, .dq = kDqDollarMulti, .sq = kSqDollarMulti, .backtick = kBtLine};
constexpr CLike kFsharp{.blocks = false, .dq = kDqMulti, .sq = kNoForm, .triple = kTdqRaw};

// A C preprocessing number: digits, letters, dots, exponent signs and C++14 digit separators
// ("1'000" holds no character literal).
void skip_pp_number(Scan& s) {
    s.skip();
    while (s.i < s.line.size()) {
        char c = s.peek();
        if (is_word_char(c) || c == '.') {
            s.skip();
        } else if (c == '\'' && is_word_char(s.peek(1))) {
            s.skip(2);
        } else if (in(c, "+-") && in(s.before(), "eEpP")) {
            s.skip();
        } else {
            break;
        }
    }
}

// R"delimiter( ... )delimiter", the prefix already read.
void cpp_raw_string(Scan& s, std::size_t prefix_start) {
    std::size_t quote = s.i;
    std::size_t paren = quote + 1;
    while (paren < s.line.size() && paren - quote - 1 <= 16 && !in(s.line[paren], "() \\\t\v\f")) {
        ++paren;
    }
    if (paren >= s.line.size() || s.line[paren] != '(' || paren - quote - 1 > 16) {
        return s.ambiguous();
    }
    std::string delimiter(s.line.substr(quote + 1, paren - quote - 1));
    s.i = prefix_start;
    s.open(kDynamic, paren + 1 - prefix_start, ")" + delimiter + "\"");
}

void c_step(Scan& s) {
    char c = s.peek();
    if (is_digit(c) || (c == '.' && is_digit(s.peek(1)))) return skip_pp_number(s);
    if (is_word_char(c)) {
        std::size_t start = s.i;
        s.skip_word();
        if (s.peek() == '"' && one_of(word_from(s, start), {"R", "LR", "uR", "UR", "u8R"})) {
            cpp_raw_string(s, start);
        }
        return;  // L"", u8'' and the like: the quote opens next
    }
    if (!c_like(s, kC)) s.skip();
}

// A backslash at the line's end joins the next line to this one.
void c_line_end(Scan& s) {
    if (s.line.empty() || s.line.back() != '\\') return;
    if (s.comment_found() && s.state.frames.empty()) {
        s.state.frames.push_back(LexFrame{kSpliced, 0, {}});  // the comment goes on
        s.unsure();
    } else if (s.state.frames.empty()) {
        s.unsure();  // a comment written after the backslash would undo the joining
    }
}

// Java reads \u escapes before anything else: "\u000a" in a comment ends it, "\u0022" is a
// quote. A line with such an escape of a character that matters to the lexer is a doubt.
bool java_unicode_escape(std::string_view line) {
    for (std::size_t at = line.find("\\u"); at != npos; at = line.find("\\u", at + 1)) {
        std::size_t j = at + 1;
        while (j < line.size() && line[j] == 'u') ++j;
        std::string_view hex = line.substr(j, 4);
        if (hex.size() < 4) continue;
        unsigned value = 0;
        bool valid = true;
        for (char h : hex) {
            value *= 16;
            if (is_digit(h)) {
                value += static_cast<unsigned>(h - '0');
            } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
                value += static_cast<unsigned>((h | 0x20) - 'a' + 10);
            } else {
                valid = false;
            }
        }
        if (valid && value < 0x80 && in(static_cast<char>(value), "\n\r\"'/*\\`")) return true;
    }
    return false;
}

void csharp_step(Scan& s) {
    char c = s.peek();
    if (c == '$' || c == '@') {
        StringSigils sigils = string_sigils(s);
        std::size_t j = sigils.quote;
        if (j == npos) return s.skip();           // @name, or a sign alone
        if (sigils.dollars > 1) return s.lose();  // $$"..." holes take doubled braces
        std::size_t quotes = 0;
        while (j + quotes < s.line.size() && s.line[j + quotes] == '"') ++quotes;
        if (quotes >= 3 && !sigils.verbatim) {
            return s.open(kDynamic, j - s.i + quotes, std::string(quotes, '"'));
        }
        std::uint8_t form =
            sigils.dollars > 0 ? (sigils.verbatim ? kBraceVerbatim : kBraceLine) : kDqDoubledMulti;
        return s.open(form, j - s.i + 1);
    }
    if (s.at("\"\"\"")) {  // a raw string: as many quotes close it as opened it
        std::size_t quotes = 0;
        while (s.i + quotes < s.line.size() && s.line[s.i + quotes] == '"') ++quotes;
        return s.open(kDynamic, quotes, std::string(quotes, '"'));
    }
    plain_c_step<kC>(s);
}

// Keeps how the line's code ended, for a "/" or "<" at the start of a later line.
void remember_line_end(Scan& s, std::span<const std::string_view> keywords) {
    if (!s.state.frames.empty()) return;
    std::size_t saved = s.i;
    s.i = s.comment_found() ? s.comment_start() : s.line.size();
    if (s.previous_code() != '\0') {
        s.state.context = static_cast<std::uint8_t>(before_slash(s, keywords));
    }
    s.i = saved;
}

constexpr std::string_view kJsKeywords[] = {"return", "typeof", "instanceof", "in",    "of",
                                            "new",    "delete", "void",       "throw", "case",
                                            "do",     "else",   "yield",      "await"};

void js_step(Scan& s) {
    char c = s.peek();
    if (c == '`') return s.open(kJsTemplate, 1);
    if (c == '/' && s.peek(1) != '/' && s.peek(1) != '*') {
        switch (before_slash(s, kJsKeywords)) {
            case Before::Operand:
                return s.skip();  // division
            case Before::Unknown:
                return s.ambiguous();
            case Before::Operator: {
                std::size_t end = regex_end(s);
                if (end == npos) return s.ambiguous();
                return s.skip(end - s.i);
            }
        }
    }
    if (c == '<' && (is_alpha(s.peek(1)) || s.peek(1) == '>') && s.previous_code() != '<' &&
        before_slash(s, kJsKeywords) != Before::Operand) {
        return s.lose();  // JSX: its text is no code, and this lexer does not follow it
    }
    plain_c_step<kC>(s);
}

void js_line_end(Scan& s) { remember_line_end(s, kJsKeywords); }

void rust_step(Scan& s) {
    char c = s.peek();
    if (is_word_char(c)) {
        std::size_t start = s.i;
        s.skip_word();
        if (one_of(word_from(s, start), {"r", "br", "cr"}) && in(s.peek(), "\"#")) {
            std::size_t j = s.i;
            while (j < s.line.size() && s.line[j] == '#') ++j;
            if (j < s.line.size() && s.line[j] == '"') {
                std::string close(j - s.i + 1, '#');  // the quote, then as many "#"
                close.front() = '"';
                s.open(kDynamic, j + 1 - s.i, std::move(close));
            }
        }
        return;
    }
    if (c == '\'') {
        std::size_t length = s.char_literal(s.i);
        if (length > 0) return s.skip(length);
        s.skip();
        return s.skip_word();  // a lifetime or a label
    }
    if (!c_like(s, kRust)) s.skip();
}

void swift_step(Scan& s) {
    char c = s.peek();
    if (c == '#') {
        std::size_t j = s.i;
        while (j < s.line.size() && s.line[j] == '#') ++j;
        std::size_t hashes = j - s.i;
        if (j < s.line.size() && s.line[j] == '"') {
            bool triple = s.line.substr(j, 3) == "\"\"\"";
            std::string close = (triple ? "\"\"\"" : "\"") + std::string(hashes, '#');
            return s.open(kDynamic, hashes + (triple ? 3 : 1), std::move(close));
        }
        if (j < s.line.size() && s.line[j] == '/') return s.lose();  // #/regex/#
        return s.skip(hashes);
    }
    if (c == '/' && s.peek(1) != '/' && s.peek(1) != '*') {
        // A regular expression literal /.../ may hold quotes; a division holds none.
        std::size_t next = s.line.find('/', s.i + 1);
        std::string_view span = s.line.substr(s.i + 1, next == npos ? npos : next - s.i - 1);
        if (span.find('"') != npos) return s.ambiguous();
        return s.skip();
    }
    plain_c_step<kSwift>(s);
}

void scala_step(Scan& s) {
    char c = s.peek();
    if (is_word_char(c)) {
        s.skip_word();
        open_prefixed_string(s, kScalaTriple, kScalaLine);  // an interpolator: s"..", raw"..."
        return;
    }
    if (c == '\'') {
        std::size_t length = s.char_literal(s.i);
        return s.skip(length > 0 ? length : 1);  // else a symbol, 'name
    }
    if (!c_like(s, kScala)) s.skip();
}

void dart_step(Scan& s) {
    if (s.peek() == 'r' && !is_word_char(s.before()) && in(s.peek(1), "'\"")) {
        s.skip();
        if (s.at("'''")) return s.open(kTsqRaw, 3);
        if (s.at("\"\"\"")) return s.open(kTdqRaw, 3);
        return s.open(s.peek() == '"' ? kDqRawLine : kSqRawLine, 1);
    }
    if (s.at("'''")) return s.open(kTsqDollar, 3);
    plain_c_step<kDart>(s);
}

void zig_step(Scan& s) {
    if (s.at("\\\\")) {  // a line of a multi-line string: the rest of the line is its text
        s.unsure();
        return s.stop();
    }
    plain_c_step<kZig>(s);
}

void vlang_step(Scan& s) {
    if (s.peek() == 'r' && !is_word_char(s.before()) && in(s.peek(1), "'\"")) {
        s.skip();
        return s.open(s.peek() == '"' ? kDqRawMulti : kSqRawMulti, 1);
    }
    plain_c_step<kVlang>(s);
}

void fsharp_step(Scan& s) {
    char c = s.peek();
    if (s.at("(*)")) return s.skip(3);  // the multiplication operator as a function
    if (s.at("(*")) return s.block_comment(kMlBlock, 2);
    if (c == '$' || c == '@') {
        StringSigils sigils = string_sigils(s);
        std::size_t j = sigils.quote;
        if (j == npos) return s.skip();
        if (sigils.dollars > 1) return s.lose();
        if (s.line.substr(j, 3) == "\"\"\"") {
            if (sigils.verbatim) return s.lose();
            return s.open(sigils.dollars > 0 ? kBraceTripleRaw : kTdqRaw, j - s.i + 3);
        }
        std::uint8_t form =
            sigils.dollars > 0 ? (sigils.verbatim ? kBraceVerbatim : kBraceMulti) : kDqDoubledMulti;
        return s.open(form, j - s.i + 1);
    }
    if (c == '\'') {
        std::size_t length = s.char_literal(s.i);
        return s.skip(length > 0 ? length : 1);  // else a type variable, 'T
    }
    if (is_word_char(c)) return s.skip_word(true);  // names may end in primes: x'
    if (!c_like(s, kFsharp)) s.skip();
}

void php_heredoc(Scan& s) {
    std::size_t j = s.i + 3;
    while (j < s.line.size() && is_blank(s.line[j])) ++j;
    char quote = j < s.line.size() && in(s.line[j], "'\"") ? s.line[j] : '\0';
    if (quote != '\0') ++j;
    std::size_t start = j;
    while (j < s.line.size() && is_word_char(s.line[j])) ++j;
    if (j == start || (quote != '\0' && (j >= s.line.size() || s.line[j] != quote))) {
        return s.ambiguous();
    }
    s.expect_heredoc(std::string(s.line.substr(start, j - start)), kTokenAtStart);
    s.i = j + (quote != '\0' ? 1 : 0);
}

void php_step(Scan& s) {
    char c = s.peek();
    if (s.at("?>")) return s.open(kHtml, 2);
    if (s.at("#[")) return s.ambiguous();  // an attribute since PHP 8, a comment before
    if (c == '#' || s.at("//")) {
        std::size_t tag_end = s.line.find("?>", s.i);
        if (tag_end == npos) return s.line_comment();
        s.unsure();  // the comment ends where the PHP tag closes
        s.i = tag_end;
        return;
    }
    if (s.at("/*")) return s.block_comment(kCBlock, 2);
    if (s.at("<<<")) return php_heredoc(s);
    switch (c) {
        case '\'':
            return s.open(kSqMulti, 1);
        case '"':
            return s.open(kPhpDq, 1);
        case '`':
            return s.open(kPhpBt, 1);
        case '$':
            s.skip();
            return s.skip_word();
        default:
            break;
    }
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

// ---------------------------------------------------------------------------------------------
// Python

// A string prefix: r, u, b, f (and t, template strings) in the combinations Python accepts.
bool python_prefix(std::string_view word, bool& formatted) {
    if (word.empty() || word.size() > 2) return false;
    bool raw = false, bytes = false, unicode = false, format = false;
    for (char c : word) {
        bool* flag = nullptr;
        switch (c | 0x20) {
            case 'r':
                flag = &raw;
                break;
            case 'b':
                flag = &bytes;
                break;
            case 'u':
                flag = &unicode;
                break;
            case 'f':
            case 't':
                flag = &format;
                break;
            default:
                return false;
        }
        if (*flag) return false;
        *flag = true;
    }
    if ((unicode && word.size() > 1) || (bytes && format)) return false;
    formatted = format;
    return true;
}

void open_python_string(Scan& s, bool formatted) {
    char quote = s.peek();
    bool triple = s.at(std::string(3, quote));
    std::uint8_t form;
    if (formatted) {
        form = quote == '"' ? (triple ? kPyFTdq : kPyFDq) : (triple ? kPyFTsq : kPyFSq);
    } else {
        form = quote == '"' ? (triple ? kTdq : kDqLine) : (triple ? kTsq : kSqLine);
    }
    s.open(form, triple ? 3 : 1);
}

void python_step(Scan& s) {
    char c = s.peek();
    if (c == '#') return s.line_comment();
    if (c == '\'' || c == '"') return open_python_string(s, false);
    if (is_word_char(c)) {
        std::size_t start = s.i;
        s.skip_word();
        bool formatted = false;
        if (in(s.peek(), "'\"") && python_prefix(word_from(s, start), formatted)) {
            open_python_string(s, formatted);
        }
        return;
    }
    s.skip();
}

// A string inside a replacement field, from its quote: skipped whole when every version of
// the language reads it alike.
bool skip_nested_string(Scan& s, char host_quote) {
    char quote = s.peek();
    if (quote == host_quote || s.at(std::string(3, quote))) return false;
    for (std::size_t j = s.i + 1; j < s.line.size(); ++j) {
        char c = s.line[j];
        if (c == host_quote) return false;  // before 3.12 the f-string would end here
        if (c == '\\') {
            ++j;
        } else if (c == quote) {
            s.i = j + 1;
            return true;
        }
    }
    return false;
}

// An f-string replacement field, from just after its "{". Python before 3.12 ends the whole
// string at the first quote of its kind and refuses "#" and "\" in a field; 3.12 nests
// strings and allows both. Where the two could read a field differently, nothing is certain.
void python_field(Scan& s, std::string_view host_close) {
    const char host_quote = host_close[0];
    std::size_t depth = 0;
    bool spec = false;  // in the format field, after ":"
    while (s.i < s.line.size()) {
        char c = s.peek();
        if (c == host_quote || c == '\\' || (c == '#' && !spec)) return s.lose();
        if (spec) {
            if (c == '{') {
                s.skip();
                python_field(s, host_close);
                if (s.state.lost) return;
                continue;
            }
            s.skip_char();
            if (c == '}') return;
            continue;
        }
        if (c == '\'' || c == '"') {
            if (!skip_nested_string(s, host_quote)) return s.lose();
            continue;
        }
        if (in(c, "([{")) {
            ++depth;
        } else if (in(c, ")]")) {
            if (depth > 0) --depth;
        } else if (c == '}') {
            s.skip();
            if (depth == 0) return;
            --depth;
            continue;
        } else if (depth == 0 && c == ':') {
            spec = true;
        }
        s.skip_char();
    }
    s.lose();  // a field over several lines
}

// A backslash at the very end of a code line joins the next line to it.
void python_line_end(Scan& s) {
    if (!s.comment_found() && s.state.frames.empty() && !s.line.empty() && s.line.back() == '\\') {
        s.unsure();
    }
}

// ---------------------------------------------------------------------------------------------
// Languages whose comments begin with "--"

void sql_step(Scan& s) {
    char c = s.peek();
    if (s.at("--")) {
        // MySQL takes "--" for a comment only before a blank.
        if (s.peek(2) == '\0' || is_blank(s.peek(2))) return s.line_comment();
        return s.ambiguous();
    }
    if (c == '#') return s.ambiguous();  // a comment in MySQL, an operator in PostgreSQL
    if (s.at("/*")) return s.block_comment(kSqlBlock, 2);
    switch (c) {
        case '\'':
            return s.open(kSqlSingle, 1);
        case '"':
            return s.open(kDqDoubledMulti, 1);
        case '`':
            return s.open(kBtRaw, 1);
        default:
            break;
    }
    if (c == '$' && !is_word_char(s.before())) {
        // A dollar-quoted string: $$...$$ or $tag$...$tag$.
        std::size_t j = s.i + 1;
        if (j < s.line.size() && !is_digit(s.line[j])) {
            while (j < s.line.size() && is_word_char(s.line[j]) &&
                   static_cast<unsigned char>(s.line[j]) < 0x80) {
                ++j;
            }
        }
        if (j < s.line.size() && s.line[j] == '$') {
            std::string tag(s.line.substr(s.i, j + 1 - s.i));
            return s.open(kDynamic, tag.size(), tag);
        }
        return s.skip();
    }
    if (c == '[') {
        // A quoted name in SQL Server, a subscript elsewhere.
        std::size_t end = s.line.find(']', s.i);
        std::string_view span = s.line.substr(s.i, end == npos ? npos : end - s.i);
        std::size_t single = 0, doubled = 0;
        for (char k : span) {
            single += k == '\'';
            doubled += k == '"';
        }
        if (span.find("--") != npos || span.find("/*") != npos || single % 2 != 0 ||
            doubled % 2 != 0) {
            return s.ambiguous();
        }
        return s.skip();
    }
    if (is_word_char(c)) {
        std::size_t start = s.i;
        s.skip_word();
        if (s.peek() == '\'' && (word_from(s, start) == "E" || word_from(s, start) == "e")) {
            s.open(kSqMulti, 1);  // PostgreSQL's escape string: backslashes escape
        }
        return;
    }
    s.skip();
}

// The level of a Lua long bracket "[==[" at `at`, or npos.
std::size_t long_bracket(const Scan& s, std::size_t at) {
    if (at >= s.line.size() || s.line[at] != '[') return npos;
    std::size_t j = at + 1;
    while (j < s.line.size() && s.line[j] == '=') ++j;
    if (j >= s.line.size() || s.line[j] != '[') return npos;
    return j - at - 1;
}

// The text that closes a long bracket of `level`: "]", `level` equals signs, "]".
std::string long_bracket_close(std::size_t level) {
    std::string close(level + 2, '=');
    close.front() = close.back() = ']';
    return close;
}

void lua_step(Scan& s) {
    char c = s.peek();
    if (s.at("--")) {
        std::size_t level = long_bracket(s, s.i + 2);
        if (level != npos) {
            return s.block_comment(kDynamicBlock, level + 4, long_bracket_close(level));
        }
        return s.line_comment();
    }
    if (c == '[') {
        std::size_t level = long_bracket(s, s.i);
        if (level != npos) return s.open(kDynamic, level + 2, long_bracket_close(level));
        return s.skip();
    }
    if (c == '"') return s.open(kDqMulti, 1);
    if (c == '\'') return s.open(kSqMulti, 1);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

enum class Dialect { Haskell, Elm, PureScript, Idris, Agda };

bool haskell_symbol(char c) { return in(c, "!#$%&*+./<=>?@\\^|-~:"); }

template <Dialect kDialect>
void haskell_step(Scan& s) {
    char c = s.peek();
    if (s.at("{-")) return s.block_comment(kHsBlock, 2);
    if (kDialect != Dialect::Haskell && kDialect != Dialect::Agda && s.at("\"\"\"")) {
        return s.open(kDialect == Dialect::PureScript ? kTdqRaw : kTdq, 3);
    }
    if (c == '"') return s.open(kDqMulti, 1);  // string gaps continue a string over lines
    if (c == '\'') {
        std::size_t length = s.char_literal(s.i);
        return s.skip(length > 0 ? length : 1);  // else a promoted name or a quotation
    }
    if (kDialect == Dialect::Haskell && c == '[') {
        std::size_t j = s.i + 1;
        while (j < s.line.size() && (is_word_char(s.line[j]) || s.line[j] == '.')) ++j;
        if (j < s.line.size() && s.line[j] == '|') return s.lose();  // a quasi-quotation
        return s.skip();
    }
    if (haskell_symbol(c)) {
        std::size_t start = s.i;
        while (haskell_symbol(s.peek())) s.skip();
        std::string_view run = word_from(s, start);
        bool dashes = run.size() >= 2 && run.find_first_not_of('-') == npos;
        if (kDialect == Dialect::Idris && run == "|||") {  // a documentation comment
            s.i = start;
            return s.line_comment();
        }
        if (dashes) {
            s.i = start;
            // A symbol of another script after the dashes would make them an operator.
            if (static_cast<unsigned char>(s.peek(run.size())) >= 0x80) return s.ambiguous();
            if (kDialect == Dialect::Agda && start > 0 && !is_blank(s.line[start - 1]) &&
                !in(s.line[start - 1], "(){};")) {
                return s.ambiguous();  // Agda names may hold dashes
            }
            return s.line_comment();
        }
        if ((kDialect == Dialect::Elm || kDialect == Dialect::Agda) && run.substr(0, 2) == "--") {
            s.i = start;
            return s.ambiguous();
        }
        return;
    }
    if (is_word_char(c)) return s.skip_word(true);  // names may hold primes: foldl'
    s.skip();
}

// ---------------------------------------------------------------------------------------------
// Languages whose comments begin with "%"

void erlang_step(Scan& s) {
    char c = s.peek();
    if (c == '%') return s.line_comment();
    if (c == '$') {  // a character: $a, $%, $", $\n, $\x{41}
        s.skip();
        if (s.peek() == '\\') {
            s.skip();
            if (s.peek() == 'x' && s.peek(1) == '{') {
                std::size_t close = s.line.find('}', s.i);
                return s.skip(close == npos ? 1 : close + 1 - s.i);
            }
            if (s.peek() == '^') return s.skip(2);
        }
        return s.skip_char();
    }
    if (c == '"') return s.open(kDqMulti, 1);
    if (c == '\'') return s.open(kSqMulti, 1);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

void prolog_step(Scan& s) {
    char c = s.peek();
    if (c == '%') return s.line_comment();
    if (s.at("/*")) return s.block_comment(kCBlock, 2);
    if (is_digit(c)) {
        std::size_t start = s.i;
        while (is_digit(s.peek())) s.skip();
        if (s.peek() != '\'') return;
        if (word_from(s, start) == "0") {  // 0'c, the code of a character
            s.skip();
            if (s.peek() == '\\') {
                s.skip();
                return s.skip_char();
            }
            if (s.peek() == '\'') {
                if (s.peek(1) == '\'') return s.skip(2);
                return s.ambiguous();
            }
            return s.skip_char();
        }
        s.skip();
        return s.skip_word();  // a number in another base: 16'FF
    }
    if (c == '\'') return s.open(kSqMulti, 1);
    if (c == '"') return s.open(kDqMulti, 1);
    if (c == '`') return s.open(kBtRaw, 1);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

void matlab_step(Scan& s) {
    char c = s.peek();
    if (c == '%') {
        if (s.at("%{") && s.at_line_start()) {
            std::string_view rest = s.line.substr(s.i + 2);
            if (rest.find_first_not_of(" \t\v\f") == npos) {
                s.open(kMatlabBlock, 2);
                return s.stop();
            }
        }
        return s.line_comment();
    }
    if (s.at("...")) return s.line_comment();  // the rest of a continued line is ignored
    if (c == '!' && s.at_line_start()) return s.ambiguous();  // a shell command
    if (c == '\'') {
        if (is_word_char(s.before()) || in(s.before(), ")]}'.")) return s.skip();  // transpose
        return s.open(kSqDoubledLine, 1);
    }
    if (c == '"') return s.open(kDqDoubledLine, 1);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

// ---------------------------------------------------------------------------------------------
// Languages whose comments begin with ";"

void lisp_step(Scan& s) {
    char c = s.peek();
    if (c == ';') return s.line_comment();
    if (c == '#') {
        char next = s.peek(1);
        if (next == '|') return s.block_comment(kLispBlock, 2);
        if (next == '\\') {  // a character: #\a, #\;, #\space
            s.skip(2);
            bool named = is_alpha(s.peek());
            s.skip_char();
            while (named && (is_word_char(s.peek()) || s.peek() == '-')) s.skip();
            return;
        }
        if (s.at("#<<")) return s.lose();  // a here string
        return s.skip(next == ';' ? 2 : 1);
    }
    if (c == '\\') return s.skip(2);  // an escaped character in a symbol
    if (c == '"') return s.open(kDqMulti, 1);
    if (c == '|') return s.open(kLispBar, 1);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

// ---------------------------------------------------------------------------------------------
// OCaml

void ocaml_step(Scan& s) {
    char c = s.peek();
    if (s.at("(*")) return s.block_comment(kMlBlock, 2);
    if (c == '"') return s.open(kDqMulti, 1);
    if (c == '{') {  // a quoted string: {id|...|id}
        std::size_t j = s.i + 1;
        while (j < s.line.size() && ((s.line[j] >= 'a' && s.line[j] <= 'z') || s.line[j] == '_')) {
            ++j;
        }
        if (j < s.line.size() && s.line[j] == '|') {
            std::string id(s.line.substr(s.i + 1, j - s.i - 1));
            return s.open(kDynamic, j + 1 - s.i, "|" + id + "}");
        }
        return s.skip();
    }
    if (c == '\'') {
        std::size_t length = s.char_literal(s.i);
        return s.skip(length > 0 ? length : 1);  // else a type variable, 'a
    }
    if (is_word_char(c)) return s.skip_word(true);
    s.skip();
}

// ---------------------------------------------------------------------------------------------
// Languages whose comments begin with "#"

constexpr std::string_view kRubyKeywords[] = {"and",   "or",   "not",   "if",     "unless", "while",
                                              "until", "when", "case",  "return", "then",   "else",
                                              "elsif", "do",   "begin", "yield",  "in"};

bool ruby_operand_before(const Scan& s) {
    return before_slash(s, kRubyKeywords) == Before::Operand;
}

void ruby_char(Scan& s) {
    if (is_word_char(s.before())) return s.skip();  // the end of a name: empty?
    char next = s.peek(1);
    if (next == '\0' || is_blank(next)) return s.skip();  // the conditional operator
    if (next == '\\') return s.skip(3);
    std::size_t length = char_length(s.line, s.i + 1);
    if (is_word_char(s.peek(1 + length))) return s.skip();
    s.skip(1 + length);  // a character literal: ?a, ?#
}

// A token that may open a literal: when that literal would not close on this line, nothing
// after it can be told, on later lines either.
void ruby_doubtful_literal(Scan& s, char close) {
    if (close == '\0' || s.line.find(close, s.i + 2) == npos) return s.lose();
    s.ambiguous();
}

void ruby_doubtful_regex(Scan& s) {
    if (regex_end(s) == npos) return s.lose();
    s.ambiguous();
}

// The closing delimiter of a %-literal that begins at the scan position, or NUL.
char delimiter_close(const Scan& s) {
    std::size_t at = s.i + 1;
    if (in(s.peek(1), "qQwWiIrsx") && !is_word_char(s.peek(2)) && !is_blank(s.peek(2))) ++at;
    char open = at < s.line.size() ? s.line[at] : '\0';
    switch (open) {
        case '(':
            return ')';
        case '[':
            return ']';
        case '{':
            return '}';
        case '<':
            return '>';
        default:
            return open;
    }
}

void ruby_percent(Scan& s) {
    char next = s.peek(1);
    bool operand = ruby_operand_before(s);
    if (operand && (next == '\0' || is_blank(next) || next == '=')) return s.skip();
    // At a line's start after an operand: the line above may have ended the statement (a
    // literal) or go on (modulo).
    if (operand && s.previous_code() == '\0') return ruby_doubtful_literal(s, delimiter_close(s));
    std::size_t delimiter_at = s.i + 1;
    if (in(next, "qQwWiIrsx") && s.i + 2 < s.line.size() && !is_word_char(s.line[s.i + 2]) &&
        !is_blank(s.line[s.i + 2])) {
        delimiter_at = s.i + 2;
    }
    char delimiter = delimiter_at < s.line.size() ? s.line[delimiter_at] : '\0';
    if (delimiter == '\0' || is_word_char(delimiter) || is_blank(delimiter) || delimiter == '=') {
        return s.skip();
    }
    if (operand) {
        // A method call's argument, or modulo.
        if (is_blank(s.before())) return ruby_doubtful_literal(s, delimiter_close(s));
        return s.skip();
    }
    std::string close(1, delimiter);
    switch (delimiter) {
        case '(':
            close = "()";
            break;
        case '[':
            close = "[]";
            break;
        case '{':
            close = "{}";
            break;
        case '<':
            close = "<>";
            break;
        default:
            break;
    }
    s.open(kRubyPercent, delimiter_at + 1 - s.i, std::move(close));
}

void ruby_slash(Scan& s) {
    if (ruby_operand_before(s)) {
        // At a line's start after a name: a regular expression if the line above ended the
        // statement, a division if it goes on.
        if (s.previous_code() == '\0' && s.peek(1) != '=') return ruby_doubtful_regex(s);
        if (is_blank(s.before()) && !is_blank(s.peek(1)) && s.peek(1) != '=' &&
            is_word_char(s.previous_code())) {
            return ruby_doubtful_regex(s);  // foo /x/ : a regular expression, or division
        }
        return s.skip();
    }
    if (before_slash(s, kRubyKeywords) == Before::Unknown) return ruby_doubtful_regex(s);
    s.open(kHashRegex, 1);
}

void ruby_heredoc(Scan& s) {
    std::size_t j = s.i + 2;
    HeredocMatch match = kExactLine;
    if (j < s.line.size() && in(s.line[j], "~-")) {
        match = kBlankStripped;
        ++j;
    }
    std::string terminator;
    bool quoted = j < s.line.size() && in(s.line[j], "'\"`");
    if (quoted) {
        std::size_t close = s.line.find(s.line[j], j + 1);
        if (close == npos) return s.ambiguous();
        terminator = std::string(s.line.substr(j + 1, close - j - 1));
        j = close + 1;
    } else {
        std::size_t start = j;
        if (j < s.line.size() && is_digit(s.line[j])) return s.skip(2);
        while (j < s.line.size() && is_word_char(s.line[j])) ++j;
        if (j == start) return s.skip(2);  // a shift
        terminator = std::string(s.line.substr(start, j - start));
        if (ruby_operand_before(s)) return s.ambiguous();  // a shift, or a method's heredoc
    }
    s.expect_heredoc(std::move(terminator), match);
    s.i = j;
}

void ruby_line_end(Scan& s) { remember_line_end(s, kRubyKeywords); }

void ruby_step(Scan& s) {
    char c = s.peek();
    if (s.i == 0) {
        if (s.at("=begin") && (s.line.size() == 6 || is_blank(s.peek(6)))) {
            s.open(kRubyBlock, 6);
            return s.stop();
        }
        if (s.line == "__END__") return s.lose();  // data follows
    }
    switch (c) {
        case '#':
            return s.line_comment();
        case '"':
            return s.open(kHashDq, 1);
        case '\'':
            return s.open(kSqMulti, 1);
        case '`':
            return s.open(kHashBt, 1);
        case '?':
            return ruby_char(s);
        case '%':
            return ruby_percent(s);
        case '/':
            return ruby_slash(s);
        case '$': {  // globals, among them $' $" $; $/
            s.skip();
            char name = s.peek();
            if (name != '\0' && !is_word_char(name) && !is_blank(name)) s.skip();
            return;
        }
        case ':':
            return s.skip(s.peek(1) == ':' ? 2 : 1);
        default:
            break;
    }
    if (s.at("<<")) return ruby_heredoc(s);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

bool shell_word_start(char before) {
    return before == '\0' || is_blank(before) || in(before, ";&|()<>");
}

void shell_heredoc(Scan& s) {
    std::size_t j = s.i + 2;
    if (j < s.line.size() && s.line[j] == '<') return s.skip(3);  // a here string
    HeredocMatch match = kExactLine;
    if (j < s.line.size() && s.line[j] == '-') {
        match = kTabsStripped;
        ++j;
    }
    while (j < s.line.size() && is_blank(s.line[j])) ++j;
    std::string terminator;
    for (char quote = '\0'; j < s.line.size(); ++j) {
        char c = s.line[j];
        if (quote != '\0') {
            if (c == quote) {
                quote = '\0';
            } else {
                terminator.push_back(c);
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            if (j + 1 < s.line.size()) terminator.push_back(s.line[++j]);
        } else if (is_blank(c) || in(c, ";&|()<>`$")) {
            break;
        } else {
            terminator.push_back(c);
        }
    }
    if (terminator.empty()) return s.ambiguous();
    s.expect_heredoc(std::move(terminator), match);
    s.i = j;
}

void shell_step(Scan& s) {
    char c = s.peek();
    std::uint8_t hole = s.top_form();
    bool expansion = hole == kShellParameter || hole == kShellArithmetic;
    if (c == '#') {
        // zsh reads "(#i)", "(a)#" and "<->#" as glob flags and operators where other shells
        // may read a comment; after "$(...)" it is part of the word.
        if (in(s.before(), "()<>|")) return s.ambiguous();
        // A comment only where a word begins: ${#x}, $#, a#b hold none.
        if (!expansion && shell_word_start(s.before())) return s.line_comment();
        return s.skip();
    }
    if (c == '\\') {
        s.skip();
        return s.skip_char();
    }
    if (c == '\'') {
        // fish takes \' inside single quotes for a quote, sh for the closing quote after a
        // backslash.
        std::size_t end = s.line.find('\'', s.i + 1);
        if (end != npos && s.line[end - 1] == '\\') return s.ambiguous();
        return s.open(kShellSq, 1);
    }
    if (c == '"') return s.open(kShellDq, 1);
    if (c == '`') return s.open(kShellBt, 1);
    if (c == '$') {
        if (s.at("$((")) return s.open(kShellArithmetic, 3);
        if (s.at("$(")) return s.open(kShellCommand, 2);
        if (s.at("${")) return s.open(kShellParameter, 2);
        if (s.at("$'")) return s.open(kShellAnsi, 2);
        s.skip();
        if (s.peek() != '"' && s.peek() != '\0' && !is_blank(s.peek())) s.skip_char();  // $#, $?
        return;
    }
    if (s.at("<<") && !expansion) return shell_heredoc(s);
    if (is_word_char(c)) {
        std::size_t start = s.i;
        s.skip_word();
        // Patterns of a case inside $( ) close parentheses that were never opened.
        if (hole == kShellCommand && word_from(s, start) == "case") return s.lose();
        return;
    }
    s.skip();
}

void shell_line_end(Scan& s) {
    if (s.comment_found() || !s.state.frames.empty() || s.line.empty()) return;
    std::size_t backslashes = 0;
    while (backslashes < s.line.size() && s.line[s.line.size() - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    if (backslashes % 2 == 1) s.unsure();  // the line goes on below
}

void elixir_sigil(Scan& s) {
    std::size_t j = s.i + 1;
    bool upper = j < s.line.size() && s.line[j] >= 'A' && s.line[j] <= 'Z';
    while (j < s.line.size() && (is_alpha(s.line[j]) || (upper && is_digit(s.line[j])))) ++j;
    if (j == s.i + 1 || j >= s.line.size()) return s.skip();
    if (s.line.substr(j, 3) == "\"\"\"") return s.open(upper ? kTdqRaw : kHashTdq, j + 3 - s.i);
    if (s.line.substr(j, 3) == "'''") return s.open(upper ? kTsqRaw : kHashTsq, j + 3 - s.i);
    char delimiter = s.line[j];
    std::string_view openers = "/|\"'([{<";
    std::string_view closers = "/|\"')]}>";
    std::size_t which = openers.find(delimiter);
    if (which == npos) return s.skip();
    // Lower-case sigils interpolate: "#{a || b}" inside ~s|...| does not close it.
    s.open(upper ? kDynamicEscaped : kHashDynamic, j + 1 - s.i, std::string(1, closers[which]));
}

void elixir_step(Scan& s) {
    char c = s.peek();
    if (c == '#') return s.line_comment();
    if (s.at("\"\"\"")) return s.open(kHashTdq, 3);
    if (s.at("'''")) return s.open(kHashTsq, 3);
    if (c == '"') return s.open(kHashDq, 1);
    if (c == '\'') return s.open(kHashSq, 1);
    if (c == '?') {
        if (is_word_char(s.before())) return s.skip();  // the end of a name: valid?
        s.skip();
        if (s.peek() == '\\') s.skip();
        return s.skip_char();  // a character: ?a, ?#, ?"
    }
    if (c == '~') return elixir_sigil(s);
    if (is_word_char(c)) return s.skip_word();
    s.skip();
}

void julia_step(Scan& s) {
    char c = s.peek();
    if (s.at("#=")) return s.block_comment(kJuliaBlock, 2);
    if (c == '#') return s.line_comment();
    if (is_word_char(c)) {
        s.skip_word();
        // A string macro (r"...", raw"..."): escapes only before quotes, no interpolation.
        if (!open_prefixed_string(s, kTdq, kDqMulti) && s.peek() == '`') s.open(kJuliaBt, 1);
        return;
    }
    if (s.at("\"\"\"")) return s.open(kJuliaTdq, 3);
    if (c == '"') return s.open(kJuliaDq, 1);
    if (c == '`') return s.open(kJuliaBt, 1);
    if (c == '\'') {
        if (is_word_char(s.before()) || in(s.before(), ")]}'.")) return s.skip();  // adjoint
        std::size_t length = s.char_literal(s.i);
        if (length == 0) return s.ambiguous();
        return s.skip(length);
    }
    s.skip();
}

void nim_step(Scan& s) {
    char c = s.peek();
    if (s.at("#[")) return s.block_comment(kNimBlock, 2);
    if (s.at("##[")) return s.block_comment(kNimBlock, 3);
    if (c == '#') return s.line_comment();
    if (is_word_char(c)) {
        s.skip_word();
        // A raw string with a prefix (r"...", any identifier): "" stands for a quote.
        open_prefixed_string(s, kTdqRawGreedy, kDqDoubledLine);
        return;
    }
    if (s.at("\"\"\"")) return s.open(kTdqRawGreedy, 3);
    if (c == '"') return s.open(kDqLine, 1);
    if (c == '`') return s.open(kBtIdent, 1);
    if (c == '\'') {
        std::size_t length = s.char_literal(s.i);
        return s.skip(length > 0 ? length : 1);  // else a literal's type suffix: 1'i32
    }
    s.skip();
}

// ---------------------------------------------------------------------------------------------
// The table

struct Entry {
    std::string_view name;
    Language language;
};

// Characters whose meaning after a doubtful token could reach over lines.
constexpr std::string_view kQuotesAndSlash = "\"'`/";

const Entry kLanguages[] = {
    {"python",
     {.step = python_step, .openers = "\"'", .line_end = python_line_end, .field = python_field}},
    {"ruby", {.step = ruby_step, .openers = "\"'`%/<=:?$", .line_end = ruby_line_end}},
    {"shell", {.step = shell_step, .openers = "\"'`$<\\", .line_end = shell_line_end}},
    {"elixir", {.step = elixir_step, .openers = "\"'~?"}},
    {"julia", {.step = julia_step, .openers = "\"'`#"}},
    {"nim", {.step = nim_step, .openers = "\"'`#"}},
    {"javascript", {.step = js_step, .openers = kQuotesAndSlash, .line_end = js_line_end}},
    {"typescript", {.step = js_step, .openers = kQuotesAndSlash, .line_end = js_line_end}},
    {"java",
     {.step = plain_c_step<kJava>,
      .openers = kQuotesAndSlash,
      .doubtful_line = java_unicode_escape}},
    {"c", {.step = c_step, .openers = kQuotesAndSlash, .line_end = c_line_end, .splices = true}},
    {"cpp", {.step = c_step, .openers = kQuotesAndSlash, .line_end = c_line_end, .splices = true}},
    {"csharp", {.step = csharp_step, .openers = "\"'`/@$"}},
    {"php", {.step = php_step, .openers = "\"'`/<?#", .starts_in_html = true}},
    {"go", {.step = plain_c_step<kGo>, .openers = kQuotesAndSlash}},
    {"rust", {.step = rust_step, .openers = kQuotesAndSlash}},
    {"swift", {.step = swift_step, .openers = "\"'/#"}},
    {"kotlin", {.step = plain_c_step<kKotlin>, .openers = kQuotesAndSlash}},
    {"scala", {.step = scala_step, .openers = kQuotesAndSlash}},
    {"dart", {.step = dart_step, .openers = kQuotesAndSlash}},
    {"zig", {.step = zig_step, .openers = kQuotesAndSlash}},
    {"odin", {.step = plain_c_step<kOdin>, .openers = kQuotesAndSlash}},
    {"vlang", {.step = vlang_step, .openers = kQuotesAndSlash}},
    {"fsharp", {.step = fsharp_step, .openers = "\"'`/(@$"}},
    {"sql", {.step = sql_step, .openers = "\"'`/$["}},
    {"lua", {.step = lua_step, .openers = "\"'[-"}},
    {"haskell", {.step = haskell_step<Dialect::Haskell>, .openers = "\"'{[-"}},
    {"elm", {.step = haskell_step<Dialect::Elm>, .openers = "\"'{-"}},
    {"purescript", {.step = haskell_step<Dialect::PureScript>, .openers = "\"'{-"}},
    {"idris", {.step = haskell_step<Dialect::Idris>, .openers = "\"'{-|"}},
    {"agda", {.step = haskell_step<Dialect::Agda>, .openers = "\"'{-"}},
    {"erlang", {.step = erlang_step, .openers = "\"'$%"}},
    {"matlab", {.step = matlab_step, .openers = "\"'%"}},
    {"prolog", {.step = prolog_step, .openers = "\"'`/%0"}},
    {"lisp", {.step = lisp_step, .openers = "\"|#;\\"}},
    {"scheme", {.step = lisp_step, .openers = "\"|#;\\"}},
    {"racket", {.step = lisp_step, .openers = "\"|#;\\"}},
    {"ocaml", {.step = ocaml_step, .openers = "\"'({", .block_comments_only = true}},
};

class TableLexer final : public SourceLexer {
  public:
    explicit constexpr TableLexer(const Language& language) : language_(language) {}

    LexState initial_state() const override {
        LexState state;
        if (language_.starts_in_html) state.frames.push_back(LexFrame{kHtml, 0, {}});
        return state;
    }

    LineScan scan(std::string_view line, LexState& state) const override {
        return Scan(language_, line, state).run();
    }

    LineScan scan_keeping(std::string_view line, LexState& state, std::size_t keep_at,
                          ScanPoint& kept) const override {
        Scan scan(language_, line, state);
        scan.keep_at(keep_at, kept);
        return scan.run();
    }

    LineScan resume(std::string_view line, const ScanPoint& from, LexState& state,
                    std::size_t keep_at, ScanPoint& kept) const override {
        Scan scan(language_, line, state);
        scan.keep_at(keep_at, kept);
        return scan.resume(from);
    }

    LineScan scan_literals(std::string_view line, LexState& state,
                           std::vector<std::size_t>& bounds) const override {
        Scan scan(language_, line, state);
        scan.note_literals(bounds);
        return scan.run();
    }

    bool block_comments_only() const override { return language_.block_comments_only; }

  private:
    const Language& language_;
};

}  // namespace

}  // namespace lexing

const SourceLexer* lexer_for(std::string_view language) {
    using lexing::kLanguages;
    using lexing::TableLexer;
    static const std::vector<TableLexer> lexers = [] {
        std::vector<TableLexer> all;
        for (const auto& entry : kLanguages) all.emplace_back(entry.language);
        return all;
    }();
    for (std::size_t k = 0; k < std::size(kLanguages); ++k) {
        if (kLanguages[k].name == language) return &lexers[k];
    }
    return nullptr;
}

}  // namespace comments
