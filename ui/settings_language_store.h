// The language code in settings.ini: key Language of section Settings, in the "etc"
// folder of the data folder.
#pragma once

#include <string>

#include "ui/language.h"

namespace quay::ui {

class SettingsLanguageStore : public ILanguageStore {
public:
    // `dataFolder` is the process's data folder (platform::DataFolder()): the language
    // shares the one folder decision with every other file, so settings.ini can never
    // be split over two folders by two probes that came out differently.
    explicit SettingsLanguageStore(std::string dataFolder);

    const std::string& IniPath() const { return iniPath_; }

    std::optional<std::string> ReadCode() override;
    void WriteCode(std::string_view code) override;

private:
    std::string etcFolder_;
    std::string iniPath_;
};

}  // namespace quay::ui
