/*
 * Lexes one line of source at a time to find where a comment begins and whether that finding can
 * be trusted. A compile-time table of forms describes each kind of open construct (string, block
 * comment, interpolation hole, whole-line region, spliced line, HTML page text) by its closer,
 * escape rule, hole opener and nesting. Scan moves a cursor `i` along the line. With no frame open
 * it hands control to the language's step callback, which calls open, block_comment, line_comment,
 * ambiguous or lose. With a frame on top of the LexState stack it dispatches on that form's type.
 * The stack carries over between lines, heredocs queued during a line become frames only in
 * finish, and resume restarts a line from a saved ScanPoint.
 */
#include "comments/lexer_scan.hpp"

#include <algorithm>
#include <array>

namespace comments::lexing {

namespace {

// Builds a text form. An empty close means the closer comes from the frame instead, since
// string_step falls back to frame.close, so dynamic forms get their closer when they are opened.
constexpr Form text(std::string_view close, Escape escape, bool multiline,
                    std::string_view hole = {}, std::uint8_t hole_form = kHoleBrace,
                    bool doubled_brace = false) {
    Form form;
    form.close = close;
    form.escape = escape;
    form.multiline = multiline;
    form.hole = hole;
    form.hole_form = hole_form;
    form.doubled_brace = doubled_brace;
    return form;
}

// Builds a block-comment form. With nests set, another opener inside raises the frame depth, and
// the comment ends only when a closer arrives at depth zero.
constexpr Form block(std::string_view open, std::string_view close, bool nests) {
    Form form;
    form.type = Type::Block;
    form.close = close;
    form.open = open;
    form.nests = nests;
    return form;
}

// Builds an interpolation hole; close_hole counts nested copies of the opener's first character so
// inner brackets do not end the hole.
constexpr Form hole(std::string_view open, std::string_view close) {
    Form form;
    form.type = Type::Hole;
    form.close = close;
    form.open = open;
    return form;
}

// A form with only a type, for constructs whose handling lives wholly in lines_step, run or
// html_step rather than in table fields.
constexpr Form of_type(Type type) {
    Form form;
    form.type = type;
    return form;
}

constexpr Escape kBackslash = Escape::Backslash;
constexpr Escape kNoEscape = Escape::None;
constexpr Escape kDoubled = Escape::Doubled;

// Each slot is indexed by a form id constant. Forms with the same closer and escape differ only in
// later fields, e.g. kTdqRawGreedy is kTdqRaw plus greedy_close.
constexpr std::array<Form, kFormCount> make_forms() {
    std::array<Form, kFormCount> f{};
    f[kDqLine] = text("\"", kBackslash, false);
    f[kDqMulti] = text("\"", kBackslash, true);
    f[kSqLine] = text("'", kBackslash, false);
    f[kSqMulti] = text("'", kBackslash, true);
    f[kTdq] = text("\"\"\"", kBackslash, true);
    f[kTsq] = text("'''", kBackslash, true);
    f[kTdqRaw] = text("\"\"\"", kNoEscape, true);
    f[kTsqRaw] = text("'''", kNoEscape, true);
    f[kTdqRawGreedy] = text("\"\"\"", kNoEscape, true);
    // After the closer, any further quote characters are consumed into the string: in `"""a"""""`
    // all five trailing quotes belong to the literal.
    f[kTdqRawGreedy].greedy_close = true;
    f[kDqRawLine] = text("\"", kNoEscape, false);
    f[kSqRawLine] = text("'", kNoEscape, false);
    f[kDqRawMulti] = text("\"", kNoEscape, true);
    f[kSqRawMulti] = text("'", kNoEscape, true);
    f[kBtRaw] = text("`", kNoEscape, true);
    f[kBtLine] = text("`", kBackslash, false);
    f[kBtIdent] = text("`", kNoEscape, false);
    f[kDqDoubledLine] = text("\"", kDoubled, false);
    f[kSqDoubledLine] = text("'", kDoubled, false);
    f[kDqDoubledMulti] = text("\"", kDoubled, true);
    f[kSqlSingle] = text("'", kDoubled, true);
    // Doubled quotes are text, but a backslash anywhere inside makes string_step call lose.
    f[kSqlSingle].doubt_backslash = true;
    // No closer here: the frame supplies it, e.g. block_step opens an OCaml `{id|` string with
    // "|id}".
    f[kDynamic] = text({}, kNoEscape, true);
    f[kDynamicEscaped] = text({}, kBackslash, true);
    f[kHashDynamic] = text({}, kBackslash, true, "#{");
    f[kRubyPercent] = text({}, kBackslash, true);
    // For this form the frame's close holds two characters, the bracket pair: with "()", a '('
    // raises depth and only ')' can close.
    f[kRubyPercent].nests = true;
    f[kLispBar] = text("|", kBackslash, true);
    f[kJsTemplate] = text("`", kBackslash, true, "${");
    f[kDqDollarLine] = text("\"", kBackslash, false, "${");
    f[kSqDollarLine] = text("'", kBackslash, false, "${");
    f[kDqDollarMulti] = text("\"", kBackslash, true, "${");
    f[kSqDollarMulti] = text("'", kBackslash, true, "${");
    f[kTdqDollar] = text("\"\"\"", kBackslash, true, "${");
    f[kTsqDollar] = text("'''", kBackslash, true, "${");
    f[kTdqDollarRaw] = text("\"\"\"", kNoEscape, true, "${");
    f[kTdqDollarRaw].greedy_close = true;
    f[kScalaLine] = text("\"", Escape::Dollar, false, "${");
    f[kScalaTriple] = text("\"\"\"", Escape::Dollar, true, "${");
    f[kScalaTriple].greedy_close = true;
    f[kSwiftLine] = text("\"", kBackslash, false, "\\(", kHoleParen);
    f[kSwiftTriple] = text("\"\"\"", kBackslash, true, "\\(", kHoleParen);
    // With doubled_brace, "{{" is skipped as plain text instead of opening a hole.
    f[kBraceLine] = text("\"", kBackslash, false, "{", kHoleBrace, true);
    f[kBraceVerbatim] = text("\"", kDoubled, true, "{", kHoleBrace, true);
    f[kBraceMulti] = text("\"", kBackslash, true, "{", kHoleBrace, true);
    f[kBraceTripleRaw] = text("\"\"\"", kNoEscape, true, "{", kHoleBrace, true);
    f[kHashDq] = text("\"", kBackslash, true, "#{");
    f[kHashSq] = text("'", kBackslash, true, "#{");
    f[kHashBt] = text("`", kBackslash, true, "#{");
    f[kHashTdq] = text("\"\"\"", kBackslash, true, "#{");
    f[kHashTsq] = text("'''", kBackslash, true, "#{");
    f[kHashRegex] = text("/", kBackslash, true, "#{");
    f[kJuliaDq] = text("\"", kBackslash, true, "$(", kHoleParen);
    f[kJuliaTdq] = text("\"\"\"", kBackslash, true, "$(", kHoleParen);
    f[kJuliaBt] = text("`", kBackslash, true, "$(", kHoleParen);
    f[kPhpDq] = text("\"", kBackslash, true, "{$");
    f[kPhpBt] = text("`", kBackslash, true, "{$");
    f[kShellDq] = text("\"", kBackslash, true);
    f[kShellSq] = text("'", kNoEscape, true);
    f[kShellAnsi] = text("'", kBackslash, true);
    f[kShellBt] = text("`", kBackslash, true);
    f[kPyFDq] = text("\"", kBackslash, false, "{", kHoleBrace, true);
    f[kPyFSq] = text("'", kBackslash, false, "{", kHoleBrace, true);
    f[kPyFTdq] = text("\"\"\"", kBackslash, true, "{", kHoleBrace, true);
    f[kPyFTsq] = text("'''", kBackslash, true, "{", kHoleBrace, true);
    f[kCBlock] = block("/*", "*/", false);
    f[kCBlockNested] = block("/*", "*/", true);
    f[kSqlBlock] = block("/*", "*/", false);
    f[kSqlBlock].doubt_nesting = true;
    f[kHsBlock] = block("{-", "-}", true);
    f[kMlBlock] = block("(*", "*)", true);
    // Makes block_step read strings and character literals inside the comment.
    f[kMlBlock].lexes_strings = true;
    f[kLispBlock] = block("#|", "|#", true);
    f[kJuliaBlock] = block("#=", "=#", true);
    f[kNimBlock] = block("#[", "]#", true);
    // Opener and closer both come from the frame; with an empty open, block_step never counts
    // nesting.
    f[kDynamicBlock] = block({}, {}, false);
    f[kMatlabBlock] = of_type(Type::Lines);
    f[kRubyBlock] = of_type(Type::Lines);
    f[kHeredoc] = of_type(Type::Lines);
    f[kSpliced] = of_type(Type::Spliced);
    f[kHtml] = of_type(Type::Html);
    f[kHoleBrace] = hole("{", "}");
    f[kHoleParen] = hole("(", ")");
    f[kShellCommand] = hole("(", ")");
    f[kShellParameter] = hole("{", "}");
    // Closes on "))". Traced for `$((1+(2)))`: '(' raises depth to 1, the first ')' drops it to 0,
    // then "))" at depth 0 closes.
    f[kShellArithmetic] = hole("(", "))");
    return f;
}

// Built at compile time; form_of hands out references into this table.
constexpr std::array<Form, kFormCount> kForms = make_forms();

// Trims only is_blank characters, so a trailing '\r' or '\n' stays.
std::string_view strip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Other characters that some languages take for a line end (JavaScript and C# among them): a
// comment that holds one ends there, so what follows may be code.
bool holds_other_line_end(std::string_view text) {
    // A plain byte search over the UTF-8 text, and a match anywhere counts.
    return text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos ||
           text.find("\xC2\x85") != std::string_view::npos;
}

}  // namespace

// No bounds check: callers must pass an id below kFormCount.
const Form& form_of(std::uint8_t id) { return kForms[id]; }

// Every byte at or above 0x80 counts, so a multi-byte UTF-8 letter stays inside one word.
bool is_word_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Line ends ('\r', '\n') are not blanks.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Length of the UTF-8 sequence from its lead byte, clamped to the text left: 0xE2 gives 3, or 2 if
// only two bytes remain. A stray continuation byte counts as 1, and past the end gives 0.
std::size_t char_length(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(length, text.size() - at);
}

Scan::Scan(const Language& language, std::string_view line_text, LexState& lex_state)
    : line(line_text), state(lex_state), language_(language) {}

// Walks back over blanks before `at` to find where code ends. It caches the last blank run as
// [blanks_from_, blanks_to_), so a later call from the same point jumps over it. For "ab  x" with
// at=4, k goes 4, 3, 2 and stops after 'b'; it caches 2..4 and returns 2.
std::size_t Scan::code_end(std::size_t at) const {
    std::size_t k = at;
    while (k > 0) {
        if (k == blanks_to_ && blanks_from_ < k) {
            k = blanks_from_;
        } else if (is_blank(line[k - 1])) {
            --k;
        } else {
            break;
        }
    }
    if (k < at) {
        blanks_from_ = k;
        blanks_to_ = at;
    }
    return k;
}

// True when only blanks stand before the cursor.
bool Scan::at_line_start() const { return code_end(i) == 0; }

// The last non-blank character before the cursor, or '\0' when there is none.
char Scan::previous_code() const {
    std::size_t end = code_end(i);
    return end > 0 ? line[end - 1] : '\0';
}

// The run of word characters just before that point; empty when the last non-blank character is
// not a word character.
std::string_view Scan::previous_word() const {
    std::size_t end = code_end(i);
    std::size_t start = end;
    while (start > 0 && is_word_char(line[start - 1])) --start;
    return line.substr(start, end - start);
}

// Off a word character it moves one character; otherwise it consumes the word, and with primes
// trailing apostrophes too, so x'' stays one word.
void Scan::skip_word(bool primes) {
    if (!is_word_char(peek())) {
        skip_char();
        return;
    }
    while (i < line.size() && (is_word_char(line[i]) || (primes && line[i] == '\''))) ++i;
}

// Only the outermost string opening is noted for literal bounds. literal_opened_ takes the cursor
// before the opener is skipped, which is after any prefix the language step has already read.
void Scan::open(std::uint8_t form, std::size_t opener_length, std::string close,
                std::uint32_t depth) {
    if (literal_bounds_ != nullptr && state.frames.empty() && form_of(form).type == Type::String) {
        literal_opened_ = i;
    }
    state.frames.push_back(LexFrame{form, depth, std::move(close)});
    skip(opener_length);
}

void Scan::block_comment(std::uint8_t form, std::size_t opener_length, std::string close) {
    // Remembers where the outermost block comment began, so block_step can report it for
    // block-only languages.
    if (state.frames.empty() && !comment_found()) block_opened_ = i;
    open(form, opener_length, std::move(close));
}

void Scan::expect_heredoc(std::string terminator, HeredocMatch match) {
    // Queued in pending, not frames, so the rest of this line is still lexed as code; finish turns
    // it into a frame. The frame's depth field carries the match rule.
    state.pending.push_back(LexFrame{kHeredoc, match, std::move(terminator)});
}

// The rest of the line is the comment. Only the first comment found on the line is recorded, and
// one inside an open frame is not recorded at all.
void Scan::line_comment() {
    if (!state.frames.empty()) {
        unsure_ = true;  // a comment inside an interpolation
    } else if (!comment_found()) {
        result_.comment = i;
        result_.comment_end = line.size();
    }
    // The comment span is not shortened; the line is only marked unsure.
    if (holds_other_line_end(line.substr(i))) unsure_ = true;
    stop();
}

// Gives up on this line. If a frame is open or any opener character appears later on the line, the
// carried state can't be trusted, so it is lost. Otherwise only this line stops and the state
// stays usable.
void Scan::ambiguous() {
    unsure_ = true;
    if (!state.frames.empty() ||
        line.find_first_of(language_.openers, i + 1) != std::string_view::npos) {
        lose();
        return;
    }
    stop();
}

// lost persists across lines: run and resume return an empty LineScan at once while it is set.
void Scan::lose() {
    state.lost = true;
    unsure_ = true;
    stop();
}

std::size_t Scan::char_literal(std::size_t start, char quote) const {
    std::size_t n = line.size();
    std::size_t j = start + 1;
    if (j >= n || line[j] == quote) return 0;
    if (line[j] == '\\') {
        ++j;
        if (j >= n) return 0;
        j += char_length(line, j);
        // Longer escapes: \x41, \u{1F600}, \123, \SOH, \^A.
        for (std::size_t limit = j + 12; j < n && j < limit && line[j] != quote; ++j) {
            char c = line[j];
            if (!is_word_char(c) && c != '{' && c != '}' && c != '+' && c != '^') return 0;
        }
    } else {
        j += char_length(line, j);
    }
    return j < n && line[j] == quote ? j + 1 - start : 0;
}

// Entry point for a fresh line. The lost and doubtful checks and the splice trim come before any
// frame handling, so carried frames see the trimmed line.
LineScan Scan::run() {
    if (state.lost) return {};
    if (language_.doubtful_line != nullptr && language_.doubtful_line(line)) {
        lose();
        return {};
    }
    if (language_.splices) {
        // A backslash followed only by blanks still joins the lines, as GCC reads them.
        std::size_t end = line.size();
        while (end > 0 && is_blank(line[end - 1])) --end;
        // Trimming leaves the backslash as the line's last character, which the Spliced check and
        // string_step's line-end escape both test.
        if (end > 0 && line[end - 1] == '\\') line = line.substr(0, end);
    }
    if (const LexFrame* frame = top()) {
        const Form& form = form_of(frame->form);
        if (form.type == Type::Lines) {
            unsure_ = true;
            // lines_step normally stops the line; only a PHP heredoc terminator leaves the cursor
            // after it so code scanning continues.
            lines_step(form);
        } else if (form.type == Type::Spliced) {
            unsure_ = true;
            // A spliced frame lasts while each line ends in a backslash, and the whole line is
            // skipped either way.
            if (line.empty() || line.back() != '\\') state.frames.pop_back();
            stop();
        }
    }
    if (literal_bounds_ != nullptr && in_literal()) {
        literal_open_ = true;  // a literal goes on from the line before
        // Bounds are pushed in pairs; a literal carried over opens at 0.
        literal_bounds_->push_back(0);
    }
    return go_on();
}

// Checks the bottom frame, so a hole nested inside a string still counts as inside the literal.
bool Scan::in_literal() const {
    return !state.frames.empty() && form_of(state.frames.front().form).type == Type::String;
}

// Compares the literal state before and after one step and records only changes. An opening is
// recorded at the opener rather than the step start when open saw it.
void Scan::note_literal_bound(std::size_t step_start) {
    const bool inside = in_literal();
    if (inside == literal_open_) {
        if (!inside) literal_opened_ = LineScan::npos;  // opened and closed within the step
        return;
    }
    literal_open_ = inside;
    // A language's step may read a prefix ("r", "f", "@") before it opens the string.
    literal_bounds_->push_back(!inside                             ? i
                               : literal_opened_ != LineScan::npos ? literal_opened_
                                                                   : step_start);
    literal_opened_ = LineScan::npos;
}

// Restores a ScanPoint and seeds the code_end cache with the saved value, so looking back never
// rescans text before the restart point. The doubtful and splice checks look only from the restart
// point on.
LineScan Scan::resume(const ScanPoint& from) {
    state = from.state;
    i = from.at;
    result_ = from.result;
    unsure_ = from.unsure;
    continued_ = from.continued;
    block_opened_ = from.block_opened;
    blanks_from_ = from.code_end;
    blanks_to_ = from.at;
    if (state.lost) return {};
    // What `run` looks at in the whole line before its first token, for the part not yet seen.
    if (language_.doubtful_line != nullptr && language_.doubtful_line(line.substr(i))) {
        lose();
        return {};
    }
    if (language_.splices) {
        std::size_t end = line.size();
        while (end > i && is_blank(line[end - 1])) --end;
        if (end > i && line[end - 1] == '\\') line = line.substr(0, end);
    }
    return go_on();
}

// Main loop. A snapshot is taken only when the cursor lands exactly on keep_at_ and kept_ is still
// empty, so a step that jumps past keep_at_ takes none, and later visits do not overwrite it.
LineScan Scan::go_on() {
    while (i < line.size() && !state.lost) {
        if (i == keep_at_ && kept_ != nullptr && kept_->at == LineScan::npos) {
            *kept_ = ScanPoint{i, state, result_, unsure_, continued_, block_opened_, code_end(i)};
        }
        const std::size_t step_start = i;
        step();
        if (literal_bounds_ != nullptr) note_literal_bound(step_start);
    }
    // Closes a literal still open at the line end, so bounds stay paired.
    if (literal_bounds_ != nullptr && literal_open_) {
        literal_open_ = false;  // still open at the line's end
        literal_bounds_->push_back(line.size());
    }
    finish();
    return result_;
}

void Scan::step() {
    const LexFrame* frame = top();
    if (frame == nullptr) return code_step();
    const Form& form = form_of(frame->form);
    switch (form.type) {
        case Type::String:
            string_step(form);
            break;
        case Type::Block:
            block_step(form);
            break;
        case Type::Hole:
            // Inside a hole, brackets are counted first; anything else is lexed as ordinary code.
            if (!close_hole(form)) code_step();
            break;
        case Type::Html:
            html_step();
            break;
        case Type::Lines:  // opened on this line: the rest of the line belongs to it
        case Type::Spliced:
            stop();
            break;
    }
}

// Ensures progress: if the language step neither moved, lost, nor left a frame open, one character
// is skipped, so the loop cannot spin.
void Scan::code_step() {
    std::size_t start = i;
    language_.step(*this);
    if (i == start && !state.lost && top() == nullptr) skip_char();
}

// Consumes string text until a closer or a hole opener. On a hole it returns right away, so step
// handles the new frame on top.
void Scan::string_step(const Form& form) {
    LexFrame& frame = state.frames.back();
    const std::uint8_t id = frame.form;
    std::string_view close = form.close.empty() ? std::string_view(frame.close) : form.close;
    while (i < line.size()) {
        if (id == kShellDq) {
            // Checked longest first so "$((" is not read as "$(".
            if (at("$((")) return open(kShellArithmetic, 3);
            if (at("$(")) return open(kShellCommand, 2);
            if (at("${")) return open(kShellParameter, 2);
            if (at("`")) return open(kShellBt, 1);
        }
        if (!form.hole.empty() && at(form.hole)) {
            if (form.doubled_brace && at("{{")) {
                skip(2);
                continue;
            }
            // With a field callback the language parses the hole itself, given the closer, and
            // scanning resumes in the string.
            if (language_.field != nullptr) {
                skip(form.hole.size());
                language_.field(*this, close);
                if (state.lost || i >= line.size()) return;
                continue;
            }
            return open(form.hole_form, form.hole.size());
        }
        char c = line[i];
        if (form.escape == Escape::Backslash && c == '\\') {
            if (i + 1 >= line.size()) {
                // A backslash ending the line keeps a single-line string open across finish.
                continued_ = true;  // the escaped line end: the text goes on
                skip();
                return;
            }
            skip();
            skip_char();
            continue;
        }
        if (form.escape == Escape::Dollar && c == '$') {
            skip();
            skip_char();
            continue;
        }
        if (form.doubt_backslash && c == '\\') return lose();
        // Nesting applies only when the frame's close is a two-character bracket pair of distinct
        // characters.
        if (form.nests && c == close[0] && close.size() == 2 && close[0] != close[1]) {
            ++frame.depth;  // Ruby's %() literals nest their brackets
            skip();
            continue;
        }
        std::string_view closer = form.nests ? close.substr(close.size() - 1) : close;
        if (at(closer)) {
            if (form.escape == Escape::Doubled &&
                line.substr(i + closer.size(), closer.size()) == closer) {
                skip(2 * closer.size());
                continue;
            }
            skip(closer.size());
            if (form.nests && frame.depth > 0) {
                --frame.depth;
                continue;
            }
            if (form.greedy_close) {
                while (i < line.size() && line[i] == closer.back()) skip();
            }
            state.frames.pop_back();
            return;
        }
        skip_char();
    }
}

// Consumes comment text until its closer, counting nested openers when the form nests.
void Scan::block_step(const Form& form) {
    LexFrame& frame = state.frames.back();
    std::string_view close = form.close.empty() ? std::string_view(frame.close) : form.close;
    while (i < line.size()) {
        char c = line[i];
        if (form.lexes_strings) {
            // OCaml reads strings and character literals inside comments: "*)" in a string
            // does not close the comment.
            if (c == '"') return open(kDqMulti, 1);
            if (c == '\'') {
                std::size_t length = char_literal(i);
                skip(length > 0 ? length : 1);
                continue;
            }
            if (c == '{') {
                std::size_t j = i + 1;
                while (j < line.size() && ((line[j] >= 'a' && line[j] <= 'z') || line[j] == '_'))
                    ++j;
                if (j < line.size() && line[j] == '|') {
                    std::string id(line.substr(i + 1, j - i - 1));
                    // OCaml quoted string: "{foo|" is 5 bytes long and closes with "|foo}".
                    return open(kDynamic, j + 1 - i, "|" + id + "}");
                }
            }
        }
        if (!form.open.empty() && at(form.open)) {
            if (form.nests) {
                ++frame.depth;
                skip(form.open.size());
                continue;
            }
            // The opener is tested before the closer at each position.
            if (form.doubt_nesting) return lose();
        }
        if (at(close)) {
            skip(close.size());
            if (frame.depth > 0) {
                --frame.depth;
                continue;
            }
            state.frames.pop_back();
            if (state.frames.empty()) {
                // Only when the outermost block closes, and only for block-only languages, is a
                // comment recorded, ending just past the closer.
                if (language_.block_comments_only && block_opened_ != LineScan::npos &&
                    !comment_found()) {
                    result_.comment = block_opened_;
                    result_.comment_end = i;
                }
                block_opened_ = LineScan::npos;
            }
            return;
        }
        skip_char();
    }
}

// Runs at line start while a whole-line frame is on top. MATLAB's %{ and %} count only when alone
// on the line apart from blanks, and nested pairs are tracked in depth.
void Scan::lines_step(const Form&) {
    LexFrame& frame = state.frames.back();
    switch (frame.form) {
        case kMatlabBlock: {
            std::string_view content = strip_blanks(line);
            if (content == "%{") {
                ++frame.depth;
            } else if (content == "%}") {
                if (frame.depth == 0) {
                    state.frames.pop_back();
                } else {
                    --frame.depth;
                }
            }
            return stop();
        }
        case kRubyBlock:
            // "=end" must start the line and be followed by a blank or the line end.
            if (line.substr(0, 4) == "=end" && (line.size() == 4 || is_blank(line[4]))) {
                state.frames.pop_back();
            }
            return stop();
        case kHeredoc: {
            std::string_view content = line;
            // depth holds the HeredocMatch: tabs-stripped removes only leading tabs, exact-line
            // removes nothing, and others remove all leading blanks.
            if (frame.depth == kTabsStripped) {
                while (!content.empty() && content.front() == '\t') content.remove_prefix(1);
            } else if (frame.depth != kExactLine) {
                while (!content.empty() && is_blank(content.front())) content.remove_prefix(1);
            }
            if (frame.depth == kTokenAtStart) {
                // PHP: the terminator begins the line and code may follow it.
                if (content.substr(0, frame.close.size()) == frame.close &&
                    !is_word_char(content.size() > frame.close.size() ? content[frame.close.size()]
                                                                      : '\0')) {
                    // line.size() - content.size() is the stripped indent: for "  EOT;" with
                    // "EOT", i = 6-4+3 = 5, at ';', and scanning goes on.
                    i = line.size() - content.size() + frame.close.size();
                    state.frames.pop_back();
                    return;
                }
            } else if (content == frame.close) {
                state.frames.pop_back();
            }
            return stop();
        }
        default:
            return stop();
    }
}

// Skips page text up to a PHP open tag. "<?php" in any letter case, followed by a blank or the
// line end, and "<?=" both return to code.
void Scan::html_step() {
    while (i < line.size()) {
        std::size_t tag = line.find("<?", i);
        if (tag == std::string_view::npos) return stop();
        i = tag;
        std::string_view word = line.substr(i + 2, 3);
        // OR with 0x20 lowercases ASCII letters, so "PHP" and "Php" match too.
        bool php_word = word.size() == 3 && (word[0] | 0x20) == 'p' && (word[1] | 0x20) == 'h' &&
                        (word[2] | 0x20) == 'p';
        if (php_word && (i + 5 >= line.size() || is_blank(line[i + 5]))) {
            state.frames.pop_back();
            return skip(5);
        }
        if (at("<?=")) {
            state.frames.pop_back();
            return skip(3);
        }
        // A short open tag "<? " is PHP only where the setting allows it.
        if (i + 2 >= line.size() || is_blank(line[i + 2])) return lose();
        skip(2);  // "<?xml" and the like belong to the page
    }
}

// Returns false for characters that neither nest nor close, so code_step lexes them inside the
// hole.
bool Scan::close_hole(const Form& form) {
    LexFrame& frame = state.frames.back();
    char c = line[i];
    if (c == form.open[0]) {
        ++frame.depth;
        skip();
        return true;
    }
    if (frame.depth == 0 && at(form.close)) {
        skip(form.close.size());
        state.frames.pop_back();
        return true;
    }
    if (c == form.close[0] && frame.depth > 0) {
        --frame.depth;
        skip();
        return true;
    }
    return false;
}

// Ends the line. It drops unterminated single-line strings first, then lets the language inspect
// the end, then computes sure before queued heredocs become frames, so a heredoc queued here
// doesn't make this line unsure.
void Scan::finish() {
    if (const LexFrame* frame = top()) {
        const Form& form = form_of(frame->form);
        if (form.type == Type::String && !form.multiline && !continued_) {
            state.frames.pop_back();  // unterminated on its line: the language stops it here
            unsure_ = true;
        }
    }
    if (language_.line_end != nullptr && !state.lost) language_.line_end(*this);
    result_.sure = !unsure_ && !state.lost && state.frames.empty();
    // Pushed in reverse so the first queued heredoc ends on top: after <<A <<B, A is read first on
    // the next line.
    for (auto heredoc = state.pending.rbegin(); heredoc != state.pending.rend(); ++heredoc) {
        state.frames.push_back(std::move(*heredoc));
    }
    state.pending.clear();
    // The state is kept for every line: constructs left open line after line (interpolation
    // holes inside holes) would make that grow with the square of the file. Far deeper than
    // real code nests, the lexer gives up, as for any text it cannot tell.
    constexpr std::size_t kMaxOpenFrames = 64;
    constexpr std::size_t kMaxClosingBytes = 4096;
    std::size_t closing_bytes = 0;
    for (const LexFrame& frame : state.frames) closing_bytes += frame.close.size();
    // Exceeding either limit clears the stack and marks the state lost, so every later line
    // returns empty.
    if (state.frames.size() > kMaxOpenFrames || closing_bytes > kMaxClosingBytes) {
        state.frames.clear();
        state.frames.shrink_to_fit();
        state.lost = true;
        result_.sure = false;
    }
}

}  // namespace comments::lexing
