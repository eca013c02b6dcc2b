#include "catalogue/language.hpp"

#include <array>
#include <cctype>
#include <string>

namespace catalogue {

std::string_view language_for_setting(std::string_view setting) {
    // ASCII lower-casing is exact here: no other character lower-cases into the letters, '-' or
    // '_' of the three Chinese codes.
    std::string lowered(setting);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 3> kChineseSettings = {"zh", "zh-cn", "zh_tw"};
    for (std::string_view code : kChineseSettings) {
        if (lowered == code) return kChinese;
    }
    return kEnglish;
}

}  // namespace catalogue
