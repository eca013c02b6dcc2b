// The file names of a documentation set. The plan that names them is written by the AI service,
// so a name is used only when it stays inside the documents folder and within the bounds below,
// and a document's folders are left behind only when the document was written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docs {

// A planned name has at most this many parts: the file and up to three folders above it.
inline constexpr std::size_t kMaxDocumentNameParts = 4;

// The longest part of a planned name, in bytes: room is left within the 255 bytes that file
// systems allow for one name for a numbered variant and for the temporary name a document is
// first written under.
inline constexpr std::size_t kMaxDocumentNamePartBytes = 200;

// The components of `name` below the documents folder (sub-folders first, the file last), or
// nothing when the name is not one relative path inside it within the bounds above. Control
// characters and hidden format characters (base::without_hidden_characters) are removed first, so
// the name on disk reads as it is printed. Refused: empty, absolute, with a drive letter, with a
// ".." component (split at "/" and "\"), naming the folder itself, too many parts, a part too long.
// "." and empty components are dropped, as path joining drops them.
std::optional<std::vector<std::string>> document_name_parts(std::string_view name);

// The name of the document at `position` (counting from 1) when its plan entry gives none or an
// unusable one: at least two digits, then "_document.md".
std::string numbered_document_name(std::size_t position);

// The `number`-th variant of a file name: "-<number>" before its suffix (the part from its last
// dot, unless that dot begins the name), so "same.md" gives "same-2.md".
std::string numbered_variant(std::string_view file_name, std::size_t number);

// The folders made below the documents folder for one document. Those this object created are
// removed again when it goes (innermost first, each only while empty) unless `keep` was called,
// so a document that was not written leaves no folder behind.
class DocumentFolders {
  public:
    explicit DocumentFolders(std::string documents_folder)
        : documents_folder_(std::move(documents_folder)) {}
    DocumentFolders(const DocumentFolders&) = delete;
    DocumentFolders& operator=(const DocumentFolders&) = delete;
    ~DocumentFolders();

    // Makes the folders of `parts` (all but the last) as plain folders: a link or a file in
    // their place is refused with base::OsError, never followed.
    void make(const std::vector<std::string>& parts);

    // The document was written: its folders stay.
    void keep() { created_.clear(); }

  private:
    std::string documents_folder_;
    std::vector<std::string> created_;
};

}  // namespace docs
