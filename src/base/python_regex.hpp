// Expressions written in the interpreter's `re` dialect, run on RE2.
//
// The comment tables keep Python's texts; each text is translated once into RE2 syntax with the
// meaning Python gives it (`.` without dot-all excludes only the line feed, `\w` and `\s` are
// Unicode classes, `$` in multi-line mode, ...). RE2 matches in linear time, so no source file
// can stall a scan. Constructs that RE2 cannot express with Python's meaning (look-around,
// back-references, Unicode word boundaries, `$` outside multi-line mode, expressions that can
// match the empty text) are refused when the expression is translated.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
class StringPiece;
}  // namespace re2

namespace base {

struct PythonFlags {
    bool dot_all = false;     // re.DOTALL
    bool multi_line = false;  // re.MULTILINE
    // The expression is applied to each line of a text on its own (the text split at line
    // feeds). The translation then never matches a line feed, so one search over the whole text
    // finds exactly the matches that the searches line by line would find.
    bool per_line = false;
    // Only whether the expression matches is ever asked, never where (a path test). "$" outside
    // multi-line mode is then allowed where nothing can follow it, and so is an expression that
    // can match the empty text.
    bool existence_only = false;
};

// An expression outside the translatable part of the dialect.
class UnsupportedExpression : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct Translation {
    std::string pattern;  // RE2 syntax, UTF-8
    int groups = 0;       // capturing groups, numbered as in the interpreter's dialect
    // When the expression is literal text, then group 1, then literal text, the byte lengths of
    // the two literals: group 1 then follows from the bounds of the whole match.
    std::optional<std::pair<std::size_t, std::size_t>> group1_affixes;
    // The literal text every match begins with (empty when there is none).
    std::string literal_prefix;
};

Translation translate_python_expression(std::string_view expression, PythonFlags flags);

struct RegexMatch {
    std::size_t begin;  // byte offsets of the whole match in the searched text
    std::size_t end;
    std::string_view group1;  // empty when the expression has no group or group 1 did not take part
};

class PythonRegex {
  public:
    PythonRegex(std::string_view expression, PythonFlags flags);
    PythonRegex(PythonRegex&&) noexcept;
    PythonRegex& operator=(PythonRegex&&) noexcept;
    ~PythonRegex();

    // Capturing groups, numbered as in the interpreter's dialect.
    int groups() const { return translation_.groups; }

    // True when the expression matches at the start of `text`, as Python's `match` finds it.
    bool matches_at_start(std::string_view text) const;

    // Every non-overlapping match in a text, left to right, as Python's finditer gives them.
    class Search {
      public:
        Search(const PythonRegex& regex, std::string_view text);
        std::optional<RegexMatch> next();
        // The next match with every capturing group: `groups[i]` receives group i + 1, with a
        // null data pointer when the group did not take part. `group1` of the result is unset.
        std::optional<RegexMatch> next(std::span<std::string_view> groups);

      private:
        // The bounds of the next match in found[0], the groups after it; false at the end.
        bool find(re2::StringPiece* found, int wanted);

        const PythonRegex& regex_;
        std::string_view text_;
        std::size_t from_ = 0;
        bool anchored_;  // matches are still looked for at the literal prefix's occurrences
    };

  private:
    friend class PythonRegexSet;
    Translation translation_;
    std::unique_ptr<re2::RE2> re_;
};

// Several expressions tried together at the start of a text, in one pass over it.
class PythonRegexSet {
  public:
    // Throws UnsupportedExpression for an expression that PythonRegex refuses.
    PythonRegexSet(std::span<const std::string> expressions, PythonFlags flags);
    PythonRegexSet(PythonRegexSet&&) noexcept;
    PythonRegexSet& operator=(PythonRegexSet&&) noexcept;
    ~PythonRegexSet();

    // The highest index among the expressions that match at the start of `text` (as
    // `matches_at_start` finds it), or nothing when none does.
    std::optional<std::size_t> last_match_at_start(std::string_view text) const;

  private:
    struct Combined;
    std::vector<PythonRegex> each_;  // asked one by one when the combined automaton gives up
    std::unique_ptr<Combined> combined_;
};

}  // namespace base
