// The message tables as plain data: one entry per key, in the order of the `translations`
// mapping.
#pragma once

#include <span>
#include <string_view>

namespace catalogue {

struct Entry {
    std::string_view key;
    std::string_view text;
    // Non-empty only for a list-valued entry; `text` is then unused.
    std::span<const std::string_view> items = {};
};

std::span<const Entry> english_entries();
std::span<const Entry> chinese_entries();

}  // namespace catalogue
