/*
 * Turns names planned for documents into checked path parts below the documents folder, builds
 * numbered names for fallbacks and duplicates, and makes a document's folders. DocumentFolders
 * records the folders that make reports, then removes them in its destructor, innermost first,
 * unless keep has cleared the list.
 */
#include "docs/docset_names.hpp"

#include <unistd.h>

#include "base/files.hpp"
#include "base/terminal_text.hpp"

namespace docs {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The pieces of `text` between the characters of `separators`.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of(separators, start);
        // With no separator left, npos as the length takes the rest. Empty pieces are kept, so
        // "a//b" gives "a", "", "b".
        pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

}  // namespace

std::optional<std::vector<std::string>> document_name_parts(std::string_view planned) {
    const std::string plain = base::without_hidden_characters(planned);
    const std::string_view name = plain;
    if (name.empty()) return std::nullopt;
    if (name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
    // A backslash is an ordinary character here, but a name meant for Windows climbs with it.
    for (std::string_view piece : split(name, "/\\")) {
        if (piece == "..") return std::nullopt;
    }
    std::vector<std::string> parts;
    for (std::string_view piece : split(name, "/")) {
        if (piece.empty() || piece == ".") continue;
        if (piece.size() > kMaxDocumentNamePartBytes) return std::nullopt;
        // The check comes before the append, so a fifth part is refused rather than dropped.
        if (parts.size() == kMaxDocumentNameParts) return std::nullopt;
        parts.emplace_back(piece);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::string numbered_document_name(std::size_t position) {
    std::string number = std::to_string(position);
    // Position 7 gives "07_document.md"; 123 stays "123_document.md".
    if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
    return number + "_document.md";
}

std::string numbered_variant(std::string_view file_name, std::size_t number) {
    std::size_t dot = file_name.rfind('.');
    // A leading or missing dot means there is no suffix: ".env" gives ".env-2" and "README" gives
    // "README-2".
    if (dot == std::string_view::npos || dot == 0) dot = file_name.size();
    return std::string(file_name.substr(0, dot)) + "-" + std::to_string(number) +
           std::string(file_name.substr(dot));
}

DocumentFolders::~DocumentFolders() {
    // A folder that holds anything by now is not emptied: rmdir refuses it.
    for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) {
        // Each earlier entry is an outer folder of a later one, so once an inner folder stays, the
        // folders holding it cannot be removed either.
        if (::rmdir(folder->c_str()) != 0) break;
    }
}

void DocumentFolders::make(const std::vector<std::string>& parts) {
    std::string folder = documents_folder_;
    // `i + 1 < size` skips the last part, which is the file itself.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += "/" + parts[i];
        if (base::ensure_plain_directory(folder)) created_.push_back(folder);
    }
}

}  // namespace docs
