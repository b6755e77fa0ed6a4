// The language code in a real settings.ini: read with aliases, written with the
// folders created and the other keys kept, refused by a read-only folder.
#include "ui/settings_language_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "tests/platform/temp_dir.h"

namespace quay::ui {
namespace {

using quay::testing::ReadFile;
using quay::testing::TempDir;
using quay::testing::WriteFile;

TEST(SettingsLanguageStore, MissingFileReadsAsEnglish) {
    TempDir dir;
    SettingsLanguageStore store(dir.path());
    // The settings file is etc/settings.ini under the folder given. With no file, the language
    // reads as English.
    EXPECT_EQ(store.IniPath(), dir.path() + "etc/settings.ini");
    EXPECT_EQ(ReadLanguage(store), lgEnglish);
}

TEST(SettingsLanguageStore, ReadsAliasesFromTheFile) {
    TempDir dir;
    ::mkdir((dir.path() + "etc").c_str(), 0700);
    const std::string ini = dir.path() + "etc/settings.ini";
    SettingsLanguageStore store(dir.path());
    // A value with spaces and upper case still maps to Chinese, and an unknown code gives English.
    // A file without a Language key also reads as English.
    const std::array<std::pair<const char*, int>, 4> cases{{
        {"[Settings]\nFTPPort=21\nLanguage= ZH-CN \n", lgChinese},
        {"[Settings]\nLanguage=jp\n", lgEnglish},
        {"[Settings]\nLanguage=ar\n", lgArabic},
        {"[Settings]\nFTPPort=21\n", lgEnglish},
    }};
    for (const auto& [text, language] : cases) {
        WriteFile(ini, text);
        EXPECT_EQ(ReadLanguage(store), language) << text;
    }
}

TEST(SettingsLanguageStore, WritesTheCodeAndKeepsOtherKeys) {
    TempDir dir;
    // The first write creates data/etc and settings.ini.
    SettingsLanguageStore store(dir.path() + "data");  // neither data/ nor etc/ exist yet
    WriteLanguage(store, lgKorean);
    EXPECT_EQ(ReadLanguage(store), lgKorean);
    const std::string ini = dir.path() + "data/etc/settings.ini";
    WriteFile(ini, ReadFile(ini) + "FTPPort=2121\n");
    // 77 is out of range and is written as en. It replaces the ko line and keeps the FTPPort line
    // added in between.
    WriteLanguage(store, 77);
    const std::string text = ReadFile(ini);
    EXPECT_NE(text.find("Language=en"), std::string::npos) << text;
    EXPECT_NE(text.find("FTPPort=2121"), std::string::npos) << text;
    EXPECT_EQ(text.find("Language=ko"), std::string::npos) << text;
}

TEST(SettingsLanguageStore, ReadOnlyFolderRefusesTheWrite) {
    // Root ignores file permissions, so the refused write could not be seen.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0500);
    // Mode 0500 lets the folder be read but not written, so etc cannot be created. The write
    // throws PlatformError and the language still reads as English.
    SettingsLanguageStore store(dir.path());
    EXPECT_THROW(WriteLanguage(store, lgFrench), platform::PlatformError);
    EXPECT_EQ(ReadLanguage(store), lgEnglish);
}

}  // namespace
}  // namespace quay::ui
