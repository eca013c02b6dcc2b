// The comment injector's core: the prefix each language's comments are written with, the line
// numbers of the comment store, and the rewrite of a source file's lines.
//
// A file is read once, every entry for it is applied to its lines in store order, and the file
// is written once, whole, through a temporary file renamed over the original (Python's
// universal line ends become line feeds, as in the files the comment store was made from).
// Nothing that could change what the code means is written: a line is rewritten only where its
// language's lexer is sure where the line's own comment begins, and only when the rewritten
// line still reads the same way, the written comment where it was put.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/files.hpp"
#include "comments/source_lexer.hpp"

namespace comments {

// The comment prefix written for `language`, or nothing for a language without one.
std::optional<std::string_view> written_prefix(std::string_view language);

struct LineNumber {
    std::size_t value;   // saturates for numbers beyond any file's length
    std::string digits;  // the number in decimal, without sign, underscores or leading zeros
};

// A positive whole number as Python's `int()` reads decimal text (blanks around it, a "+",
// single underscores between digits, leading zeros), and no "-" anywhere; nothing otherwise.
std::optional<LineNumber> parse_line_number(std::string_view text);

// A stored comment's text as it is written: white space trimmed, one leading `prefix` removed
// and the rest trimmed again.
std::string_view comment_body(std::string_view content, std::string_view prefix);

// Where a store entry's `file` lies: `file` joined to `base`, or `file` alone when absolute.
std::string joined_path(std::string_view base, std::string_view file);

// The real path of `path` when it exists and lies inside the directory whose real path is
// `real_base` (links followed both ways); nothing when it is absent or lies outside. A failure
// other than absence throws OsError.
std::optional<std::string> project_file(const std::string& path,
                                        const std::optional<std::string>& real_base);

enum class PutResult {
    Written,
    BeyondEnd,           // no such line
    Unsure,              // the lexer cannot tell where the line's comment would go
    InterpreterLine,     // a first line "#!..." names the script's interpreter
    EncodingLine,        // a Python encoding declaration
    ContinuedLine,       // the line's code ends in a backslash that joins the next line to it
    DirectiveComment,    // the line's comment is one that a compiler or tool reads
    DirectiveText,       // the written comment would be one that a compiler or tool reads
    StringComment,       // the stored text was taken from a string literal of the line
    ControlCharacter,    // the comment text holds a control character
    ForeignContent,      // the file's content is of another language than its name says
    LoneCarriageReturn,  // the file holds a carriage return that ends no line
    LinkedFile,          // the store names a symbolic link (found by the caller)
};

// Why a line was left as it is, for the report; nothing for a plain failure (no such line, a
// file that cannot be read or written) and for a written line.
std::optional<std::string_view> refusal_reason(PutResult result);

// True when `path` itself (not the directories on the way) is a symbolic link: the injection
// never writes through one, whose target may be of another language than its name.
bool is_symbolic_link(const std::string& path);

class SourceEdit {
  public:
    // Reads the regular file `path` as strict UTF-8 for `language`, whose comments are written
    // with `prefix`; nothing when the language's prefix is another one, the file cannot be
    // read, it is not UTF-8, or `refused` refuses the file that was opened.
    static std::optional<SourceEdit> open(const std::string& path, std::string_view language,
                                          std::string_view prefix,
                                          const base::OpenedFileRefusal* refused = nullptr);

    // Makes line `number` (from 1) end in a comment that carries `comment`.
    PutResult put(std::size_t number, std::string_view comment) {
        return put(number, comment, nullptr);
    }

    // Makes line `number` end in each of `comments` in turn, with the outcome of each, as `put`
    // one after the other would: each replaces the comment the one before wrote, and only that
    // comment is lexed again, not the rest of the line.
    std::vector<PutResult> put_each(std::size_t number,
                                    const std::vector<std::string_view>& comments);

    bool changed() const { return changed_; }

    // Writes the lines back (temporary file, then rename); throws OsError.
    void save() const;

  private:
    SourceEdit(std::string path, const SourceLexer& lexer, std::string_view language,
               std::string_view prefix)
        : path_(std::move(path)), lexer_(&lexer), language_(language), prefix_(prefix) {}

    // Where the comment last written into a line begins, with the lexer's state there.
    struct WrittenComment {
        ScanPoint point;
    };

    PutResult put(std::size_t number, std::string_view comment, ScanPoint* kept);
    PutResult put_again(std::size_t index, std::string_view comment, WrittenComment& last);
    const LexState& state_after(std::size_t index) const;
    std::string written_comment(std::string_view comment) const;  // as it stands in the line
    // Why `comment` may not be written into line `index`, or Written. `code_checked`: the
    // line's code passed these checks before (only comments were written into it since), so
    // the checks of the code alone, the encoding declaration and the continued line, still hold.
    PutResult refusal(std::size_t index, std::string_view comment, bool code_checked) const;
    // What the extraction finds in a line as it was read, by the text it stores (its comment
    // body): whether found only inside a literal of the line.
    struct FoundText {
        bool in_literal = false;  // found where a literal, not a comment, begins
        bool elsewhere = false;   // found where a comment of the line begins
    };
    using FoundTexts = std::unordered_map<std::string, FoundText>;
    // Made on the first question about line `index`, before anything is written into it: the
    // line is lexed and searched once, whatever the number of its entries.
    const FoundTexts& found_texts(std::size_t index) const;
    // True when `comment` is a text the extraction found in line `index` only inside a literal
    // of the line, not in a comment of it.
    bool taken_from_a_string(std::size_t index, std::string_view comment) const;
    // True when `text` ends in "??/", which ISO C and C++ (with trigraphs) read as a backslash
    // that joins the next line to this one.
    bool trigraph_splice(std::string_view text) const;

    std::string path_;
    const SourceLexer* lexer_;
    std::string language_;
    std::string_view prefix_;
    std::optional<PutResult> whole_file_refused_;  // the file is left as it is
    std::vector<std::string> lines_;               // without their line ends
    bool ends_with_line_end_ = false;
    std::vector<LexState> states_;  // the state at each line's start
    LexState final_state_;
    std::vector<LineScan> scans_;
    // Where the string literals of the lines as read open and close (see
    // SourceLexer::scan_literals): line k's from bounds_from_[k] to bounds_from_[k + 1].
    std::vector<std::size_t> literal_bounds_;
    std::vector<std::size_t> bounds_from_;
    bool changed_ = false;
    mutable std::unordered_map<std::size_t, FoundTexts> found_texts_;
};

}  // namespace comments
