// Where a source line's own trailing comment begins, as the language's lexer sees it.
//
// Writing a comment into a line is safe only where the line ends in plain code, and replacing
// its comment only from where that comment really begins: a "#" inside a string, a "//" inside
// a web address in quotes, a "--" that is an operator are no comments. Each language's lexer
// follows the text from the top of the file (strings, character literals, block comments and
// constructs that span lines) and says, line by line, where the trailing comment begins and
// whether it is sure of that. Where the language's rules leave a doubt (a "/" that may start a
// regular expression, a construct whose meaning changed between versions), the line is marked
// unsure; where the doubt could change how later lines read, every later line is unsure too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comments {

// One construct still open at a line's end: a string, a block comment, an interpolation hole.
struct LexFrame {
    std::uint8_t form = 0;    // what kind of construct (the lexer's own numbering)
    std::uint32_t depth = 0;  // nesting of block comments, or of brackets inside a hole
    std::string close;        // closing text fixed at the opening (raw strings, heredocs)
    bool operator==(const LexFrame&) const = default;
};

struct LexState {
    std::vector<LexFrame> frames;   // innermost last; empty in plain code
    std::vector<LexFrame> pending;  // heredocs whose bodies begin on the next line
    bool lost = false;              // from here on the lexer cannot tell code from text
    std::uint8_t context = 0;       // how the last code line ended, where a language needs it
    bool operator==(const LexState&) const = default;
};

struct LineScan {
    static constexpr std::size_t npos = std::string_view::npos;
    bool sure = false;               // every token was certain and the line ends in plain code
    std::size_t comment = npos;      // where the line's first trailing comment begins
    std::size_t comment_end = npos;  // where it ends: the line's end, or after a block's closer
};

// Where a scan stood between two tokens of its line, to go on from there over another line that
// holds the same text before that position: the rest of a line rewritten again and again is
// lexed without its unchanged beginning.
struct ScanPoint {
    std::size_t at = LineScan::npos;  // npos: the scan never stood there
    LexState state;
    LineScan result;
    bool unsure = false;
    bool continued = false;
    std::size_t block_opened = LineScan::npos;
    std::size_t code_end = 0;  // after the last character before `at` that is not a blank
};

class SourceLexer {
  public:
    // The state at the top of a file.
    virtual LexState initial_state() const = 0;

    // Lexes one line (without its line end) from `state`, leaving there the next line's state.
    virtual LineScan scan(std::string_view line, LexState& state) const = 0;

    // As `scan`, keeping in `kept` where the scan stood when it reached `keep_at`.
    virtual LineScan scan_keeping(std::string_view line, LexState& state, std::size_t keep_at,
                                  ScanPoint& kept) const = 0;

    // As `scan` of `line` from the state before it, going on from `from` (kept by a scan of a
    // line with the same text before `from.at`), keeping in `kept` where it stood at `keep_at`.
    virtual LineScan resume(std::string_view line, const ScanPoint& from, LexState& state,
                            std::size_t keep_at, ScanPoint& kept) const = 0;

    // As `scan`, noting in `bounds` where the line's string literals (the outermost constructs
    // of a string form) open and close, in turn: each opening at its opener (or the prefix
    // before it), each closing after its closer; one open at the line's start opens at 0, one
    // still open at its end closes there.
    virtual LineScan scan_literals(std::string_view line, LexState& state,
                                   std::vector<std::size_t>& bounds) const = 0;

    // True when the language's own comment is a block that closes on its line (OCaml): the
    // scan then reports that block, and a written comment carries the closer.
    virtual bool block_comments_only() const = 0;

  protected:
    ~SourceLexer() = default;
};

// The lexer of a language that takes written comments, or nullptr.
const SourceLexer* lexer_for(std::string_view language);

}  // namespace comments
