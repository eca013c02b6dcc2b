#include "vcs/commit_selection.hpp"

#include <algorithm>
#include <iterator>
#include <map>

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

// The runs of the pieces read so far, merged, with the count of the numbers they hold.
class SelectedRuns {
  public:
    // Adds `run`; false, with nothing added, when the selection would then hold more than
    // kMostSelected numbers.
    bool add(NumberRun run) {
        // A run longer than the bound is refused before anything is counted, which keeps every
        // count below far from overflowing.
        if (run.last - run.first >= kMostSelected) return false;
        // The first run that overlaps or meets `run`, then every later one that does.
        auto at = runs_.upper_bound(run.first);
        if (at != runs_.begin() && std::prev(at)->second >= run.first - 1) --at;
        auto end = at;
        long long merged = 0;
        for (; end != runs_.end() && end->first <= run.last + 1; ++end) {
            merged += end->second - end->first + 1;
            run.first = std::min(run.first, end->first);
            run.last = std::max(run.last, end->second);
        }
        const long long count = count_ - merged + (run.last - run.first + 1);
        if (count > kMostSelected) return false;
        count_ = count;
        runs_.erase(at, end);
        runs_.emplace(run.first, run.last);
        return true;
    }

    std::vector<NumberRun> runs() const {
        std::vector<NumberRun> runs;
        for (const auto& [first, last] : runs_) runs.push_back({first, last});
        return runs;
    }

  private:
    std::map<long long, long long> runs_;  // first -> last, disjoint and not adjacent
    long long count_ = 0;
};

}  // namespace

std::vector<NumberRun> parse_selection(std::string_view text, IntegerReader& reader) {
    SelectedRuns selected;
    while (true) {
        const std::string_view piece = python_text::first_word(text);
        if (piece.empty()) break;
        if (!selected.add(piece_run(piece, reader))) {
            const bool range = piece.find('-') != std::string_view::npos;
            malformed(range ? kRangeError : kNumberError, piece);
        }
        text.remove_prefix(static_cast<size_t>(piece.data() - text.data()) + piece.size());
    }
    return selected.runs();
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

long long count_numbers(const std::vector<NumberRun>& runs) {
    long long count = 0;
    for (const NumberRun& run : runs) count += run.last - run.first + 1;
    return count;
}

std::string run_text(const NumberRun& run) {
    if (run.first == run.last) return std::to_string(run.first);
    const char* joint = run.first < 0 ? ".." : "-";
    return std::to_string(run.first) + joint + std::to_string(run.last);
}

}  // namespace vcs
