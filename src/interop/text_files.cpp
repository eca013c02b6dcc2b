#include "interop/text_files.hpp"

#include <string>

#include "base/files.hpp"
#include "interop/conversions.hpp"
#include "interop/native_work.hpp"

namespace interop {

void replace_text_file(const py::handle& text, const py::handle& target) {
    if (!PyUnicode_Check(text.ptr())) raise_wrong_type(text, "write() argument", "str");
    py::bytes encoded = text.attr("encode")("utf-8");
    std::string data = encoded;
    std::string path = fs_bytes(target);
    release_gil([&](base::Interrupt&) {
        base::ReplacementFile file(path);
        file.write(data);
        file.commit();
    });
}

}  // namespace interop
