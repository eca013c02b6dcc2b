/*
 * Holds the suffix-to-language table and the language-to-expression table, and looks up a file
 * name's language. `language_of_name` lower-cases the name's suffix through
 * `ascii_lowered_suffix`, capped at `kLongestSuffix` bytes, then searches `kSuffixes` in order.
 * The expression tables refer by span to the static arrays below, so every list they return stays
 * valid for the program's life.
 */
#include "comments/languages.hpp"

#include <array>
#include <string>

namespace comments {

namespace {

// Keys must be lower-case ASCII with their dot, and no longer than `kLongestSuffix`. An upper-case
// or longer key could never equal a lowered suffix, so a longer key also needs `kLongestSuffix`
// raised.
constexpr SuffixLanguage kSuffixes[] = {
    {".py", "python"},     {".php", "php"},       {".cs", "csharp"},      {".java", "java"},
    {".js", "javascript"}, {".ts", "typescript"}, {".jsx", "javascript"}, {".tsx", "typescript"},
    {".c", "c"},           {".cpp", "cpp"},       {".cc", "cpp"},         {".cxx", "cpp"},
    {".h", "c"},           {".hpp", "cpp"},       {".go", "go"},          {".rust", "rust"},
    {".rs", "rust"},       {".swift", "swift"},   {".kotlin", "kotlin"},  {".scala", "scala"},
    {".rb", "ruby"},       {".pl", "perl"},       {".sh", "shell"},       {".bash", "shell"},
    {".zsh", "shell"},     {".fish", "shell"},    {".sql", "sql"},        {".html", "html"},
    {".htm", "html"},      {".xml", "xml"},       {".css", "css"},        {".scss", "scss"},
    {".sass", "sass"},     {".less", "less"},     {".vue", "vue"},        {".dart", "dart"},
    {".lua", "lua"},       {".r", "r"},           {".m", "matlab"},       {".nim", "nim"},
    {".zig", "zig"},       {".odin", "odin"},     {".v", "vlang"},        {".jl", "julia"},
    {".hs", "haskell"},    {".ml", "ocaml"},      {".fs", "fsharp"},      {".ex", "elixir"},
    {".exs", "elixir"},    {".erl", "erlang"},    {".elm", "elm"},        {".purs", "purescript"},
    {".idr", "idris"},     {".agda", "agda"},     {".pt", "prolog"},      {".lsp", "lisp"},
    {".cl", "lisp"},       {".scm", "scheme"},    {".rkt", "racket"},
};

// Expression lists shared by the languages whose sets are equal.
constexpr std::string_view kSlashLine[] = {R"re(//(.*))re"};
constexpr std::string_view kHashLine[] = {R"re(#(.*))re"};
constexpr std::string_view kDashLine[] = {R"re(--(.*))re"};
constexpr std::string_view kPercentLine[] = {R"re(%(.*))re"};
constexpr std::string_view kSemicolonLine[] = {R"re(;(.*))re"};
constexpr std::string_view kPhpLine[] = {R"re(//(.*))re", R"re(#(.*))re"};
constexpr std::string_view kOcamlBlock[] = {R"re(\(\*(.*?)\*\))re"};

constexpr std::string_view kSlashStarBlock[] = {R"re(/\*(.*?)\*/)re"};
constexpr std::string_view kPythonBlock[] = {R"re("""(.*?)""")re", R"re('''(.*?)''')re"};
constexpr std::string_view kRubyBlock[] = {R"re(=begin(.*?)=end)re"};
constexpr std::string_view kPerlBlock[] = {R"re(=(.*?)=cut)re"};
constexpr std::string_view kJuliaBlock[] = {R"re(#=(.*?)=#)re"};
constexpr std::string_view kNimBlock[] = {R"re(#\[(.*?)\]#)re"};
constexpr std::string_view kLuaBlock[] = {R"re(--\[\[(.*?)\]\])re"};
constexpr std::string_view kBraceDashBlock[] = {R"re(\{-(.*?)-\})re"};
constexpr std::string_view kMatlabBlock[] = {R"re(%\{(.*?)\}%)re"};
constexpr std::string_view kVueBlock[] = {R"re(/\*(.*?)\*/)re", R"re(<!--(.*?)-->)re"};
constexpr std::string_view kMarkupBlock[] = {R"re(<!--(.*?)-->)re"};

// Each `ExpressionList` holds only a span over one of the static arrays above, so a new list must
// also point at an array with static storage.
constexpr ExpressionList kC{kSlashLine};
constexpr ExpressionList kHash{kHashLine};
constexpr ExpressionList kDash{kDashLine};
constexpr ExpressionList kPercent{kPercentLine};
constexpr ExpressionList kSemicolon{kSemicolonLine};
constexpr ExpressionList kBlock{kSlashStarBlock};
constexpr ExpressionList kHaskellBlock{kBraceDashBlock};

// Marks a language that has no expressions of that kind; readers skip it.
constexpr std::optional<ExpressionList> kNone;

// Python's single-line entry is built with `is_list` false, the one place where the table holds a
// lone expression instead of a list.
const LanguagePatterns kPatterns[] = {
    {"csharp", kC, kBlock},
    {"java", kC, kBlock},
    {"javascript", kC, kBlock},
    {"typescript", kC, kBlock},
    {"c", kC, kBlock},
    {"cpp", kC, kBlock},
    {"go", kC, kBlock},
    {"rust", kC, kBlock},
    {"swift", kC, kBlock},
    {"kotlin", kC, kBlock},
    {"scss", kC, kBlock},
    {"dart", kC, kBlock},
    {"scala", kC, kBlock},
    {"odin", kC, kBlock},
    {"vlang", kC, kBlock},
    {"sass", kC, kBlock},
    {"python", ExpressionList{kHashLine, false}, ExpressionList{kPythonBlock}},
    {"php", ExpressionList{kPhpLine}, kBlock},
    {"ruby", kHash, ExpressionList{kRubyBlock}},
    {"perl", kHash, ExpressionList{kPerlBlock}},
    {"julia", kHash, ExpressionList{kJuliaBlock}},
    {"nim", kHash, ExpressionList{kNimBlock}},
    {"shell", kHash, kNone},
    {"elixir", kHash, kNone},
    {"sql", kDash, kBlock},
    {"lua", kDash, ExpressionList{kLuaBlock}},
    {"haskell", kDash, kHaskellBlock},
    {"elm", kDash, kHaskellBlock},
    {"purescript", kDash, kHaskellBlock},
    {"idris", kDash, kHaskellBlock},
    {"agda", kDash, kHaskellBlock},
    {"matlab", kPercent, ExpressionList{kMatlabBlock}},
    {"prolog", kPercent, kBlock},
    {"erlang", kPercent, kNone},
    {"lisp", kSemicolon, kNone},
    {"scheme", kSemicolon, kNone},
    {"racket", kSemicolon, kNone},
    {"zig", kC, kNone},
    {"fsharp", kC, ExpressionList{kOcamlBlock}},
    {"ocaml", ExpressionList{kOcamlBlock}, kNone},
    {"vue", kC, ExpressionList{kVueBlock}},
    {"html", kNone, ExpressionList{kMarkupBlock}},
    {"xml", kNone, ExpressionList{kMarkupBlock}},
    {"css", kNone, kBlock},
    {"less", kNone, kBlock},
};

// The longest suffix key, so longer suffixes are refused before any work.
constexpr std::size_t kLongestSuffix = 7;  // ".kotlin"

}  // namespace

// Both tables are returned as spans over static arrays, so callers may keep them without copying.
std::span<const SuffixLanguage> suffix_table() { return kSuffixes; }

std::span<const LanguagePatterns> pattern_table() { return kPatterns; }

std::optional<std::string> ascii_lowered_suffix(std::string_view name, std::size_t longest) {
    std::size_t dot = name.rfind('.');
    // A dot at index 0 gives no suffix ("Makefile"-style hidden names such as ".bashrc"), nor does
    // a trailing dot ("notes.").
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    // The suffix keeps its dot, as the keys do. For example, "Main.JAVA" gives dot 4 and suffix
    // ".JAVA", which the loop turns into ".java".
    std::string_view suffix = name.substr(dot);

    // Only two things lower-case onto ASCII: an ASCII letter, and KELVIN SIGN (U+212A), which
    // Python lower-cases to "k". Anything else gives no ASCII text.
    std::string lowered;
    for (std::size_t i = 0; i < suffix.size();) {
        // The check runs before each character is added, so exactly `longest` bytes pass. With
        // `longest` 7, ".kotlin" is kept, while ".kotlinx" still has input left at size 7 and is
        // refused.
        if (lowered.size() == longest) return std::nullopt;
        auto byte = static_cast<unsigned char>(suffix[i]);
        if (byte < 0x80) {
            // Adding 32 maps 'A'..'Z' onto 'a'..'z' and leaves every other ASCII byte as it is.
            lowered.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++i;
        } else if (suffix.substr(i, 3) == "\xE2\x84\xAA") {
            // The three-byte sign counts as one byte toward `longest`, so ".\xE2\x84\xAA" gives
            // ".k", two bytes long.
            lowered.push_back('k');
            i += 3;
        } else {
            // Any other non-ASCII byte is refused, because no ASCII key could equal its
            // lower-cased form.
            return std::nullopt;
        }
    }
    return lowered;
}

std::optional<std::string_view> language_of_name(std::string_view name) {
    // Every key is ASCII, so a longer or non-ASCII suffix is refused before any comparison.
    std::optional<std::string> lowered = ascii_lowered_suffix(name, kLongestSuffix);
    if (!lowered) return std::nullopt;
    // A linear search that returns the first equal key. The keys are distinct, so order does not
    // change the result.
    for (const SuffixLanguage& entry : kSuffixes) {
        if (entry.suffix == *lowered) return entry.language;
    }
    // A suffix that is short and ASCII but not in the table, such as ".txt", also gives nothing.
    return std::nullopt;
}

}  // namespace comments
