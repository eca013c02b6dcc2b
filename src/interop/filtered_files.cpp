#include "interop/filtered_files.hpp"

#include <sys/stat.h>

#include <map>
#include <utility>

#include "base/paths.hpp"
#include "boundary/chosen_files.hpp"
#include "interop/git_ignored.hpp"
#include "interop/native_work.hpp"

namespace interop {

namespace {

// Git asked with the GIL held, which the wait releases.
class PythonFilterAsker final : public boundary::FilterAsker {
  public:
    PythonFilterAsker(boundary::GitIgnoredTree& tree, std::optional<boundary::ProjectPlace>& place)
        : tree_(tree), place_(place) {}

    std::optional<std::string> check_attr(const std::string& top, bool stranger,
                                          const std::string& input) override {
        // A repository git could not answer for is not asked again.
        if (tree_.unanswered(top)) return std::nullopt;
        boundary::GitFailure failure;
        std::optional<std::string> output = git_output(
            tree_.start(), top, boundary::git_filter_arguments(), input, {0}, stranger, &failure);
        // An answer that leaves a path out is no answer: that path may be one a filter applies to.
        if (output && !boundary::answers_every_path(input, *output, 3,
                                                    boundary::git_filter_arguments().back())) {
            output.reset();
            failure = {boundary::GitFailure::Kind::unanswered, {}, 0};
        }
        // Whatever the failure, git could not answer for the repository: nothing in it is listed
        // or read, and the listing names it.
        if (!output) tree_.note_unanswered(top, failure);
        return output;
    }

    std::vector<boundary::FoundName> names_of(
        const std::vector<boundary::FileKey>& wanted) override {
        if (!place_) place_ = boundary::start_place_in_work_tree(tree_.start());
        const boundary::ProjectPlace& place = *place_;
        // A walk of the whole work tree (the start folder outside one) needs no Python object.
        std::vector<std::pair<std::string, boundary::FileKey>> names =
            release_gil([&](base::Interrupt& interrupt) {
                return boundary::names_below(place.top, wanted, interrupt);
            });
        std::vector<boundary::FoundName> found;
        found.reserve(names.size());
        const std::string prefix = place.prefix.empty() ? std::string() : place.prefix + "/";
        for (auto& [from_top, key] : names) {
            boundary::FoundName& name = found.emplace_back(boundary::FoundName{std::nullopt, key});
            if (!from_top.starts_with(prefix)) {
                // Beside the start, in the work tree around it: the work tree's own, or a
                // repository kept in it.
                name.holder = boundary::holder_below(place.top, from_top);
                continue;
            }
            // Below the start: the repository the listing and the readings find there.
            if (std::optional<boundary::GitIgnoredTree::Holder> holder =
                    tree_.holder(std::string_view(from_top).substr(prefix.size()))) {
                name.holder = boundary::NameHolder{std::move(holder->top), std::move(holder->path),
                                                   !holder->own};
            }
        }
        return found;
    }

  private:
    boundary::GitIgnoredTree& tree_;
    std::optional<boundary::ProjectPlace>& place_;
};

using Questions = std::map<std::string, boundary::FilteredFiles::Question>;

boundary::FilteredFiles::Question& question_for(Questions& questions,
                                                const boundary::GitIgnoredTree::Holder& holder) {
    boundary::FilteredFiles::Question& question = questions[holder.top];
    question.top = holder.top;
    question.stranger = !holder.own;
    return question;
}

std::vector<boundary::FilteredFiles::Question> in_a_list(Questions& questions) {
    std::vector<boundary::FilteredFiles::Question> list;
    list.reserve(questions.size());
    for (auto& entry : questions) list.push_back(std::move(entry.second));
    return list;
}

bool has_parent_step(std::string_view relative) {
    for (std::string_view part : base::split_path(relative).names) {
        if (part == "..") return true;
    }
    return false;
}

}  // namespace

std::vector<std::optional<bool>> FilteredFilesAnswer::ask_listed(
    const std::vector<std::string_view>& relatives,
    const std::vector<std::string_view>& attribute_files, bool all_repositories_known) {
    if (relatives.empty()) return {};
    // The `.gitattributes` files that may apply, each with its repository's top: those the walk
    // passed, and those of the work tree's own folders above the start, which it did not pass.
    std::vector<std::pair<std::string, std::string>> sources;
    for (std::string_view file : attribute_files) {
        if (std::optional<boundary::GitIgnoredTree::Holder> holder = tree_.holder(file)) {
            sources.emplace_back(holder->top, holder->top + "/" + holder->path);
        }
    }
    if (const std::optional<boundary::GitIgnoredTree::Holder> start = tree_.holder("");
        start && !start->path.empty()) {
        for (std::string& file : boundary::attribute_files_on_way(start->top, start->path)) {
            sources.emplace_back(start->top, std::move(file));
        }
    }
    if (all_repositories_known) {
        // Most projects name no filter anywhere: that is told from a few files, whatever the
        // number of files listed.
        bool names = false;
        for (const auto& source : sources) names = files_.names_filter(source.second) || names;
        for (const boundary::GitIgnoredTree::Holder& repository : tree_.repositories()) {
            // A filter named anywhere in it may apply to another name of a listed file.
            names = files_.may_hold_filtered(repository.top) || names;
        }
        if (!names) listing_clear_ = true;
    }
    if (listing_clear_) return std::vector<std::optional<bool>>(relatives.size(), false);
    // Each path's holder, found once for the question and the answer.
    std::vector<std::optional<boundary::GitIgnoredTree::Holder>> holders;
    holders.reserve(relatives.size());
    Questions questions;
    for (std::string_view relative : relatives) {
        std::optional<boundary::GitIgnoredTree::Holder>& holder =
            holders.emplace_back(tree_.holder(relative));
        if (!holder || files_.known(holder->top, holder->path)) continue;
        question_for(questions, *holder).paths.push_back(holder->path);
    }
    for (auto& [top, file] : sources) {
        const auto found = questions.find(top);
        if (found != questions.end()) found->second.attribute_files.push_back(std::move(file));
    }
    PythonFilterAsker git(tree_, place_);
    files_.ask(git, in_a_list(questions));
    std::vector<std::optional<bool>> answers;
    answers.reserve(relatives.size());
    for (const std::optional<boundary::GitIgnoredTree::Holder>& holder : holders) {
        // Outside every work tree git stores nothing by that name.
        answers.push_back(holder ? files_.known(holder->top, holder->path)
                                 : std::optional<bool>(false));
    }
    return answers;
}

void FilteredFilesAnswer::ask_read(const std::vector<std::string>& relatives,
                                   const std::vector<boundary::FileKey>& wanted) {
    Questions questions;
    for (const std::string& relative : relatives) {
        if (relative.empty() || has_parent_step(relative) || known(relative)) continue;
        if (std::optional<boundary::GitIgnoredTree::Holder> holder = tree_.holder(relative)) {
            boundary::FilteredFiles::Question& question = question_for(questions, *holder);
            for (std::string& file : boundary::attribute_files_on_way(holder->top, holder->path)) {
                question.attribute_files.push_back(std::move(file));
            }
            question.paths.push_back(std::move(holder->path));
        }
    }
    PythonFilterAsker git(tree_, place_);
    files_.ask(git, in_a_list(questions), wanted);
}

std::optional<bool> FilteredFilesAnswer::known(std::string_view relative) const {
    if (listing_clear_) return false;
    const std::optional<boundary::GitIgnoredTree::Holder> holder = tree_.holder(relative);
    // Outside every work tree git stores nothing by that name.
    if (!holder) return false;
    return files_.known(holder->top, holder->path);
}

void FilteredFilesAnswer::expect(std::vector<std::string> relatives,
                                 std::vector<boundary::FileKey> linked) {
    expected_ = std::move(relatives);
    expected_files_ = std::move(linked);
}

bool FilteredFilesAnswer::answer(std::string_view relative, const struct stat* info,
                                 const boundary::FilterSources* sources) {
    const std::optional<bool> filtered = known(relative);
    if (filtered && *filtered) return true;
    // Where no filter is named at all, the walk that found that told of every name.
    if (info != nullptr && sources != nullptr && other_names_unknown(*info)) {
        files_.may_name_filter(*sources);
    }
    std::vector<boundary::FileKey> wanted;
    if (info != nullptr && other_names_unknown(*info)) {
        wanted.push_back({info->st_dev, info->st_ino});
    }
    if (filtered && wanted.empty()) return info != nullptr && holds_filtered(*info);
    // The other names of the files expected are looked for in the same walk, when there is one.
    if (!wanted.empty()) {
        wanted.insert(wanted.end(), expected_files_.begin(), expected_files_.end());
        expected_files_.clear();
    }
    if (filtered) {
        // Git answered for it by its own name: only its other names are looked for, and the paths
        // expected wait for a question of their own.
        ask_read({}, wanted);
    } else {
        std::vector<std::string> asked = std::move(expected_);
        expected_.clear();
        asked.emplace_back(relative);
        ask_read(asked, wanted);
    }
    return known(relative).value_or(true) || (info != nullptr && holds_filtered(*info));
}

void FilteredFilesAnswer::ask_other_names(const std::vector<boundary::FileKey>& opened,
                                          const boundary::FilterSources* sources) {
    if (opened.empty()) return;
    if (sources != nullptr && !files_.may_name_filter(*sources)) return;
    PythonFilterAsker git(tree_, place_);
    files_.ask(git, {}, opened);
}

}  // namespace interop
