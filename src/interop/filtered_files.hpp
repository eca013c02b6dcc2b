// Which files of a request git stores through a filter (see `boundary/filtered_files.hpp`),
// asked of git through the interpreter's `subprocess` once per repository for the request's
// listing, and about a reading's paths that the listing did not show.
#pragma once

#include "interop/interop.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/filtered_files.hpp"
#include "boundary/git_ignored.hpp"

namespace interop {

class FilteredFilesAnswer {
  public:
    // `tree`: the answer of what git ignores below the same start folder, which knows the
    // repositories found there; it outlives this one.
    explicit FilteredFilesAnswer(boundary::GitIgnoredTree& tree) : tree_(tree) {}

    // With the GIL: the files a listing shows (`relatives`, below the start) asked about at once,
    // one run per repository. `attribute_files`: the `.gitattributes` files the walk passed
    // (below the start); those above the start are looked at here.
    // `all_repositories_known`: every repository that holds one of them has been met (`tree`
    // answered for each without git), so that its own sources are looked at without a look at
    // every path. Gives, for each of `relatives`, what `known(relative)` would tell after it. The
    // other names of a listed file are looked for once its status is in hand
    // (`other_names_unknown`, `ask_other_names`), not by a look at each listed path now.
    std::vector<std::optional<bool>> ask_listed(
        const std::vector<std::string_view>& relatives,
        const std::vector<std::string_view>& attribute_files, bool all_repositories_known);

    // With the GIL: the paths a reading looks at (below the start, no ".." in them), one run per
    // repository, unless the answer knows them; and the other names of the files `wanted`
    // (`other_names_unknown`), in the same runs.
    void ask_read(const std::vector<std::string>& relatives,
                  const std::vector<boundary::FileKey>& wanted = {});

    // The paths a reading is about to look at, and the files among them with more than one name:
    // asked about together with the first path the reading needs an answer for (those files'
    // other names with the first look for other names), so that a reading whose files are all
    // refused for other reasons (or all known) asks nothing, and one that needs git asks once.
    void expect(std::vector<std::string> relatives, std::vector<boundary::FileKey> linked = {});

    // Without the GIL: whether a filter applies to `relative` by its own name, when the answer
    // knows.
    std::optional<bool> known(std::string_view relative) const;

    // With the GIL: whether a filter applies to `relative`, asking git when the answer does not
    // know; a question git leaves open counts as a filter. With `info`, the status of the file
    // there (links followed), a filter that applies to another name of it counts too; `sources`,
    // when a walk found them, tell whether a filter may be named anywhere below the start
    // (`boundary::FilteredFiles::may_name_filter`).
    bool answer(std::string_view relative, const struct stat* info = nullptr,
                const boundary::FilterSources* sources = nullptr);

    // Without the GIL: whether the file whose status is `info` is one found stored through a
    // filter under another of its names (`boundary::FilteredFiles::holds_filtered`).
    bool holds_filtered(const struct stat& info) const { return files_.holds_filtered(info); }
    bool holds_filtered(const boundary::FileKey& file) const { return files_.holds_filtered(file); }

    // Without the GIL, on several threads at once: whether the file whose status is `info` has
    // other names not looked for yet, where a filter may apply to one of them; nothing read of
    // such a file is sent before `ask_other_names` has looked for them.
    bool other_names_unknown(const struct stat& info) const {
        return files_.other_names_unknown(info);
    }

    // With the GIL: the other names of the files `opened` looked for below the start, and git
    // asked about those it has not answered for (`boundary::FilteredFiles::ask`), unless
    // `sources` (as `answer` takes them) tell that no filter is named there.
    void ask_other_names(const std::vector<boundary::FileKey>& opened,
                         const boundary::FilterSources* sources = nullptr);

  private:
    boundary::GitIgnoredTree& tree_;  // told of a found repository whose git did not answer
    boundary::FilteredFiles files_;
    // The request's listing found no source of attributes that names a filter for the files it
    // showed: none is stored through one by its own name. (Their other names may lie where the
    // listing did not look.)
    bool listing_clear_ = false;
    std::vector<std::string> expected_;              // asked about with the next question
    std::vector<boundary::FileKey> expected_files_;  // their other names looked for with it
    // Where the start lies in its work tree, found when other names are first looked for.
    std::optional<boundary::ProjectPlace> place_;
};

}  // namespace interop
