// Language codes and the choice of a language from the ZEVO_LANG setting.
#pragma once

#include <string_view>

namespace catalogue {

inline constexpr std::string_view kEnglish = "en";
inline constexpr std::string_view kChinese = "zh";

// The value ZEVO_LANG stands for when it is unset.
inline constexpr std::string_view kDefaultSetting = "en";

// Maps a ZEVO_LANG value to "zh" or "en": "zh", "zh-cn" and "zh_tw" in any letter case give "zh",
// every other value "en".
std::string_view language_for_setting(std::string_view setting);

}  // namespace catalogue
