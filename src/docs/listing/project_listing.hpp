// The project listing of the documentation generators (and the prompt assistant): the walk of
// the working directory, and each listed file's comments and definitions.
//
// Paths are in the file-system encoding; texts are UTF-8. The walk and the extraction touch no
// Python object, so the binding runs them without the GIL; what only the interpreter can answer
// (a `.gitignore` matcher it cannot translate, a replaced harvester) the binding asks per file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/directory_walk.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "comments/harvester.hpp"
#include "docs/listing/definitions.hpp"

namespace listing {

// The documentation generators' rule: no hidden directory, none of the fixed tool and
// dependency directories ("node_modules", "__pycache__", "venv", "env", "dist", "build").
class DocumentationDirectories final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view name, std::string_view relative) override;
};

// What a listing shows of one source file.
struct FileDetails {
    std::vector<std::string> comments;  // the first three comment texts, each cut to 100 characters
    std::vector<std::string> definitions;
};

// A listed file whose suffix the comment harvester supports.
struct ListedSource {
    std::string path;    // full path
    std::string suffix;  // lower-cased, with its dot
    bool known_regular;
    // Where the file is read: with an open directory `beneath` (the project's), the path below it
    // that is opened with no link followed on the way (for a walked link, the path of the file it
    // led to when it was judged), so a link planted since the walk is never followed; else `path`.
    int beneath = -1;
    std::string opened_as = {};
};

// True for a file text that a listing keeps to itself: the file is listed by its path alone.
using TextRefusal = std::function<bool(std::string_view text)>;

// The first `count` characters (code points) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

// The comments and definitions of one file, from one read of its first kListedSourceBytes: the
// comments from `harvester` (which judges the path against `working_directory`), the definitions
// by `rules`; a side that is null is left empty. Nothing is read when neither side would look,
// nor when `refused` says so of the file that was opened; nothing is kept when `withheld_text`
// says so of the text that was read.
FileDetails file_details(const ListedSource& file, const comments::Harvester* harvester,
                         std::string_view working_directory, const DefinitionRules* rules,
                         base::Interrupt& interrupt,
                         const base::OpenedFileRefusal* refused = nullptr,
                         const TextRefusal* withheld_text = nullptr);

// The comments (from `harvester`, which judges the path against `working_directory`) and the
// definitions (by `rules`) of each file, worked out on several threads and handed to `emit` on
// the calling thread in the order of `files`. `interrupt` is polled on the calling thread;
// `refused` and `withheld_text` (asked on several threads at once) as for `file_details`.
void source_details(const std::vector<ListedSource>& files, const comments::Harvester& harvester,
                    std::string_view working_directory, const DefinitionRules& rules,
                    base::Interrupt& interrupt,
                    const std::function<void(std::size_t, FileDetails&&)>& emit,
                    const base::OpenedFileRefusal* refused = nullptr,
                    const TextRefusal* withheld_text = nullptr);

// The comments of one file as a listing shows them: nothing when the harvester has no record.
std::vector<std::string> listed_comments(const std::optional<comments::FileComments>& record);

}  // namespace listing
