#include "interop/filtered_files.hpp"

#include <map>
#include <utility>

#include "base/paths.hpp"
#include "interop/git_ignored.hpp"
#include "interop/native_work.hpp"

namespace interop {

namespace {

// Git asked with the GIL held, which the wait releases.
class PythonFilterAsker final : public boundary::FilterAsker {
  public:
    explicit PythonFilterAsker(boundary::GitIgnoredTree& tree) : tree_(tree) {}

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

    std::vector<std::pair<std::string, boundary::FileKey>> names_below(
        const std::string& top, const std::vector<boundary::FileKey>& wanted) override {
        // A walk of the whole work tree needs no Python object.
        return release_gil([&](base::Interrupt& interrupt) {
            return boundary::names_below(top, wanted, interrupt);
        });
    }

  private:
    boundary::GitIgnoredTree& tree_;
};

using Questions = std::map<std::string, boundary::FilteredFiles::Question>;

boundary::FilteredFiles::Question& question_for(Questions& questions,
                                                const boundary::GitIgnoredTree::Holder& holder) {
    boundary::FilteredFiles::Question& question = questions[holder.top];
    question.top = holder.top;
    question.stranger = !holder.own;
    return question;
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
    const std::vector<std::string_view>& attribute_files, bool all_repositories_known,
    bool read_when_opened) {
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
        if (!holder || files_.known(holder->top, holder->path, read_when_opened)) continue;
        question_for(questions, *holder).paths.push_back(holder->path);
    }
    for (auto& entry : questions) entry.second.other_names_when_opened = read_when_opened;
    for (auto& [top, file] : sources) {
        const auto found = questions.find(top);
        if (found != questions.end()) found->second.attribute_files.push_back(std::move(file));
    }
    PythonFilterAsker git(tree_);
    for (const auto& entry : questions) files_.ask(git, entry.second);
    std::vector<std::optional<bool>> answers;
    answers.reserve(relatives.size());
    for (const std::optional<boundary::GitIgnoredTree::Holder>& holder : holders) {
        // Outside every work tree git stores nothing.
        answers.push_back(holder ? files_.known(holder->top, holder->path, read_when_opened)
                                 : std::optional<bool>(false));
    }
    return answers;
}

void FilteredFilesAnswer::ask_read(const std::vector<std::string>& relatives) {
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
    PythonFilterAsker git(tree_);
    for (const auto& entry : questions) files_.ask(git, entry.second);
}

std::optional<bool> FilteredFilesAnswer::known(std::string_view relative, bool when_opened) const {
    if (listing_clear_) return false;
    const std::optional<boundary::GitIgnoredTree::Holder> holder = tree_.holder(relative);
    // Outside every work tree git stores nothing.
    if (!holder) return false;
    return files_.known(holder->top, holder->path, when_opened);
}

void FilteredFilesAnswer::expect(std::vector<std::string> relatives) {
    expected_ = std::move(relatives);
}

bool FilteredFilesAnswer::answer(std::string_view relative, bool when_opened) {
    if (std::optional<bool> filtered = known(relative, when_opened)) return *filtered;
    if (known(relative, /*when_opened=*/true)) {
        // Git kept it under its own name: only its other names are looked for, which asks git
        // nothing unless it has some, and the paths expected wait for a question of their own.
        ask_read({std::string(relative)});
        return known(relative).value_or(true);
    }
    std::vector<std::string> asked = std::move(expected_);
    expected_.clear();
    asked.emplace_back(relative);
    ask_read(asked);
    return known(relative).value_or(true);
}

void FilteredFilesAnswer::ask_other_names(const std::vector<boundary::FileKey>& opened) {
    PythonFilterAsker git(tree_);
    files_.ask_other_names(git, opened);
}

}  // namespace interop
