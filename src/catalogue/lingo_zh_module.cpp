/*
 * Builds the Chinese table module: a `translations` dict from the Chinese entries.
 */
#include "interop/interop.hpp"

#include "catalogue/table_binding.hpp"

PYBIND11_MODULE(lingo_zh, m) {
    m.doc() = "简体中文消息表：消息键到中文文本的映射。";
    m.attr("translations") = catalogue::build_translations(catalogue::chinese_entries());
}
