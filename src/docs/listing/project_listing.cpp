/*
 * Decides which directories a documentation listing enters, and gathers for each listed source
 * file its first few comment texts and its definitions. `file_details` reads a file only when the
 * harvester has matchers for its path or the rules know its suffix, and then hands the same text
 * to both extractions. `source_details` runs `file_details` for every file through
 * `base::ordered_parallel`, each job with its own interrupt, and passes each result with its index
 * to `emit`.
 */
#include "docs/listing/project_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <variant>

#include "base/files.hpp"
#include "base/ordered_parallel.hpp"
#include "base/paths.hpp"

namespace listing {

namespace {

constexpr std::array<std::string_view, 6> kToolDirectories = {
    "node_modules", "__pycache__", "venv", "env", "dist", "build"};

constexpr std::size_t kListedComments = 3;
constexpr std::size_t kCommentCharacters = 100;

}  // namespace

// Only the bare name is judged, whole and case-sensitively: ".git" and "build" are skipped, but
// "Build" and "builds" are entered; the relative path is ignored.
bool DocumentationDirectories::enter(std::string_view name, std::string_view) {
    if (name.starts_with('.')) return false;
    return std::ranges::find(kToolDirectories, name) == kToolDirectories.end();
}

// Stops at the first byte of character number count+1, so a multi-byte character is never split.
// For example, "héllo" (h, C3 A9, l, …) with count 2 returns the first three bytes, "hé". Text
// with count or fewer characters comes back whole, and count 0 gives an empty view.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character begins at every byte that is no continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

std::vector<std::string> listed_comments(const std::optional<comments::FileComments>& record) {
    std::vector<std::string> texts;
    if (!record) return texts;
    for (const comments::CommentSpan& span : record->comments) {
        // At most kListedComments texts are kept; a missing record, or one with no comments, gives
        // an empty list.
        if (texts.size() == kListedComments) break;
        texts.emplace_back(first_characters(span.text, kCommentCharacters));
    }
    return texts;
}

FileDetails file_details(const ListedSource& file, const comments::Harvester* harvester,
                         std::string_view working_directory, const DefinitionRules* rules,
                         base::Interrupt& interrupt, const base::OpenedFileRefusal* refused,
                         const TextRefusal* withheld_text) {
    const comments::LanguageMatchers* matchers =
        harvester ? harvester->matchers_for_file(file.path, working_directory) : nullptr;
    const DefinitionFamily* family = rules ? family_of(*rules, file.suffix) : nullptr;
    FileDetails details;
    // When neither side would look, the file is not read and both lists stay empty.
    if (matchers == nullptr && family == nullptr) return details;
    // One read serves both: the comments and the definitions see the same text.
    base::with_source_text(
        file.beneath >= 0 ? file.opened_as : file.path, file.known_regular,
        [&](std::string_view text) {
            // A refused text returns before anything is assigned, so this file's details stay
            // empty.
            if (withheld_text != nullptr && (*withheld_text)(text)) return false;
            if (matchers != nullptr) {
                details.comments = listed_comments(comments::record_of_text(
                    file.path, working_directory, *matchers, text, interrupt));
            }
            if (family != nullptr) {
                details.definitions = definitions_in_text(text, *family, *rules, interrupt);
            }
            return true;
        },
        kListedSourceBytes, refused, file.beneath);
    return details;
}

void source_details(const std::vector<ListedSource>& files, const comments::Harvester& harvester,
                    std::string_view working_directory, const DefinitionRules& rules,
                    base::Interrupt& interrupt,
                    const std::function<void(std::size_t, FileDetails&&)>& emit,
                    const base::OpenedFileRefusal* refused, const TextRefusal* withheld_text) {
    base::ordered_parallel(
        files.size(), interrupt,
        [&](std::size_t i, base::Interrupt& job_interrupt) {
            return file_details(files[i], &harvester, working_directory, &rules, job_interrupt,
                                refused, withheld_text);
        },
        emit);
}

}  // namespace listing
