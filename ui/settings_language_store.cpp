// Reading and writing the language code through the platform's INI functions.
#include "ui/settings_language_store.h"

#include "platform/fs.h"
#include "platform/ini_file.h"

namespace quay::ui {

namespace {

constexpr const char* kSection = "Settings";
constexpr const char* kKey = "Language";

}  // namespace

SettingsLanguageStore::SettingsLanguageStore(std::string dataFolder)
    : etcFolder_(platform::IncludeTrailingDelimiter(std::move(dataFolder)) + "etc"),
      iniPath_(etcFolder_ + platform::kPathDelim + "settings.ini") {}

std::optional<std::string> SettingsLanguageStore::ReadCode() {
    // A missing file, section or key all read as "no language stored".
    return platform::ReadIniString(iniPath_, kSection, kKey);
}

void SettingsLanguageStore::WriteCode(std::string_view code) {
    platform::ForceDirectories(etcFolder_);
    platform::WriteIniString(iniPath_, kSection, kKey, std::string(code));
}

}  // namespace quay::ui
