// The spinner's frame styles and timing.
#pragma once

#include <chrono>
#include <span>
#include <string_view>

namespace progress {

struct SpinnerStyle {
    std::string_view name;
    std::span<const std::string_view> frames;  // UTF-8, drawn in this order
};

namespace frames {
inline constexpr std::string_view kDots[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
inline constexpr std::string_view kCircle[] = {"◐", "◓", "◑", "◒"};
inline constexpr std::string_view kBar[] = {"□", "■", "□", "■", "□", "■"};
inline constexpr std::string_view kArrow[] = {"→", "↘", "↓", "↙", "←", "↖", "↑", "↗"};
inline constexpr std::string_view kSimple[] = {".", "..", "..."};
inline constexpr std::string_view kProgress[] = {"█   ", " █  ", "  █ ", "   █"};
}  // namespace frames

// In the order a style table lists them; "dots" is the default and stands in for unknown names.
inline constexpr SpinnerStyle kSpinnerStyles[] = {
    {"dots", frames::kDots},   {"circle", frames::kCircle}, {"bar", frames::kBar},
    {"arrow", frames::kArrow}, {"simple", frames::kSimple}, {"progress", frames::kProgress},
};
inline constexpr std::string_view kDefaultStyle = "dots";

inline constexpr double kFramePauseSeconds = 0.1;
inline constexpr double kStopWaitSeconds = 0.2;

// At exit, the drawing threads get this long to finish their pause and clear their line, and are
// looked at this often meanwhile.
inline constexpr std::chrono::milliseconds kExitWait{1000};
inline constexpr double kExitPollSeconds = 0.005;

// The clearing write covers the message and this many more columns (frame, spaces and slack).
inline constexpr long kClearPadding = 10;

}  // namespace progress
