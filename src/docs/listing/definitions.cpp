/*
 * Pulls short definition lines, class-like names first and then function-like names, out of source
 * text with per-language regular expressions. Two rule sets exist: the documentation set covers
 * Python and script files, prefixes "class ", "def " or "function ", keeps duplicates and stops at
 * 10 lines, while the prompt set covers eight language families with bare names, drops duplicates
 * and stops at 20. family_of picks a family by exact suffix, definitions_in_text runs the family's
 * compiled expressions through one Collector whose limit spans both passes, and
 * definitions_in_file reads the file only when a family exists.
 */
#include "docs/listing/definitions.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "base/files.hpp"
#include "base/python_regex.hpp"

namespace listing {

namespace {

// Suffixes are compared exactly, dot included, so ".PY" finds no family.
constexpr std::array<std::string_view, 1> kPythonSuffixes = {".py"};
constexpr std::array<std::string_view, 4> kScriptSuffixes = {".js", ".ts", ".jsx", ".tsx"};

// The Python expressions are anchored and multi-line, so they match only at line starts: "class
// Foo:" gives "class Foo" and "def run(x):" gives "def run()". For "export async function load(",
// the leftmost match is the export alternative, whose third group yields "function load()".
constexpr std::array<DefinitionFamily, 2> kDocumentationFamilies = {{
    {kPythonSuffixes,
     {R"(^class\s+(\w+))", true, "class ", ""},
     {R"(^def\s+(\w+))", true, "def ", "()"},
     {}},
    {kScriptSuffixes,
     {R"(class\s+(\w+))", false, "class ", ""},
     {R"((?:function\s+(\w+)|const\s+(\w+)\s*=\s*(?:async\s*)?\(|export\s+(?:async\s+)?function\s+(\w+)))",
      false, "function ", "()"},
     {}},
}};

// With distinct false, two methods named run both appear as "def run()".
constexpr DefinitionRules kDocumentationRules{kDocumentationFamilies, 10, false};

// The prompt assistant's families: bare names, class-like before function-like.
constexpr DefinitionPattern bare(std::string_view expression, bool multi_line = false) {
    return {expression, multi_line, {}, {}};
}

constexpr std::array<std::string_view, 1> kJavaSuffixes = {".java"};
constexpr std::array<std::string_view, 1> kCSharpSuffixes = {".cs"};
constexpr std::array<std::string_view, 1> kPhpSuffixes = {".php"};
constexpr std::array<std::string_view, 1> kGoSuffixes = {".go"};
constexpr std::array<std::string_view, 1> kRustSuffixes = {".rs"};
// The C family covers headers too, so ".hpp" finds it under the prompt rules but no family under
// the documentation rules.
constexpr std::array<std::string_view, 6> kCSuffixes = {".c", ".cpp", ".cc", ".cxx", ".h", ".hpp"};
// Control words that the C function expression takes for names in front of "(".
constexpr std::array<std::string_view, 7> kCKeywords = {"if",     "while",  "for",    "switch",
                                                        "return", "sizeof", "typedef"};

// Within the 20-line limit, class-like matches are collected before function-like ones. Only the C
// family excludes names, because its function expression also matches statements such as "} else
// if (x) {".
constexpr std::array<DefinitionFamily, 8> kPromptFamilies = {{
    {kPythonSuffixes, bare(R"(^\s*class\s+(\w+))", true), bare(R"(^\s*def\s+(\w+))", true), {}},
    {kScriptSuffixes,
     bare(R"((?:class|interface)\s+(\w+))"),
     bare(
         R"((?:function\s+(\w+)|(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function|\([^)]*\)\s*=>)))"),
     {}},
    {kJavaSuffixes,
     bare(R"((?:class|interface|enum)\s+(\w+))"),
     bare(R"((?:public|private|protected|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\)\s*\{)"),
     {}},
    {kCSharpSuffixes,
     bare(R"((?:class|interface|struct|enum)\s+(\w+))"),
     bare(R"((?:public|private|protected|internal|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\))"),
     {}},
    {kPhpSuffixes,
     bare(R"((?:class|interface|trait)\s+(\w+))"),
     bare(R"(function\s+(\w+)\s*\()"),
     {}},
    {kGoSuffixes,
     bare(R"(type\s+(\w+)\s+(?:struct|interface))"),
     bare(R"(func\s+(?:\([^)]*\)\s+)?(\w+)\s*\()"),
     {}},
    {kRustSuffixes, bare(R"((?:struct|trait|enum)\s+(\w+))"), bare(R"(fn\s+(\w+)\s*[<(])"), {}},
    {kCSuffixes, bare(R"((?:class|struct)\s+(\w+))"),
     bare(R"([\w:<>*&\s]+\s+(\w+)\s*\([^)]*\)\s*(?:\{|;))"), kCKeywords},
}};

// With distinct true, a name seen twice in a file is listed once.
constexpr DefinitionRules kPromptRules{kPromptFamilies, 20, true};

// The two expressions of a family, compiled.
struct CompiledFamily {
    explicit CompiledFamily(const DefinitionFamily& family)
        : class_like(family.class_like.expression, {.multi_line = family.class_like.multi_line}),
          function_like(family.function_like.expression,
                        {.multi_line = family.function_like.multi_line}) {}

    base::PythonRegex class_like;
    base::PythonRegex function_like;
};

// The map is keyed by the family's address; the rule tables are static constexpr arrays, so each
// family compiles once per thread. References into the map stay valid after later insertions
// because std::map does not move its nodes.
const CompiledFamily& compiled(const DefinitionFamily& family) {
    // One set per thread: RE2 objects shared between threads would serialise them on the lock
    // of their DFA cache.
    thread_local std::map<const DefinitionFamily*, CompiledFamily> families;
    auto found = families.find(&family);
    if (found == families.end()) found = families.emplace(&family, CompiledFamily(family)).first;
    return found->second;
}

// One Collector serves both passes of a file, so its limit and its seen set cover class-like and
// function-like names together.
class Collector {
  public:
    explicit Collector(const DefinitionRules& rules) : rules_(rules) {}

    bool full() const { return texts_.size() >= rules_.limit; }

    // Adds the texts of every match of `regex` in `text`, until the list is full.
    void collect(std::string_view text, const base::PythonRegex& regex,
                 const DefinitionPattern& pattern, std::span<const std::string_view> excluded,
                 base::Interrupt& interrupt) {
        // Only the first three capture groups are read. The widest expression here, the
        // documentation script function expression, has exactly three.
        std::array<std::string_view, 3> groups;
        std::span<std::string_view> wanted(groups.data(),
                                           std::min<std::size_t>(groups.size(), regex.groups()));
        base::PythonRegex::Search search(regex, text);
        // The limit is checked before each search, so no match is sought once the list is full.
        while (!full() && search.next(wanted)) {
            interrupt.poll();
            // An alternation leaves the groups of its other branches empty, so the first non-empty
            // group is the name. A match with every group empty is skipped.
            auto name = std::ranges::find_if(wanted, [](std::string_view g) { return !g.empty(); });
            if (name == wanted.end()) continue;
            if (std::ranges::find(excluded, *name) != excluded.end()) continue;
            std::string definition;
            definition.reserve(pattern.before.size() + name->size() + pattern.after.size());
            definition.append(pattern.before).append(*name).append(pattern.after);
            // Duplicates are judged on the full text, prefix and suffix included.
            if (rules_.distinct && !seen_.insert(definition).second) continue;
            texts_.push_back(std::move(definition));
        }
    }

    // Moves the list out, so each Collector is meant to be taken from once.
    std::vector<std::string> take() { return std::move(texts_); }

  private:
    const DefinitionRules& rules_;
    std::vector<std::string> texts_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

const DefinitionRules& documentation_definitions() { return kDocumentationRules; }

const DefinitionRules& prompt_definitions() { return kPromptRules; }

// Returns the first family listing the suffix, or nullptr when none does.
const DefinitionFamily* family_of(const DefinitionRules& rules, std::string_view suffix) {
    for (const DefinitionFamily& family : rules.families) {
        if (std::ranges::find(family.suffixes, suffix) != family.suffixes.end()) return &family;
    }
    return nullptr;
}

// With the documentation limit of 10, a file with 12 classes yields 10 class lines and no
// functions.
std::vector<std::string> definitions_in_text(std::string_view text, const DefinitionFamily& family,
                                             const DefinitionRules& rules,
                                             base::Interrupt& interrupt) {
    const CompiledFamily& expressions = compiled(family);
    Collector collector(rules);
    collector.collect(text, expressions.class_like, family.class_like, {}, interrupt);
    collector.collect(text, expressions.function_like, family.function_like,
                      family.excluded_functions, interrupt);
    return collector.take();
}

std::vector<std::string> definitions_in_file(const std::string& path, std::string_view suffix,
                                             const DefinitionRules& rules,
                                             base::Interrupt& interrupt, bool known_regular) {
    const DefinitionFamily* family = family_of(rules, suffix);
    if (family == nullptr) return {};  // read or not, such a file defines nothing
    // A failed read gives an empty optional, which comes back as an empty list, the same as a file
    // with no definitions.
    std::optional<std::vector<std::string>> found = base::with_source_text(
        path, known_regular,
        [&](std::string_view text) { return definitions_in_text(text, *family, rules, interrupt); },
        kListedSourceBytes);
    return found ? std::move(*found) : std::vector<std::string>();
}

}  // namespace listing
