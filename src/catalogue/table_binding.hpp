// Builds the `translations` mapping of a table module from its entries.
#pragma once

#include "interop/interop.hpp"

#include "catalogue/table.hpp"

namespace catalogue {

inline py::dict build_translations(std::span<const Entry> entries) {
    py::dict table;
    for (const Entry& entry : entries) {
        py::str key(entry.key.data(), entry.key.size());
        if (entry.items.empty()) {
            table[key] = py::str(entry.text.data(), entry.text.size());
        } else {
            py::list items;
            for (std::string_view item : entry.items)
                items.append(py::str(item.data(), item.size()));
            table[key] = items;
        }
    }
    return table;
}

}  // namespace catalogue
