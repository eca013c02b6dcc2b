// The comment harvester's core: comment spans of a text, the record of one source file, and the
// scan of a directory tree. Paths are in the file-system encoding; texts are UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "comments/plain_line_ignores.hpp"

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

// A file to extract, as a listing found it.
struct SourceFile {
    std::string path;
    bool known_regular = false;  // the listing saw a regular file (no need to look again)
};

class LanguageMatchers;

// The compiled expressions of a language, or nothing when the language has none.
const LanguageMatchers* matchers_for(std::string_view language);

// Every comment of `text`: each single-line expression over every line in turn, then each
// multi-line expression over the whole text, matches in text order; empty comments left out.
std::vector<CommentSpan> extract_spans(std::string_view text, const LanguageMatchers& matchers,
                                       base::Interrupt& interrupt);

// The comments that the single-line expressions alone find in one line of text.
std::vector<CommentSpan> extract_line_spans(std::string_view line, const LanguageMatchers& matchers,
                                            base::Interrupt& interrupt);

class Harvester {
  public:
    explicit Harvester(PlainLineIgnores rules) : rules_(std::move(rules)) {}

    // The record of one file, or nothing when it is ignored, has no language with expressions,
    // cannot be read or holds no comment. `known_regular`: a listing saw a regular file.
    std::optional<FileComments> extract_file(const std::string& file_path,
                                             std::string_view working_directory,
                                             base::Interrupt& interrupt,
                                             bool known_regular = false) const;

    // The records of several files, extracted on several threads. `emit` receives each file's
    // result on the calling thread, in the order of `files`; `interrupt` is polled there too.
    using Emit = std::function<void(std::size_t index, std::optional<FileComments>&& record)>;
    void extract_files(const std::vector<SourceFile>& files, std::string_view working_directory,
                       base::Interrupt& interrupt, const Emit& emit) const;

    // The records of every file below `directory`, in the walk's order, handed to `emit` on the
    // calling thread.
    void scan(std::string_view directory, std::string_view working_directory,
              base::Interrupt& interrupt, const std::function<void(FileComments&&)>& emit) const;

  private:
    PlainLineIgnores rules_;
};

}  // namespace comments
