// The commit numbers a changelog entry takes, as the user types them: single numbers and
// inclusive ranges ("1-3 5 7-9"), separated by white space.
//
// A selection is kept as runs of consecutive numbers, never expanded before it is checked, so a
// range such as "1-999999999" costs nothing until it has been found to lie within the history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcs/host.hpp"

namespace vcs {

// A malformed piece; the text is the message the parse fails with.
class SelectionError : public Failure {
  public:
    using Failure::Failure;
};

// The host's reading of an integer text (`int(text)` in base 10, its digits of every script
// included): nothing for a text that is none, or whose value does not fit a `long long`.
class IntegerReader {
  public:
    virtual std::optional<long long> read(std::string_view text) = 0;

  protected:
    ~IntegerReader() = default;
};

// Numbers of a larger magnitude are refused as malformed pieces: no history comes near them, and
// the runs below can then be counted and extended without overflow.
inline constexpr long long kLargestSelectable = 999'999'999'999'999'999;

// The most numbers a selection holds, more than any history has commits: the piece that takes it
// beyond them is refused as malformed, so expanding a selection never exhausts memory.
inline constexpr long long kMostSelected = 10'000'000;

// The inclusive run `first`..`last`, `first` <= `last`.
struct NumberRun {
    long long first;
    long long last;
};

// The selection as sorted runs, overlapping and adjacent ones merged. A piece with a "-" is a
// range split at its first "-" (the ends are swapped when reversed); any other piece is one
// number. Throws SelectionError for the first piece that is malformed or takes the selection
// beyond kMostSelected numbers.
std::vector<NumberRun> parse_selection(std::string_view text, IntegerReader& reader);

// The parts of `runs` that lie outside 1..`total`, in ascending order.
std::vector<NumberRun> outside_range(const std::vector<NumberRun>& runs, long long total);

// How many numbers the runs hold.
long long count_numbers(const std::vector<NumberRun>& runs);

// One run as a line can name it: "5", "31-32", or "-20..0" where a "-" between two numbers would
// read as a sign.
std::string run_text(const NumberRun& run);

}  // namespace vcs
