// Fuzzes the Language value of settings.ini and the "%s"/"%d" filler with arbitrary
// bytes: the code always maps to a language 0..12 and filling never reads past its input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/language.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace quay::ui;
    const int language = LanguageFromCode(text);
    if (language < 0 || language >= kLanguageCount) std::abort();
    if (LanguageFromCode(LanguageCode(language)) != language) std::abort();
    const std::string once = FormatText(text, {"a"});
    const std::string none = FormatText(text, {});
    if (none.size() > text.size() || once.size() > text.size() + 1) std::abort();
    return 0;
}
