#include "comments/planter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <span>

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/python_text.hpp"
#include "comments/harvester.hpp"

namespace comments {

namespace {

struct PrefixRow {
    std::string_view language;
    std::string_view prefix;
};

constexpr PrefixRow kPrefixes[] = {
    {"python", "#"},   {"ruby", "#"},        {"shell", "#"},       {"elixir", "#"}, {"julia", "#"},
    {"nim", "#"},      {"javascript", "//"}, {"typescript", "//"}, {"java", "//"},  {"c", "//"},
    {"cpp", "//"},     {"csharp", "//"},     {"php", "//"},        {"go", "//"},    {"rust", "//"},
    {"swift", "//"},   {"kotlin", "//"},     {"scala", "//"},      {"dart", "//"},  {"zig", "//"},
    {"odin", "//"},    {"vlang", "//"},      {"fsharp", "//"},     {"sql", "--"},   {"lua", "--"},
    {"haskell", "--"}, {"elm", "--"},        {"purescript", "--"}, {"idris", "--"}, {"agda", "--"},
    {"erlang", "%"},   {"matlab", "%"},      {"prolog", "%"},      {"lisp", ";"},   {"scheme", ";"},
    {"racket", ";"},   {"ocaml", "(*"},
};

// Characters that Python's `str.splitlines` takes for line ends: a comment holding one would
// end early in some language and put the rest of its text on a line of its own.
constexpr std::array<std::string_view, 10> kLineBreaks = {
    "\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

std::string on_one_line(std::string_view text) {
    std::string flat;
    flat.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        for (std::string_view line_break : kLineBreaks) {
            if (text.substr(i, line_break.size()) == line_break) length = line_break.size();
        }
        if (length > 0) {
            flat.push_back(' ');
            i += length;
        } else {
            flat.push_back(text[i++]);
        }
    }
    return std::string(python_text::strip(flat));
}

// Python's encoding declaration: `^[ \t\f]*#.*?coding[:=][ \t]*[-\w.]+`.
bool is_encoding_declaration(std::string_view line) {
    std::size_t hash = line.find_first_not_of(" \t\f");
    if (hash == std::string_view::npos || line[hash] != '#') return false;
    for (std::size_t at = line.find("coding", hash); at != std::string_view::npos;
         at = line.find("coding", at + 1)) {
        std::size_t j = at + 6;
        if (j >= line.size() || (line[j] != ':' && line[j] != '=')) continue;
        j = line.find_first_not_of(" \t", j + 1);
        if (j == std::string_view::npos) continue;
        auto c = static_cast<unsigned char>(line[j]);
        if (c >= 0x80 || std::isalnum(c) || c == '_' || c == '-' || c == '.') return true;
    }
    return false;
}

// A control character (C0, DEL or C1) other than a tab and the line breaks that are written as
// blanks: a compiler may take it for the end of the comment, or refuse the file.
bool holds_control_character(std::string_view text) {
    constexpr std::string_view kWrittenAsBlanks = "\t\n\r\v\f\x1c\x1d\x1e";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20) {
            if (kWrittenAsBlanks.find(text[i]) == std::string_view::npos) return true;
        } else if (c == 0x7F) {
            return true;
        } else if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F && next != 0x85) return true;  // U+0085 breaks lines
        }
    }
    return false;
}

bool starts_with_token(std::string_view text, std::string_view token) {
    if (!text.starts_with(token)) return false;
    if (text.size() == token.size()) return true;
    auto next = static_cast<unsigned char>(text[token.size()]);
    return !(std::isalnum(next) || next == '_');
}

// Lines that only another language than the file's suffix says would begin with: Objective-C
// in a ".m" file, OpenCL in a ".cl" file. Such a file is left whole.
constexpr std::string_view kObjectiveC[] = {
    "#import", "#include", "#define",    "#pragma",         "#if",
    "#ifdef",  "#ifndef",  "@interface", "@implementation", "@protocol"};
constexpr std::string_view kOpenCl[] = {"__kernel", "kernel",   "__global",
                                        "#pragma",  "#include", "#define"};

struct ForeignMarkers {
    std::string_view language;
    std::span<const std::string_view> markers;
};

constexpr ForeignMarkers kForeignMarkers[] = {{"matlab", kObjectiveC}, {"lisp", kOpenCl}};

// The standard template filter named on a Nim file's first line ("#? stdtmpl", or the older
// "#! stdtmpl") makes the file a template: its "#" lines are code, the other lines its text.
bool nim_template(std::string_view text) {
    std::string_view first = text.substr(0, text.find('\n'));
    return (first.starts_with("#?") || first.starts_with("#!")) &&
           first.find("stdtmpl") != std::string_view::npos;
}

bool foreign_content(std::string_view language, std::string_view text) {
    if (language == "nim") return nim_template(text);
    for (const ForeignMarkers& row : kForeignMarkers) {
        if (row.language != language) continue;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            for (std::string_view marker : row.markers) {
                // OpenCL's "kernel" qualifier only where a kernel function begins.
                if (marker == "kernel" ? line.starts_with("kernel void ")
                                       : starts_with_token(line, marker)) {
                    return true;
                }
            }
            start = end + 1;
        }
    }
    return false;
}

// The beginnings of comment texts that tools read: linters, formatters, type checkers, source
// maps, and the magic comments of Ruby and Python.
constexpr std::string_view kToolMarkers[] = {"noqa",
                                             "type:",
                                             "pylint:",
                                             "mypy:",
                                             "pyright:",
                                             "fmt:",
                                             "isort:",
                                             "pragma:",
                                             "nosec",
                                             "NOLINT",
                                             "clang-format",
                                             "IWYU pragma",
                                             "eslint-",
                                             "eslint ",
                                             "@ts-",
                                             "prettier-ignore",
                                             "tslint:",
                                             "jshint",
                                             "istanbul ignore",
                                             "c8 ignore",
                                             "# sourceMappingURL=",
                                             "# sourceURL=",
                                             "@ sourceMappingURL=",
                                             "rubocop:",
                                             "frozen_string_literal:",
                                             "encoding:",
                                             "coding:",
                                             "-*-",
                                             "warn_indent:",
                                             "shareable_constant_value:",
                                             "shellcheck ",
                                             "swiftlint:",
                                             "ktlint-disable",
                                             "@formatter:"};

// Go's directives: "//go:build", "//line", "//export", "// +build" and every "//word:word".
bool go_directive(std::string_view comment) {
    for (std::string_view start : {"//line ", "//export ", "//extern ", "// +build", "//+build"}) {
        if (comment.starts_with(start)) return true;
    }
    std::size_t j = 2;
    auto lower_or_digit = [&](std::size_t k) {
        return k < comment.size() && ((comment[k] >= 'a' && comment[k] <= 'z') ||
                                      (comment[k] >= '0' && comment[k] <= '9'));
    };
    while (lower_or_digit(j)) ++j;
    return j > 2 && j < comment.size() && comment[j] == ':' && lower_or_digit(j + 1);
}

// Tools mark the comments they read by a sign right after the prefix, with no blank between:
// Odin's "//+build", Scala's "//> using", Nim's "#? stdtmpl", MATLAB's "%#codegen" and "%#ok",
// Luau's "--!strict", Emacs's ";;;###autoload", Eclipse's "//$NON-NLS-1$", Sphinx's "#:",
// editor cells "#%%", MakeCode's "//%". More of the prefix's own character ("##", "%%", ";;",
// "---") only makes the opening heavier, and a letter or a separator ("//note", "#----") starts
// an ordinary comment.
constexpr std::string_view kToolMarks = "!#$%+:>?@";

bool marked_for_a_tool(std::string_view prefix, std::string_view comment) {
    if (!comment.starts_with(prefix)) return false;
    std::size_t at = comment.find_first_not_of(prefix.back(), prefix.size());
    return at != std::string_view::npos && kToolMarks.find(comment[at]) != std::string_view::npos;
}

// Go's tools read every comment whose text follows "//" with no blank ("//nolint", "//export").
bool go_unspaced(std::string_view comment) {
    return comment.size() > 2 && comment.starts_with("//") && comment[2] != ' ' &&
           comment[2] != '\t';
}

// zsh's completion system reads the first word of a completion file's first line: "#compdef"
// or "#autoload" makes the file a completion function.
bool zsh_completion_tag(std::string_view first_line) {
    std::size_t start = first_line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    std::string_view text = first_line.substr(start);
    for (std::string_view tag : {"#compdef", "#autoload"}) {
        if (text.starts_with(tag) &&
            (text.size() == tag.size() || text[tag.size()] == ' ' || text[tag.size()] == '\t')) {
            return true;
        }
    }
    return false;
}

bool is_haskell_family(std::string_view language) {
    return language == "haskell" || language == "purescript" || language == "idris" ||
           language == "agda" || language == "elm";
}

// True when `comment` (from its opening token to the line's end) is read by a compiler or a
// tool, so that replacing it would change what the code means or how it is built.
bool is_directive(std::string_view language, std::string_view prefix, std::string_view comment) {
    // Documentation comments that compilers check or keep (Rust, C#, Zig, Doxygen, TypeScript's
    // "/// <reference>").
    if (prefix == "//" && (comment.starts_with("///") || comment.starts_with("//!"))) return true;
    // Go's build constraints are read in the C and assembly files of a package too.
    if (prefix == "//" && (language == "go" || language == "c" || language == "cpp") &&
        go_directive(comment)) {
        return true;
    }
    if (language == "lua" && comment.starts_with("---@")) return true;  // annotations
    // The compiler's UI tests read their expected diagnostics: "//~ ERROR", "//~^ WARN", "//~|".
    if (language == "rust" && comment.starts_with("//~")) return true;
    if (language == "go" && go_unspaced(comment)) return true;
    if (marked_for_a_tool(prefix, comment)) return true;
    std::string_view text = comment.substr(comment.starts_with(prefix) ? prefix.size() : 1);
    text = python_text::strip(text);
    // RDoc's directives: ":nodoc:", ":stopdoc:", ":call-seq:".
    if (language == "ruby" && text.starts_with(':')) {
        std::size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_-", 1);
        if (end != std::string_view::npos && end > 1 && text[end] == ':') return true;
    }
    // Haddock's documentation comments.
    if (is_haskell_family(language) && (text.starts_with('|') || text.starts_with('^'))) {
        return true;
    }
    for (std::string_view marker : kToolMarkers) {
        if (text.starts_with(marker)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string_view> refusal_reason(PutResult result) {
    switch (result) {
        case PutResult::Written:
        case PutResult::BeyondEnd:
            return std::nullopt;
        case PutResult::Unsure:
            return "cannot tell for certain where a comment may go on this line";
        case PutResult::InterpreterLine:
            return "the line names the script's interpreter";
        case PutResult::EncodingLine:
            return "the line declares the file's encoding";
        case PutResult::ContinuedLine:
            return "the line goes on in the next line";
        case PutResult::DirectiveComment:
            return "the line's comment is read by a compiler or tool";
        case PutResult::DirectiveText:
            return "the comment would be read by a compiler or tool";
        // Every literal form counts (quotes, triple quotes, raw strings, Go and JavaScript
        // backquotes, SQL quotes), also where the line's own comment follows the string: a round
        // trip never gives such a line another copy of its text.
        case PutResult::StringComment:
            return "the stored text comes from a literal of the line, not from a comment";
        case PutResult::ControlCharacter:
            return "the comment holds a control character";
        case PutResult::ForeignContent:
            return "the file's content is of another language than its name says";
        case PutResult::LoneCarriageReturn:
            return "the file holds a carriage return that ends no line";
        case PutResult::LinkedFile:
            return "the file is a symbolic link";
    }
    return std::nullopt;
}

bool is_symbolic_link(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<std::string_view> written_prefix(std::string_view language) {
    for (const PrefixRow& row : kPrefixes) {
        if (row.language == language) return row.prefix;
    }
    return std::nullopt;
}

std::optional<LineNumber> parse_line_number(std::string_view text) {
    if (text.find('-') != std::string_view::npos) return std::nullopt;
    text = python_text::strip(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::string digits;
    bool after_digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (!(digits.empty() && c == '0')) digits.push_back(c);
            after_digit = true;
        } else if (c == '_' && after_digit) {
            after_digit = false;  // one underscore, then a digit must follow
        } else {
            return std::nullopt;
        }
    }
    if (!after_digit || digits.empty()) return std::nullopt;  // no digits, a last "_", or zero
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::size_t>(c - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return LineNumber{value, std::move(digits)};
}

std::string_view comment_body(std::string_view content, std::string_view prefix) {
    content = python_text::strip(content);
    if (content.substr(0, prefix.size()) == prefix) {
        content = python_text::strip(content.substr(prefix.size()));
    }
    return content;
}

std::string joined_path(std::string_view base, std::string_view file) {
    if (!file.empty() && file.front() == '/') return std::string(file);
    return base::child_path(base.empty() ? std::string_view(".") : base, file);
}

std::optional<std::string> project_file(const std::string& path,
                                        const std::optional<std::string>& real_base) {
    std::optional<std::string> real = base::resolved_path(path);
    if (!real || !real_base || !base::relative_path(*real, *real_base)) return std::nullopt;
    return real;
}

std::optional<SourceEdit> SourceEdit::open(const std::string& path, std::string_view language,
                                           std::string_view prefix,
                                           const base::OpenedFileRefusal* refused) {
    const SourceLexer* lexer = lexer_for(language);
    std::optional<std::string_view> own_prefix = written_prefix(language);
    if (lexer == nullptr || !own_prefix || *own_prefix != prefix) return std::nullopt;

    base::ReadBuffer buffer;
    std::optional<std::string_view> raw =
        base::read_regular_file(path, buffer, false, static_cast<std::size_t>(-1), refused);
    if (!raw || !python_text::is_well_formed_utf8(*raw)) return std::nullopt;
    std::string text = python_text::normalize_line_ends(*raw);

    SourceEdit edit(path, *lexer, language, *own_prefix);
    // A lone carriage return would become a line feed when the file is written, inside string
    // literals too: such a file is left whole. Carriage returns before line feeds are line ends.
    for (std::size_t at = raw->find('\r'); at != std::string_view::npos;
         at = raw->find('\r', at + 1)) {
        if (at + 1 == raw->size() || (*raw)[at + 1] != '\n') {
            edit.whole_file_refused_ = PutResult::LoneCarriageReturn;
            break;
        }
    }
    if (!edit.whole_file_refused_ && foreign_content(language, text)) {
        edit.whole_file_refused_ = PutResult::ForeignContent;
    }
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        edit.lines_.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    edit.ends_with_line_end_ = !text.empty() && text.back() == '\n';

    LexState state = lexer->initial_state();
    edit.states_.reserve(edit.lines_.size());
    edit.scans_.reserve(edit.lines_.size());
    edit.bounds_from_.reserve(edit.lines_.size() + 1);
    // The literals' bounds are noted by this scan, so that the check of a stored text against
    // the line's literals never lexes the line again.
    for (const std::string& line : edit.lines_) {
        edit.states_.push_back(state);
        edit.bounds_from_.push_back(edit.literal_bounds_.size());
        edit.scans_.push_back(lexer->scan_literals(line, state, edit.literal_bounds_));
    }
    edit.bounds_from_.push_back(edit.literal_bounds_.size());
    edit.final_state_ = std::move(state);
    return edit;
}

const LexState& SourceEdit::state_after(std::size_t index) const {
    return index + 1 < states_.size() ? states_[index + 1] : final_state_;
}

const SourceEdit::FoundTexts& SourceEdit::found_texts(std::size_t index) const {
    auto [found, added] = found_texts_.try_emplace(index);
    FoundTexts& texts = found->second;
    if (!added) return texts;
    const LanguageMatchers* matchers = matchers_for(language_);
    if (matchers == nullptr) return texts;
    const std::string& line = lines_[index];
    const std::string_view target = python_text::rstrip(line);
    const std::size_t comment_at = scans_[index].comment;
    base::NoInterrupt never;
    // The single-line expressions find the first opening token of the line, inside a string
    // too, and take the rest of the line, a real comment after the string included: a text
    // found only where the code is would come back, one copy longer, at every round trip.
    for (const LineComment& span : extract_line_spans(target, *matchers, never)) {
        FoundText& where = texts[std::string(comment_body(span.text, prefix_))];
        (comment_at != LineScan::npos && span.at >= comment_at ? where.elsewhere
                                                               : where.in_literal) = true;
    }
    // The line is as it was read: nothing is written into it before its first question.
    const std::span<const std::size_t> bounds(literal_bounds_.data() + bounds_from_[index],
                                              bounds_from_[index + 1] - bounds_from_[index]);
    // With no literal in the line, the block expressions find texts outside literals only,
    // which matters only for a text also found inside one.
    if (bounds.empty() && std::none_of(texts.begin(), texts.end(),
                                       [](const auto& text) { return text.second.in_literal; })) {
        return texts;
    }
    // The block expressions find "/* x */" inside quotes, or a whole triple-quoted string: such
    // a text written as the line's comment would take the place of its real one.
    const std::vector<LineComment> blocks = extract_block_spans_in_line(target, *matchers, never);
    if (blocks.empty()) return texts;
    const std::size_t code_end = std::min(comment_at, target.size());
    const bool starts_in_code = states_[index].frames.empty();  // no literal from lines before
    for (const LineComment& span : blocks) {
        // Inside a literal when an odd number of bounds lie at or before the match's start.
        const auto count = static_cast<std::size_t>(
            std::upper_bound(bounds.begin(), bounds.end(), span.at) - bounds.begin());
        bool in_literal = count % 2 == 1;
        // A literal that is the whole code of its line, matched from its opener, is a
        // docstring: the comment that Python's block expressions are there to find. Only blanks
        // and the letters of a prefix such as "r" come before it.
        if (in_literal && starts_in_code && count < bounds.size() && bounds[count] <= code_end) {
            std::string_view before = target.substr(0, span.at);
            while (!before.empty() && std::isalpha(static_cast<unsigned char>(before.back()))) {
                before.remove_suffix(1);
            }
            in_literal =
                !(bounds[count - 1] >= before.size() && python_text::is_blank(before) &&
                  python_text::is_blank(target.substr(bounds[count], code_end - bounds[count])));
        }
        FoundText& where = texts[std::string(comment_body(span.text, prefix_))];
        (in_literal ? where.in_literal : where.elsewhere) = true;
    }
    return texts;
}

bool SourceEdit::taken_from_a_string(std::size_t index, std::string_view comment) const {
    const std::string_view line = python_text::rstrip(lines_[index]);
    const std::size_t comment_at = scans_[index].comment;
    const std::string_view body = python_text::strip(comment);
    // The stored text is the line's own comment's: writing it there changes nothing but blanks.
    if (comment_at != LineScan::npos && comment_body(line.substr(comment_at), prefix_) == body) {
        return false;
    }
    const FoundTexts& texts = found_texts(index);
    const auto found = texts.find(std::string(body));
    return found != texts.end() && found->second.in_literal && !found->second.elsewhere;
}

PutResult SourceEdit::refusal(std::size_t index, std::string_view comment,
                              bool code_checked) const {
    if (holds_control_character(comment)) return PutResult::ControlCharacter;
    const std::string& line = lines_[index];
    if (index == 0 && line.starts_with("#!")) return PutResult::InterpreterLine;
    if (index == 0 && language_ == "shell" && zsh_completion_tag(line)) {
        return PutResult::DirectiveComment;
    }
    if (!code_checked && language_ == "python" && index < 2 && is_encoding_declaration(line)) {
        return PutResult::EncodingLine;
    }
    const LineScan& scan = scans_[index];
    std::string_view target = python_text::rstrip(line);
    if (!code_checked) {
        std::string_view code = python_text::rstrip(
            scan.comment != LineScan::npos ? target.substr(0, scan.comment) : target);
        if (code.ends_with('\\') || trigraph_splice(code)) return PutResult::ContinuedLine;
    }
    // The lexer sees a comment ending in a backslash go on; its trigraph is seen here.
    if (!scan.sure || (scan.comment != LineScan::npos && trigraph_splice(target))) {
        return PutResult::Unsure;
    }
    const std::string written = std::string(prefix_) + " " + on_one_line(comment);
    if (is_directive(language_, prefix_, written)) return PutResult::DirectiveText;
    // The interpreter takes a comment-only first or second line that names a "coding" for the
    // file's encoding declaration: such a text stays off those lines, after code too.
    if (language_ == "python" && index < 2 && is_encoding_declaration(written)) {
        return PutResult::DirectiveText;
    }
    if (scan.comment != LineScan::npos) {
        if (is_directive(language_, prefix_, target.substr(scan.comment))) {
            return PutResult::DirectiveComment;
        }
        // The comment that gives way to the written one, where a block comment comes before it.
        std::size_t replaced =
            lexer_->block_comments_only() ? LineScan::npos : target.find(prefix_, scan.comment);
        if (replaced != LineScan::npos && replaced != scan.comment &&
            is_directive(language_, prefix_, target.substr(replaced))) {
            return PutResult::DirectiveComment;
        }
    }
    if (taken_from_a_string(index, comment)) return PutResult::StringComment;
    // A written text ending in a backslash fails the lexer's check after the rewrite; its
    // trigraph is refused the same way.
    if (trigraph_splice(written)) return PutResult::Unsure;
    return PutResult::Written;
}

bool SourceEdit::trigraph_splice(std::string_view text) const {
    return (language_ == "c" || language_ == "cpp") && text.ends_with("?\?/");
}

std::string SourceEdit::written_comment(std::string_view comment) const {
    std::string text = on_one_line(comment);
    if (lexer_->block_comments_only()) return "(* " + text + " *)";
    return std::string(prefix_) + " " + text;
}

PutResult SourceEdit::put(std::size_t number, std::string_view comment, ScanPoint* kept) {
    if (whole_file_refused_) return *whole_file_refused_;
    if (number == 0 || number > lines_.size()) return PutResult::BeyondEnd;
    const std::size_t index = number - 1;
    if (PutResult refused = refusal(index, comment, false); refused != PutResult::Written) {
        return refused;
    }
    std::string& line = lines_[index];
    const LineScan& scan = scans_[index];

    const bool block = lexer_->block_comments_only();
    std::string written = written_comment(comment);

    std::string_view target = python_text::rstrip(line);
    std::string rewritten;
    std::size_t written_at;
    std::size_t cut = std::string_view::npos;  // where an old comment gives way to the new one
    if (python_text::is_blank(target)) {
        written_at = 0;
        rewritten = written;
    } else if (block && scan.comment != LineScan::npos) {
        cut = scan.comment;
        written_at = cut + 1;
        rewritten = std::string(target.substr(0, cut)) + " " + written +
                    std::string(target.substr(scan.comment_end));
    } else {
        if (!block && scan.comment != LineScan::npos) cut = target.find(prefix_, scan.comment);
        std::size_t head = cut != std::string_view::npos ? cut : target.size();
        written_at = head + 1;
        rewritten = std::string(target.substr(0, head)) + " " + written;
    }
    // The line's first comment stays where it began when the new text is written inside it.
    std::size_t first_comment =
        scan.comment != LineScan::npos && scan.comment != cut ? scan.comment : written_at;

    // The new line must read as the old one did: the same state after it, and the comment
    // where it was written (a "*/", "?>" or trailing backslash in the text would change that).
    LexState state = states_[index];
    LineScan again = kept != nullptr ? lexer_->scan_keeping(rewritten, state, written_at, *kept)
                                     : lexer_->scan(rewritten, state);
    bool same = again.sure && again.comment == first_comment && state == state_after(index) &&
                (!block || again.comment_end == written_at + written.size());
    if (!same) return PutResult::Unsure;

    line = std::move(rewritten);
    scans_[index] = again;
    if (index + 1 == lines_.size()) ends_with_line_end_ = true;  // a rewritten line ends in one
    changed_ = true;
    return PutResult::Written;
}

PutResult SourceEdit::put_again(std::size_t index, std::string_view comment, WrittenComment& last) {
    // The line's code is what the check before the last written comment passed, with one more
    // blank for each comment written since: checking it again would read every blank once per
    // comment.
    if (PutResult refused = refusal(index, comment, true); refused != PutResult::Written) {
        return refused;
    }
    std::string& line = lines_[index];
    const LineScan& scan = scans_[index];
    // The line is its beginning, then the comment written last, from `head` on: the new one
    // takes that one's place after one more blank, as `put` does. A block comment (OCaml) is
    // the line's first comment, and the code after it stays.
    const bool block = lexer_->block_comments_only();
    const std::size_t head = last.point.at;
    const std::string written = written_comment(comment);
    const std::size_t written_at = head + 1;
    const std::size_t first_comment = scan.comment != head ? scan.comment : written_at;
    std::string old_tail = line.substr(head);
    line.resize(head);
    line += ' ';
    line += written;
    if (block) line += std::string_view(old_tail).substr(scan.comment_end - head);

    LexState state;
    ScanPoint next;
    LineScan again = lexer_->resume(line, last.point, state, written_at, next);
    if (!(again.sure && again.comment == first_comment && state == state_after(index) &&
          (!block || again.comment_end == written_at + written.size()))) {
        line.resize(head);
        line += old_tail;
        return PutResult::Unsure;
    }
    scans_[index] = again;
    if (index + 1 == lines_.size()) ends_with_line_end_ = true;
    changed_ = true;
    last.point = std::move(next);
    return PutResult::Written;
}

std::vector<PutResult> SourceEdit::put_each(std::size_t number,
                                            const std::vector<std::string_view>& comments) {
    std::vector<PutResult> results;
    results.reserve(comments.size());
    if (whole_file_refused_ || number == 0 || number > lines_.size() || comments.size() < 2) {
        for (std::string_view comment : comments) results.push_back(put(number, comment));
        return results;
    }
    const std::size_t index = number - 1;
    const std::string original = lines_[index];
    const LineScan original_scan = scans_[index];
    const bool original_line_end = ends_with_line_end_;
    const bool original_changed = changed_;

    std::optional<WrittenComment> last;
    bool resumed = false;
    for (std::string_view comment : comments) {
        if (last && last->point.at != LineScan::npos) {
            results.push_back(put_again(index, comment, *last));
            resumed = true;
            continue;
        }
        ScanPoint kept;
        PutResult result = put(number, comment, &kept);
        results.push_back(result);
        if (result != PutResult::Written) continue;
        // The next comment is written where this one begins: the first occurrence of the prefix
        // from the line's first comment on.
        const LineScan& scan = scans_[index];
        if (kept.at != LineScan::npos && scan.comment != LineScan::npos &&
            lines_[index].find(prefix_, scan.comment) == kept.at) {
            last = WrittenComment{std::move(kept)};
        } else {
            last.reset();
        }
    }
    if (!resumed) return results;

    // The line as written must read as a whole as its pieces did; else it is done again the
    // plain way, each comment lexed with the whole line.
    LexState state = states_[index];
    LineScan whole = lexer_->scan(lines_[index], state);
    if (whole.sure && whole.comment == scans_[index].comment &&
        whole.comment_end == scans_[index].comment_end && state == state_after(index)) {
        return results;
    }
    lines_[index] = original;
    scans_[index] = original_scan;
    ends_with_line_end_ = original_line_end;
    changed_ = original_changed;
    results.clear();
    for (std::string_view comment : comments) results.push_back(put(number, comment));
    return results;
}

void SourceEdit::save() const {
    std::string data;
    std::size_t size = lines_.size();
    for (const std::string& line : lines_) size += line.size();
    data.reserve(size);
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        data += lines_[k];
        if (k + 1 < lines_.size() || ends_with_line_end_) data += '\n';
    }
    base::ReplacementFile file(path_);
    file.write(data);
    file.commit();
}

}  // namespace comments
