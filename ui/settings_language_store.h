// The language code in settings.ini: key Language of section Settings, in the "etc"
// folder of the data folder.
#pragma once

#include <string>

#include "ui/language.h"

namespace quay::ui {

// Probe file of the data-folder rule as the language code applies it.
inline constexpr const char* kLanguageProbe = "~lngtest.tmp";

class TSettingsLanguageStore : public ILanguageStore {
public:
    // The data folder by the probe rule: the executable's folder when "~lngtest.tmp"
    // can be created and deleted there, else the per-user fallback folder.
    TSettingsLanguageStore();
    explicit TSettingsLanguageStore(std::string dataFolder);

    const std::string& IniPath() const { return iniPath_; }

    std::optional<std::string> ReadCode() override;
    void WriteCode(std::string_view code) override;

private:
    std::string etcFolder_;
    std::string iniPath_;
};

}  // namespace quay::ui
