/*
 * The English catalogue as a fixed table of entries, one of which carries its own list of detail
 * strings.
 */
#include "catalogue/table.hpp"

namespace catalogue {
namespace {
constexpr std::string_view kWarningDetails[] = {"a", "b"};
constexpr Entry kEntries[] = {
    {"title", "x"},
    {"warning_details", "", kWarningDetails},
};
}  // namespace
std::span<const Entry> english_entries() { return kEntries; }
}  // namespace catalogue
