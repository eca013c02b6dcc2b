/*
 * Turns a language's comment expressions into compiled regexes, cached per thread, and runs them
 * over a text to collect trimmed comment bodies with their line numbers. For one file,
 * `extract_file` first asks `matchers_for_file`, which applies the ignore rules and maps the file
 * name to a language and its matchers. It then reads the text through `base::with_source_text` and
 * hands it to `record_of_text`, which runs `extract_spans` and `collect`. A file yields a record
 * only when at least one non-empty comment is found. Its path is made relative to the working
 * directory, or normalized when that fails.
 */
#include "comments/harvester.hpp"

#include <algorithm>
#include <map>
#include <new>

#include "base/directory_walk.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/python_regex.hpp"
#include "base/python_text.hpp"
#include "comments/languages.hpp"

namespace comments {

// Single-line expressions are compiled to match line by line; multi-line ones compile with dot-all
// and multi-line flags so they can span newlines. A language without a list simply has an empty
// vector.
class LanguageMatchers {
  public:
    explicit LanguageMatchers(const LanguagePatterns& patterns) {
        compile(patterns.single_line, {.per_line = true}, single_line_);
        compile(patterns.multiline, {.dot_all = true, .multi_line = true}, multiline_);
    }

    const std::vector<base::PythonRegex>& single_line() const { return single_line_; }
    const std::vector<base::PythonRegex>& multiline() const { return multiline_; }

  private:
    static void compile(const std::optional<ExpressionList>& list, base::PythonFlags flags,
                        std::vector<base::PythonRegex>& into) {
        if (!list) return;
        for (std::string_view expression : list->expressions) into.emplace_back(expression, flags);
    }

    std::vector<base::PythonRegex> single_line_;
    std::vector<base::PythonRegex> multiline_;
};

namespace {

// Line numbers of increasing offsets in one text, counted as the search moves on.
class LineCounter {
  public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    // Counts only the newlines between the previous offset and this one, so offsets must never
    // decrease between calls. For "a\nb\nc", `line_at(0)` is 1, then `line_at(4)` is 3.
    std::size_t line_at(std::size_t offset) {
        line_ += static_cast<std::size_t>(
            std::count(text_.begin() + static_cast<std::ptrdiff_t>(position_),
                       text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        position_ = offset;
        return line_;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t line_ = 1;
};

// Each expression gets its own counter because every search restarts at offset 0. Begin and then
// end of each match are passed in turn. Bodies that trim to nothing are dropped.
void collect(std::string_view text, const base::PythonRegex& expression, base::Interrupt& interrupt,
             std::vector<CommentSpan>& spans) {
    LineCounter lines(text);
    base::PythonRegex::Search search(expression, text);
    while (std::optional<base::RegexMatch> match = search.next()) {
        // Polled once per match, so a long search over a large text can still be stopped.
        interrupt.poll();
        std::size_t start = lines.line_at(match->begin);
        std::size_t end = lines.line_at(match->end);
        std::string_view body = python_text::strip(match->group1);
        if (!body.empty()) spans.push_back({start, end, std::string(body)});
    }
}

}  // namespace

const LanguageMatchers* matchers_for(std::string_view language) {
    // Languages missing from the pattern table give null.
    auto patterns = std::ranges::find(pattern_table(), language, &LanguagePatterns::language);
    if (patterns == pattern_table().end()) return nullptr;
    // Each thread compiles the languages it meets: RE2 objects shared between threads would
    // serialise them on the lock of their DFA cache.
    thread_local std::map<std::string_view, LanguageMatchers> compiled;
    auto found = compiled.find(patterns->language);
    if (found == compiled.end())
        found = compiled.emplace(patterns->language, LanguageMatchers(*patterns)).first;
    return &found->second;
}

std::vector<CommentSpan> extract_spans(std::string_view text, const LanguageMatchers& matchers,
                                       base::Interrupt& interrupt) {
    std::vector<CommentSpan> spans;
    // Spans are not sorted. They come grouped by expression, all single-line results first, each
    // group in text order.
    for (const base::PythonRegex& expression : matchers.single_line())
        collect(text, expression, interrupt, spans);
    for (const base::PythonRegex& expression : matchers.multiline())
        collect(text, expression, interrupt, spans);
    return spans;
}

namespace {

// `at` is the match's begin within `line`, and `text` views into `line`, so results are valid only
// while the line's storage lives.
std::vector<LineComment> spans_in_line(std::string_view line,
                                       const std::vector<base::PythonRegex>& expressions,
                                       base::Interrupt& interrupt) {
    std::vector<LineComment> spans;
    for (const base::PythonRegex& expression : expressions) {
        base::PythonRegex::Search search(expression, line);
        while (std::optional<base::RegexMatch> match = search.next()) {
            interrupt.poll();
            std::string_view body = python_text::strip(match->group1);
            if (!body.empty()) spans.push_back({match->begin, body});
        }
    }
    return spans;
}

}  // namespace

std::vector<LineComment> extract_line_spans(std::string_view line, const LanguageMatchers& matchers,
                                            base::Interrupt& interrupt) {
    return spans_in_line(line, matchers.single_line(), interrupt);
}

std::vector<LineComment> extract_block_spans_in_line(std::string_view line,
                                                     const LanguageMatchers& matchers,
                                                     base::Interrupt& interrupt) {
    return spans_in_line(line, matchers.multiline(), interrupt);
}

const LanguageMatchers* Harvester::matchers_for_file(const std::string& file_path,
                                                     std::string_view working_directory) const {
    // Ignore rules are tested first, so an ignored file is never looked up by name or read.
    if (rules_.ignores(file_path, working_directory)) return nullptr;
    std::optional<std::string_view> language = language_of_name(base::path_name(file_path));
    if (!language) return nullptr;
    return matchers_for(*language);  // a language without expressions finds nothing
}

std::optional<FileComments> record_of_text(const std::string& file_path,
                                           std::string_view working_directory,
                                           const LanguageMatchers& matchers, std::string_view text,
                                           base::Interrupt& interrupt) {
    std::vector<CommentSpan> spans = extract_spans(text, matchers, interrupt);
    // A text without comments gives no record at all, not an empty one.
    if (spans.empty()) return std::nullopt;
    std::optional<std::string> relative = base::relative_path(file_path, working_directory);
    return FileComments{relative ? std::move(*relative) : base::normalized_path(file_path),
                        std::move(spans)};
}

std::optional<FileComments> Harvester::extract_file(const std::string& file_path,
                                                    std::string_view working_directory,
                                                    base::Interrupt& interrupt, bool known_regular,
                                                    const base::OpenedFileRefusal* refused) const {
    const LanguageMatchers* matchers = matchers_for_file(file_path, working_directory);
    if (matchers == nullptr) return std::nullopt;
    std::optional<std::optional<FileComments>> record = base::with_source_text(
        file_path, known_regular,
        [&](std::string_view text) {
            return record_of_text(file_path, working_directory, *matchers, text, interrupt);
        },
        static_cast<std::size_t>(-1), refused);
    // The outer optional is empty when the file could not be read or was refused. The inner one is
    // empty when the text held no comment. Both cases come out as nothing.
    return record ? std::move(*record) : std::nullopt;
}

}  // namespace comments
