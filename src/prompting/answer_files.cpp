/*
 * Turns a proposed name into one plain Markdown file name and builds the answer file's text.
 * safe_answer_name passes the name through base::without_hidden_characters, splits it on both '/'
 * and '\', drops blank, "." and ".." parts, joins the rest with "-", adds ".md" when missing and
 * shortens the stem to fit kMaxAnswerNameBytes. numbered_answer_name then turns such a result into
 * its numbered variants.
 */
#include "prompting/answer_files.hpp"

#include "base/terminal_text.hpp"

namespace prompting {

namespace {

constexpr std::string_view kSuffix = ".md";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// `text` cut to at most `limit` bytes without splitting a character.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Backs off while the byte at `end` is a UTF-8 continuation byte (10xxxxxx), so the cut lands
    // before a character's first byte; e.g. limit 4 on "ab" plus a three-byte character (bytes 2
    // to 4) gives end 2 and "ab".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Empty, or spaces only: no name to see in a listing.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

bool ends_with_suffix(std::string_view name) {
    return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

std::string safe_answer_name(std::string_view proposed) {
    const std::string plain = base::without_hidden_characters(proposed);
    std::string name;
    std::string_view rest = plain;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        std::string_view part = rest.substr(0, end);
        // Also skips the separator, except at the very end; e.g. "a//b" yields the parts "a", ""
        // and "b", the empty one is dropped and the name becomes "a-b.md".
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (is_blank(part) || part == "." || part == "..") continue;
        if (!name.empty()) name.push_back('-');
        name.append(part);
    }
    // Nothing left but the suffix would make a hidden file named ".md".
    if (name == kSuffix || is_blank(name)) return std::string(kDefaultAnswerName);
    // A name that already ends in ".md" is not given a second one.
    if (!ends_with_suffix(name)) name.append(kSuffix);
    // Only the stem is cut, so the suffix survives; e.g. a 250-byte ASCII stem is cut to 197
    // bytes, giving 200 bytes with ".md".
    if (name.size() > kMaxAnswerNameBytes) {
        std::string_view stem(name.data(), name.size() - kSuffix.size());
        name = std::string(cut_at_character(stem, kMaxAnswerNameBytes - kSuffix.size())) +
               std::string(kSuffix);
    }
    return name;
}

std::string numbered_answer_name(std::string_view name, std::size_t number) {
    if (number == 0) return std::string(name);
    // E.g. "notes.md" with 2 gives "notes-2.md"; a name without ".md" keeps its whole text as the
    // stem and gains the suffix.
    std::string_view stem =
        ends_with_suffix(name) ? name.substr(0, name.size() - kSuffix.size()) : name;
    return std::string(stem) + "-" + std::to_string(number) + std::string(kSuffix);
}

std::string answer_document(std::string_view answer) {
    std::string document = "# AI Answer\n\n";
    document.append(answer);
    document.push_back('\n');
    return document;
}

}  // namespace prompting
