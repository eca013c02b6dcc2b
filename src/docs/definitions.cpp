/*
 * Extracts class and function names from Python and script sources for the documentation listing.
 * A file's suffix, lowered by ascii_suffix, picks a DefinitionFamily through family_of.
 * definitions_in_file reads and decodes the file into per-thread buffers and passes the text to
 * definitions_in_text. That function runs the family's class expression, then its function
 * expression, through one Collector. Compiled expressions are cached per thread and keyed by the
 * family's address, so a family must outlive every thread that uses it.
 */
#include "docs/definitions.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <unordered_set>

#include "comments/files.hpp"
#include "comments/host_regex.hpp"
#include "comments/text.hpp"

namespace docs {

namespace {

// Suffixes are compared exactly with the lowered suffix, leading dot included, so every entry must
// be lower-case and start with '.'.
constexpr std::array<std::string_view, 1> kPythonSuffixes = {".py"};
constexpr std::array<std::string_view, 4> kScriptSuffixes = {".js", ".ts", ".jsx", ".tsx"};

// The Python patterns are anchored with ^ and matched multi-line, so only definitions that start a
// line count; the script patterns match anywhere. In the script function pattern only one of three
// groups takes part in a match, e.g. "export async function load(" yields group 3 "load". The
// trailing {} is the empty list of excluded function names.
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

// At most ten texts per file across both passes, with repeats kept because distinct is false.
constexpr DefinitionRules kDocumentationRules{kDocumentationFamilies, 10, false};

// The two expressions of a family, compiled.
struct CompiledFamily {
    // Each expression is compiled with its own multi_line flag, so one family can mix anchored and
    // unanchored patterns.
    explicit CompiledFamily(const DefinitionFamily& family)
        : class_like(family.class_like.expression, {.multi_line = family.class_like.multi_line}),
          function_like(family.function_like.expression,
                        {.multi_line = family.function_like.multi_line}) {}

    comments::HostRegex class_like;
    comments::HostRegex function_like;
};

// A family is compiled on its first request in a thread; std::map never moves its nodes on
// emplace, so the returned reference stays valid for the thread's lifetime.
const CompiledFamily& compiled(const DefinitionFamily& family) {
    // One set per thread: RE2 objects shared between threads would serialise them on the lock
    // of their DFA cache.
    thread_local std::map<const DefinitionFamily*, CompiledFamily> families;
    auto found = families.find(&family);
    if (found == families.end()) found = families.emplace(&family, CompiledFamily(family)).first;
    return found->second;
}

// Gathers texts over several collect calls into one list; the limit spans all calls, so classes
// found first can fill it before any function is seen.
class Collector {
  public:
    explicit Collector(const DefinitionRules& rules) : rules_(rules) {}

    // A limit of zero is full from the start, so nothing is collected.
    bool full() const { return texts_.size() >= rules_.limit; }

    // Adds the texts of every match of `regex` in `text`, until the list is full.
    void collect(std::string_view text, const comments::HostRegex& regex,
                 const DefinitionPattern& pattern, std::span<const std::string_view> excluded,
                 comments::Interrupt& interrupt) {
        // Room for at most three groups, the number the script function pattern uses; fewer are
        // requested when the expression has fewer.
        std::array<std::string_view, 3> groups;
        std::span<std::string_view> wanted(groups.data(),
                                           std::min<std::size_t>(groups.size(), regex.groups()));
        comments::HostRegex::Search search(regex, text);
        while (!full() && search.next(wanted)) {
            // Gives the caller's interrupt a chance at every match, so a long search in a large
            // file can be stopped.
            interrupt.poll();
            // Alternatives leave their groups empty, so the first non-empty group is the name; a
            // match whose groups are all empty adds nothing.
            auto name = std::ranges::find_if(wanted, [](std::string_view g) { return !g.empty(); });
            if (name == wanted.end()) continue;
            // Exclusion compares the bare name, before the before/after decoration is added.
            if (std::ranges::find(excluded, *name) != excluded.end()) continue;
            std::string definition;
            definition.reserve(pattern.before.size() + name->size() + pattern.after.size());
            // E.g. Python "def run" gives "def " + "run" + "()" = "def run()", and "class Foo"
            // gives "class Foo".
            definition.append(pattern.before).append(*name).append(pattern.after);
            // seen_ lives as long as the collector, so with distinct set a text repeated across
            // the class and function passes is kept once.
            if (rules_.distinct && !seen_.insert(definition).second) continue;
            texts_.push_back(std::move(definition));
        }
    }

    // Moves the list out; call it once, after the last collect.
    std::vector<std::string> take() { return std::move(texts_); }

  private:
    // Held by reference: the rules must outlive the collector.
    const DefinitionRules& rules_;
    std::vector<std::string> texts_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

const DefinitionRules& documentation_definitions() { return kDocumentationRules; }

// Returns the lower-cased extension with its dot, e.g. "Main.PY" gives ".py". There is no suffix
// when the name has no dot, starts with its only-relevant dot (".env"), or ends with a dot.
std::optional<std::string> ascii_suffix(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    // Only ASCII letters and KELVIN SIGN (U+212A, which Python lower-cases to "k") lower-case
    // onto ASCII text.
    std::string lowered;
    std::string_view suffix = name.substr(dot);
    for (std::size_t i = 0; i < suffix.size();) {
        auto byte = static_cast<unsigned char>(suffix[i]);
        if (byte < 0x80) {
            // Only 'A' to 'Z' move, by 32; other ASCII bytes pass unchanged.
            lowered.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++i;
        } else if (suffix.substr(i, 3) == "\xE2\x84\xAA") {
            lowered.push_back('k');
            i += 3;
        } else {
            // Any other non-ASCII byte means no suffix, so the file matches no family.
            return std::nullopt;
        }
    }
    return lowered;
}

// The first family listing the suffix wins; nullptr when none does.
const DefinitionFamily* family_of(const DefinitionRules& rules, std::string_view suffix) {
    for (const DefinitionFamily& family : rules.families) {
        if (std::ranges::find(family.suffixes, suffix) != family.suffixes.end()) return &family;
    }
    return nullptr;
}

// Results list classes first, then functions, each group in text order, cut at the rules' limit.
std::vector<std::string> definitions_in_text(std::string_view text, const DefinitionFamily& family,
                                             const DefinitionRules& rules,
                                             comments::Interrupt& interrupt) {
    const CompiledFamily& expressions = compiled(family);
    Collector collector(rules);
    collector.collect(text, expressions.class_like, family.class_like, {}, interrupt);
    collector.collect(text, expressions.function_like, family.function_like,
                      family.excluded_functions, interrupt);
    return collector.take();
}

// `suffix` must already be lowered as ascii_suffix does, since family_of compares it exactly.
std::vector<std::string> definitions_in_file(const std::string& path, std::string_view suffix,
                                             const DefinitionRules& rules,
                                             comments::Interrupt& interrupt, bool known_regular) {
    const DefinitionFamily* family = family_of(rules, suffix);
    // The family is checked before any read, so a file with an unknown suffix costs no I/O.
    if (family == nullptr) return {};  // read or not, such a file defines nothing
    try {
        // One buffer per thread serves file after file; a very large one is not kept.
        constexpr std::size_t kKeptBuffer = std::size_t{16} << 20;
        thread_local comments::ReadBuffer buffer;
        thread_local std::string decoded;
        // The destructor runs on every exit, including a bad_alloc, shrinking either buffer that
        // grew past 16 MiB.
        struct Trim {
            ~Trim() {
                buffer.release_if_larger(kKeptBuffer);
                if (decoded.capacity() > kKeptBuffer) std::string().swap(decoded);
            }
        } trim;
        // The text views the thread's buffers; the names are copied into new strings before these
        // buffers serve the next file.
        std::optional<std::string_view> raw =
            comments::read_regular_file(path, buffer, known_regular);
        // A file that cannot be read, or is not a regular file, defines nothing.
        if (!raw) return {};
        return definitions_in_text(comments::decode_source(*raw, decoded), *family, rules,
                                   interrupt);
    } catch (const std::bad_alloc&) {
        return {};  // a file too large for memory is one more unreadable file
    }
}

}  // namespace docs
