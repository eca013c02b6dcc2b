// The comment harvester's core: comment spans of a text, the record of one source file, and the
// scan of a directory tree. Paths are in the file-system encoding; texts are UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/ordered_parallel.hpp"
#include "comments/plain_line_ignores.hpp"
#include "comments/project_sources.hpp"

namespace comments {

struct CommentSpan {
    std::size_t start_line;  // counted from 1
    std::size_t end_line;    // equal to start_line for a single-line comment
    std::string text;        // trimmed, never empty
};

struct FileComments {
    std::string file;  // relative to the working directory, or the given path normalized
    std::vector<CommentSpan> comments;
};

class LanguageMatchers;

// The compiled expressions of a language, or nothing when the language has none.
const LanguageMatchers* matchers_for(std::string_view language);

// Every comment of `text`: each single-line expression over every line in turn, then each
// multi-line expression over the whole text, matches in text order; empty comments left out.
std::vector<CommentSpan> extract_spans(std::string_view text, const LanguageMatchers& matchers,
                                       base::Interrupt& interrupt);

// A comment that a single-line expression found in one line: where its match begins (the
// opening token) and its text, trimmed (a view into the line).
struct LineComment {
    std::size_t at;
    std::string_view text;
};

// The comments that the single-line expressions alone find in one line of text, empty ones
// left out, in the order the extraction finds them.
std::vector<LineComment> extract_line_spans(std::string_view line, const LanguageMatchers& matchers,
                                            base::Interrupt& interrupt);

// The comments that the multi-line expressions find in one line searched alone: the block
// comments that begin and end in it, in the same form.
std::vector<LineComment> extract_block_spans_in_line(std::string_view line,
                                                     const LanguageMatchers& matchers,
                                                     base::Interrupt& interrupt);

// The record of a file whose text the caller read: nothing when the text holds no comment.
std::optional<FileComments> record_of_text(const std::string& file_path,
                                           std::string_view working_directory,
                                           const LanguageMatchers& matchers, std::string_view text,
                                           base::Interrupt& interrupt);

class Harvester {
  public:
    explicit Harvester(PlainLineIgnores rules) : rules_(std::move(rules)) {}

    // The expressions `extract_file` searches a file with, or nothing when it would not read the
    // file at all (ignored, or no language with expressions).
    const LanguageMatchers* matchers_for_file(const std::string& file_path,
                                              std::string_view working_directory) const;

    // The record of one file, or nothing when it is ignored, has no language with expressions,
    // cannot be read, holds no comment, or `refused` refuses the file that was opened.
    // `known_regular`: a listing saw a regular file.
    std::optional<FileComments> extract_file(
        const std::string& file_path, std::string_view working_directory,
        base::Interrupt& interrupt, bool known_regular = false,
        const base::OpenedFileRefusal* refused = nullptr) const;

    // The records of every source file below `directory` (`project_sources`), in the walk's
    // order, extracted on several threads. `prepare` turns each record into what `emit`
    // receives; it runs on the thread that extracted the record, `emit` on the calling thread,
    // which also polls `interrupt`.
    template <typename Prepare, typename Emit>
    void scan(std::string_view directory, std::string_view working_directory,
              base::Interrupt& interrupt, Prepare&& prepare, Emit&& emit) const {
        const ProjectSources sources = project_sources(directory, interrupt);
        const std::vector<SourceFile>& files = sources.files;
        const base::OpenedFileRefusal another_name = [&](const struct stat& opened) {
            return sources.another_name(opened);
        };
        const base::OpenedFileRefusal* refused =
            sources.environment.empty() ? nullptr : &another_name;
        base::ordered_parallel(
            files.size(), interrupt,
            [&](std::size_t i, base::Interrupt& job_interrupt) {
                std::optional<FileComments> record =
                    extract_file(files[i].path, working_directory, job_interrupt,
                                 files[i].known_regular, refused);
                return record ? std::optional(prepare(std::move(*record))) : std::nullopt;
            },
            [&](std::size_t, auto&& prepared) {
                if (prepared) emit(std::move(*prepared));
            });
    }

  private:
    PlainLineIgnores rules_;
};

}  // namespace comments
