#include "vcs/commit_selection.hpp"

#include <algorithm>

#include "base/python_text.hpp"

namespace vcs {

namespace {

constexpr std::string_view kRangeError = "无效的范围格式: ";
constexpr std::string_view kNumberError = "无效的数字: ";

std::optional<long long> read_number(std::string_view text, IntegerReader& reader) {
    const std::optional<long long> number = reader.read(python_text::strip(text));
    if (!number || *number > kLargestSelectable || *number < -kLargestSelectable) {
        return std::nullopt;
    }
    return number;
}

[[noreturn]] void malformed(std::string_view message, std::string_view piece) {
    throw SelectionError(std::string(message) + std::string(piece));
}

NumberRun piece_run(std::string_view piece, IntegerReader& reader) {
    const size_t hyphen = piece.find('-');
    if (hyphen == std::string_view::npos) {
        const std::optional<long long> number = read_number(piece, reader);
        if (!number) malformed(kNumberError, piece);
        return {*number, *number};
    }
    const std::optional<long long> start = read_number(piece.substr(0, hyphen), reader);
    const std::optional<long long> end = read_number(piece.substr(hyphen + 1), reader);
    if (!start || !end) malformed(kRangeError, piece);
    return {std::min(*start, *end), std::max(*start, *end)};
}

// Adds a run that starts no earlier than the last one, merged with it when they overlap or meet.
void append_run(std::vector<NumberRun>& runs, const NumberRun& run) {
    if (!runs.empty() && run.first <= runs.back().last + 1) {
        runs.back().last = std::max(runs.back().last, run.last);
    } else {
        runs.push_back(run);
    }
}

std::string run_text(const NumberRun& run) {
    if (run.first == run.last) return std::to_string(run.first);
    return std::to_string(run.first) + "-" + std::to_string(run.last);
}

}  // namespace

std::vector<NumberRun> parse_selection(std::string_view text, IntegerReader& reader) {
    std::vector<NumberRun> runs;
    while (true) {
        const std::string_view piece = python_text::first_word(text);
        if (piece.empty()) break;
        runs.push_back(piece_run(piece, reader));
        text.remove_prefix(static_cast<size_t>(piece.data() - text.data()) + piece.size());
    }
    std::sort(runs.begin(), runs.end(),
              [](const NumberRun& a, const NumberRun& b) { return a.first < b.first; });
    std::vector<NumberRun> merged;
    for (const NumberRun& run : runs) append_run(merged, run);
    return merged;
}

std::vector<NumberRun> outside_range(const std::vector<NumberRun>& runs, long long total) {
    // The first number above the total; a total below 1 leaves no number inside.
    const long long above = std::clamp(total, 0LL, kLargestSelectable) + 1;
    std::vector<NumberRun> outside;
    for (const NumberRun& run : runs) {
        if (run.first < 1) append_run(outside, {run.first, std::min(run.last, 0LL)});
        if (run.last >= above) append_run(outside, {std::max(run.first, above), run.last});
    }
    return outside;
}

std::string runs_text(const std::vector<NumberRun>& runs) {
    std::string text;
    for (const NumberRun& run : runs) {
        if (!text.empty()) text += ' ';
        text += run_text(run);
    }
    return text;
}

}  // namespace vcs
