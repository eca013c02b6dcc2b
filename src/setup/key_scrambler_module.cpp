// key_scrambler: the reversible scrambling of OpenAI secret keys, on the interpreter.
#include "interop/interop.hpp"

#include <string>

#include "setup/key_scrambling.hpp"

namespace {

py::str one_character(char c) { return py::str(&c, 1); }

// The operation as the module offers it: `parameter` names the argument in a type error.
auto key_operation(const char* parameter, setup::KeyDirection direction) {
    return [parameter, direction](const py::object& key) {
        interop::require_str(key, parameter);
        return interop::from_utf8(setup::scramble_key(interop::to_utf8(key), direction));
    };
}

}  // namespace

PYBIND11_MODULE(key_scrambler, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "API 密钥混淆模块：对带 OpenAI 密钥前缀的 API 密钥主体做可逆的字符替换。";

    // Built once at load, the inverse from the table itself, in the table's order.
    py::dict obfuscation_map;
    for (std::size_t i = 0; i < setup::kPlainAlphabet.size(); ++i) {
        obfuscation_map[one_character(setup::kPlainAlphabet[i])] =
            one_character(setup::kScrambledAlphabet[i]);
    }
    py::dict deobfuscation_map;
    for (std::size_t i = 0; i < setup::kPlainAlphabet.size(); ++i) {
        deobfuscation_map[one_character(setup::kScrambledAlphabet[i])] =
            one_character(setup::kPlainAlphabet[i]);
    }
    m.attr("OBFUSCATION_MAP") = obfuscation_map;
    m.attr("DEOBFUSCATION_MAP") = deobfuscation_map;

    m.def("obfuscate_key", key_operation("key", setup::KeyDirection::scramble), py::arg("key"),
          "obfuscate_key(key)\n--\n\n"
          "混淆 API 密钥：以 sk- 开头的密钥替换其前缀之后的字符，其他文本原样返回。");
    m.def("deobfuscate_key", key_operation("obfuscated_key", setup::KeyDirection::restore),
          py::arg("obfuscated_key"),
          "deobfuscate_key(obfuscated_key)\n--\n\n"
          "还原经 obfuscate_key 混淆的 API 密钥。");
}
