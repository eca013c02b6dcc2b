// The tool, dependency and version-control names the prompt assistant never shows: its listing
// does not enter directories of these names, its project tree draws no entry of them.
#pragma once

#include <string_view>

#include "base/directory_walk.hpp"

namespace prompting {

// True for one of the ten names, compared exactly (case-sensitive).
bool is_skipped_name(std::string_view name);

// The listing's walk: every directory but those with a skipped name.
class UnskippedDirectories final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view name, std::string_view) override { return !is_skipped_name(name); }
};

}  // namespace prompting
