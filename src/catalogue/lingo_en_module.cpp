/*
 * Builds the English table module: a `translations` dict from the English entries.
 */
#include "interop/interop.hpp"

#include "catalogue/table_binding.hpp"

PYBIND11_MODULE(lingo_en, m) {
    m.doc() = "英文消息表：消息键到英文文本的映射。";
    m.attr("translations") = catalogue::build_translations(catalogue::english_entries());
}
