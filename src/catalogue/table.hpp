// The message tables as plain data: one entry per writing, in the order the table writes them.
// A key written twice keeps the value of its later writing and the place of its first.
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
