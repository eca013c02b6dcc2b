/*
 * Holds a fixed list of ten directory names and answers, by an exact linear search over it,
 * whether a name is one of them.
 */
#include "prompting/skipped_names.hpp"

#include <algorithm>
#include <array>

namespace prompting {

namespace {

constexpr std::array<std::string_view, 10> kSkippedNames = {
    ".git",          ".svn", ".hg",   "node_modules", "__pycache__",
    ".pytest_cache", ".tox", ".venv", "venv",         "env"};

}  // namespace

bool is_skipped_name(std::string_view name) {
    return std::ranges::find(kSkippedNames, name) != kSkippedNames.end();
}

}  // namespace prompting
