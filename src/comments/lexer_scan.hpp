// The machinery the per-language lexers share: the kinds of constructs that can stay open from
// one line to the next, and the scan of one line. Internal to the comment core.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comments/source_lexer.hpp"

namespace comments::lexing {

enum class Type : std::uint8_t {
    String,   // ends at its closer; may hold interpolation holes
    Block,    // a block comment
    Hole,     // code inside a string (an interpolation), ends at its closing bracket
    Lines,    // a construct that opens and closes on lines of their own (heredoc, =begin)
    Spliced,  // a C line comment continued by a backslash at the line's end
    Html,     // PHP text outside the <?php ... ?> tags
};

enum class Escape : std::uint8_t {
    None,
    Backslash,  // a backslash takes the next character (the line end included)
    Doubled,    // the closer written twice stands for itself
    Dollar,     // "$" takes the next character (Scala's interpolators)
};

struct Form {
    Type type = Type::String;
    std::string_view close;  // empty: the frame's own closing text
    Escape escape = Escape::None;
    bool multiline = true;         // may span lines; else unterminated at a line end
    std::string_view hole;         // String: opener of an interpolation hole
    std::uint8_t hole_form = 0;    // the Hole it opens
    bool doubled_brace = false;    // "{{" is a literal brace, no hole
    std::string_view open;         // Block: the opener, counted when blocks nest; Hole: bracket
    bool nests = false;            // Block: nested blocks; String: the frame's closing text is
                                   // an opening and a closing bracket, which nest
    bool lexes_strings = false;    // Block: strings and character literals are lexed inside
    bool doubt_nesting = false;    // Block: dialects differ on nesting, an inner opener is a doubt
    bool doubt_backslash = false;  // String: dialects differ on backslashes
    bool greedy_close = false;     // String: quotes right after the closer still belong to it
};

// Every construct, numbered for LexFrame::form.
enum FormId : std::uint8_t {
    kDqLine,           // "..."   backslash, one line
    kDqMulti,          // "..."   backslash
    kSqLine,           // '...'   backslash, one line (character literals)
    kSqMulti,          // '...'   backslash
    kTdq,              // """...""" backslash
    kTsq,              // '''...''' backslash
    kTdqRaw,           // """...""" no escapes
    kTdqRawGreedy,     // """...""" no escapes, extra quotes before the closer are text
    kTsqRaw,           // '''...''' no escapes
    kDqRawLine,        // "..."   no escapes, one line
    kSqRawLine,        // '...'   no escapes, one line
    kDqRawMulti,       // "..."   no escapes
    kSqRawMulti,       // '...'   no escapes
    kBtRaw,            // `...`   no escapes
    kBtLine,           // `...`   backslash, one line
    kBtIdent,          // `...`   no escapes, one line (quoted identifiers)
    kDqDoubledLine,    // "..."   "" escape, one line
    kSqDoubledLine,    // '...'   '' escape, one line
    kDqDoubledMulti,   // "..."   "" escape
    kSqlSingle,        // '...'   '' escape; a backslash is a doubt (dialects differ)
    kDynamic,          // closer chosen at the opening, no escapes
    kDynamicEscaped,   // closer chosen at the opening, backslash
    kHashDynamic,      // closer chosen at the opening, backslash, #{} holes (Elixir sigils)
    kRubyPercent,      // %q(...) backslash, brackets nest
    kLispBar,          // |...|   backslash
    kJsTemplate,       // `...${}...`
    kDqDollarLine,     // "...${}..."  backslash, one line
    kSqDollarLine,     // '...${}...'  backslash, one line
    kDqDollarMulti,    // "...${}..."  backslash
    kSqDollarMulti,    // '...${}...'  backslash
    kTdqDollar,        // """...${}..."""  backslash
    kTsqDollar,        // '''...${}...'''  backslash
    kTdqDollarRaw,     // """...${}..."""  no escapes
    kScalaLine,        // id"...${}..."    $ escape, one line
    kScalaTriple,      // id"""...${}..."""
    kSwiftLine,        // "...\(...)..."   backslash, one line
    kSwiftTriple,      // """...\(...)..."""
    kBraceLine,        // $"...{}..."  backslash, one line ({{ literal)
    kBraceVerbatim,    // $@"...{}..." "" escape
    kBraceMulti,       // $"...{}..."  backslash (F#)
    kBraceTripleRaw,   // $"""...{}..."""
    kHashDq,           // "...#{}..."  backslash
    kHashSq,           // '...#{}...'  backslash
    kHashBt,           // `...#{}...`  backslash
    kHashTdq,          // """...#{}...""" backslash
    kHashTsq,          // '''...#{}...''' backslash
    kHashRegex,        // /...#{}.../  backslash
    kJuliaDq,          // "...$()..."  backslash
    kJuliaTdq,         // """...$()..."""
    kJuliaBt,          // `...$()...`
    kPhpDq,            // "...{$}..."  backslash
    kPhpBt,            // `...{$}...`  backslash
    kShellDq,          // "...$()...${}...`...`..."  backslash
    kShellSq,          // '...'   no escapes
    kShellAnsi,        // $'...'  backslash
    kShellBt,          // `...`   backslash
    kPyFDq,            // f"...{}..."  backslash, one line
    kPyFSq,            // f'...{}...'
    kPyFTdq,           // f"""...{}..."""
    kPyFTsq,           // f'''...{}...'''
    kCBlock,           // /* */
    kCBlockNested,     // /* */ nested
    kSqlBlock,         // /* */ (nesting differs between dialects)
    kHsBlock,          // {- -} nested
    kMlBlock,          // (* *) nested, strings lexed inside
    kLispBlock,        // #| |# nested
    kJuliaBlock,       // #= =# nested
    kNimBlock,         // #[ ]# nested
    kDynamicBlock,     // closer chosen at the opening (Lua's long comments)
    kMatlabBlock,      // lines %{ ... %}
    kRubyBlock,        // lines =begin ... =end
    kHeredoc,          // lines up to the terminator in `close`; depth: how it is matched
    kSpliced,          // C line comment continued on this line
    kHtml,             // PHP outside its tags
    kHoleBrace,        // ${ ... }, #{ ... }, { ... }
    kHoleParen,        // \( ... ), $( ... )
    kShellCommand,     // $( ... )
    kShellParameter,   // ${ ... }
    kShellArithmetic,  // $(( ... ))
    kFormCount,
    kNoForm = 0xFF,
};

const Form& form_of(std::uint8_t id);

// How a heredoc's terminator line is matched (LexFrame::depth of a kHeredoc frame).
enum HeredocMatch : std::uint32_t {
    kExactLine = 0,      // the whole line is the terminator
    kTabsStripped = 1,   // after leading tabs (sh <<-)
    kBlankStripped = 2,  // after leading blanks (Ruby <<- and <<~)
    kTokenAtStart = 3,   // the terminator begins the line after blanks (PHP)
};

class Scan;

struct Language {
    void (*step)(Scan&);                // one token of code at the scan position
    std::string_view openers;           // characters that may open a construct over lines
    void (*line_end)(Scan&) = nullptr;  // after the line (continuations)
    // An interpolation field, read by the language itself from just after its opener to just
    // after its closer (Python's f-strings); `host_close` closes the string around it.
    void (*field)(Scan&, std::string_view host_close) = nullptr;
    bool (*doubtful_line)(std::string_view) = nullptr;  // nothing from this line on can be told
    bool splices = false;              // C: a backslash before the line end joins lines
    bool starts_in_html = false;       // PHP
    bool block_comments_only = false;  // OCaml
};

bool is_word_char(char c);  // ASCII letters, digits, "_" and every byte of a non-ASCII character
bool is_digit(char c);
bool is_alpha(char c);
bool is_blank(char c);  // space, tab, vertical tab, form feed

// Length of the UTF-8 character that begins at `text[at]` (1 for a stray byte).
std::size_t char_length(std::string_view text, std::size_t at);

class Scan {
  public:
    Scan(const Language& language, std::string_view line, LexState& state);
    LineScan run();
    // Keeps in `kept` where the scan stands when it reaches `at` between two tokens.
    void keep_at(std::size_t at, ScanPoint& kept) {
        keep_at_ = at;
        kept_ = &kept;
    }
    // Goes on from `from`, kept by a scan of a line with the same text before `from.at`.
    LineScan resume(const ScanPoint& from);
    // Notes in `bounds` where the line's string literals open and close (see
    // SourceLexer::scan_literals).
    void note_literals(std::vector<std::size_t>& bounds) { literal_bounds_ = &bounds; }

    // -- For the languages' code steps ---------------------------------------------------------
    std::string_view line;
    std::size_t i = 0;
    LexState& state;

    char peek(std::size_t ahead = 0) const {
        return i + ahead < line.size() ? line[i + ahead] : '\0';
    }
    bool at(std::string_view text) const { return line.substr(i, text.size()) == text; }
    bool at_line_start() const;  // only blanks before the scan position
    char before() const { return i > 0 ? line[i - 1] : '\0'; }
    char previous_code() const;              // the last non-blank character before the position
    std::string_view previous_word() const;  // the word that ends at previous_code()
    const LexFrame* top() const { return state.frames.empty() ? nullptr : &state.frames.back(); }
    std::uint8_t top_form() const {
        return state.frames.empty() ? std::uint8_t{kNoForm} : state.frames.back().form;
    }

    void skip(std::size_t count = 1) { i = std::min(line.size(), i + count); }
    void skip_char() { skip(char_length(line, i)); }
    void skip_word(bool primes = false);  // a run of word characters (and "'" when `primes`)
    // Opens a construct whose opener is `opener_length` characters long.
    void open(std::uint8_t form, std::size_t opener_length, std::string close = {},
              std::uint32_t depth = 0);
    // A heredoc whose body begins on the next line.
    void expect_heredoc(std::string terminator, HeredocMatch match);
    void line_comment();  // a line comment begins here and runs to the line's end
    void block_comment(std::uint8_t form, std::size_t opener_length, std::string close = {});
    void unsure() { unsure_ = true; }
    void ambiguous();  // the rest of the line cannot be told; later lines too if it could matter
    void lose();       // nothing from here on can be told
    void stop() { i = line.size(); }

    // Length of the character literal that begins at `at` ('x', '\n', '\u{41}'), or 0.
    std::size_t char_literal(std::size_t at, char quote = '\'') const;
    bool comment_found() const { return result_.comment != LineScan::npos; }
    std::size_t comment_start() const { return result_.comment; }

  private:
    // Where the blanks that end at `at` begin. A line rewritten comment after comment gains a
    // blank before each; the run of blanks found last is remembered (and kept with a
    // ScanPoint), so that looking back over it costs nothing the next time.
    std::size_t code_end(std::size_t at) const;

    void step();  // one token, by what is open at the scan position
    void code_step();
    void string_step(const Form& form);
    void block_step(const Form& form);
    void lines_step(const Form& form);
    void html_step();
    bool close_hole(const Form& form);
    void finish();
    LineScan go_on();         // the tokens from the scan position, then the line's end
    bool in_literal() const;  // the outermost open construct is a string
    void note_literal_bound(std::size_t step_start);

    std::size_t keep_at_ = LineScan::npos;
    ScanPoint* kept_ = nullptr;

    const Language& language_;
    LineScan result_;
    bool unsure_ = false;
    bool continued_ = false;                     // the line ended in an escaped line end
    std::size_t block_opened_ = LineScan::npos;  // where a top-level block comment began
    mutable std::size_t blanks_from_ = 0;        // line[blanks_from_, blanks_to_) are blanks
    mutable std::size_t blanks_to_ = 0;
    std::vector<std::size_t>* literal_bounds_ = nullptr;
    bool literal_open_ = false;                    // as the last bound noted left it
    std::size_t literal_opened_ = LineScan::npos;  // where `open` began an outermost string
};

}  // namespace comments::lexing
