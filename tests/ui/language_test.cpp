// The language table's invariants, the code aliases, persistence through the store
// seam and the format helper.
#include "ui/language.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quay::ui {
namespace {

// "%s"/"%d" in order; any other use of '%' is reported as "%?".
std::vector<std::string> Placeholders(std::string_view text) {
    // Each '%' yields one entry: "%s" or "%d" with the letter skipped, anything else "%?". For
    // example, "100%% and %s" gives "%?", "%?", "%s", and a trailing '%' gives "%?".
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            out.emplace_back(text.substr(i, 2));
            ++i;
        } else {
            out.emplace_back("%?");
        }
    }
    return out;
}

// Texts are stored flat at key times 13 plus language, so key 3 in Russian sits at 3 * 13 +
// lgRussian. LangText returns an empty string for a key outside 0..kLanguageKeyCount-1 or a
// language of 13 or more.
TEST(LanguageTable, EntryIsKeyTimesThirteenPlusLanguage) {
    // The table is initialised before LanguageTable() is read.
    InitLanguageTable();
    const auto table = LanguageTable();
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kLanguageKeyCount) * 13);
    EXPECT_EQ(table[0 * 13 + lgEnglish], "Quay SFTP server");
    EXPECT_EQ(table[3 * 13 + lgRussian], "Настройки");
    EXPECT_EQ(table[3 * 13 + lgChinese], "设置");
    EXPECT_EQ(table[130 * 13 + lgEnglish],
              "Could not start the installer: %s. The server was restarted with the current "
              "version.");
    EXPECT_EQ(LangText(120, lgWelsh), "Iaith");
    EXPECT_EQ(LangText(kLanguageKeyCount, lgEnglish), "");
    EXPECT_EQ(LangText(-1, lgEnglish), "");
    EXPECT_EQ(LangText(3, 13), "");
}

TEST(LanguageTable, EveryKeyHasATextInEveryLanguageExceptTheEmptyOnes) {
    // Keys 119 and 121 are empty in every language, and every other key has a text in every
    // language.
    const std::set<int> empty{119, 121};
    for (int key = 0; key < kLanguageKeyCount; ++key)
        for (int l = 0; l < kLanguageCount; ++l) {
            SCOPED_TRACE("key " + std::to_string(key) + " language " + std::to_string(l));
            EXPECT_EQ(LangText(key, l).empty(), empty.count(key) == 1);
        }
}

TEST(LanguageTable, FixedKeysAreTheSameInEveryLanguage) {
    // Languages are compared from index 1 because index 0 is English itself. Keys 117 and 118 hold
    // the port numbers 21 and 22.
    for (int key : {1, 2, 27, 117, 118, 119, 121})
        for (int l = 1; l < kLanguageCount; ++l)
            EXPECT_EQ(LangText(key, l), LangText(key, lgEnglish)) << "key " << key << " lang " << l;
    EXPECT_EQ(LangText(117, lgArabic), "21");
    EXPECT_EQ(LangText(118, lgKorean), "22");
    EXPECT_NE(LangText(27, lgEnglish).find("Quay"), std::string_view::npos);
}

TEST(LanguageTable, PlaceholdersMatchEnglishInEveryLanguage) {
    // A translation must keep English's placeholders in the same order: key 127 has two %s and key
    // 42 one %d.
    for (int key = 0; key < kLanguageKeyCount; ++key) {
        const auto english = Placeholders(LangText(key, lgEnglish));
        for (int l = 1; l < kLanguageCount; ++l)
            EXPECT_EQ(Placeholders(LangText(key, l)), english)
                << "key " << key << " language " << LanguageCode(l) << ": " << LangText(key, l);
    }
    EXPECT_EQ(Placeholders(LangText(127, lgEnglish)), (std::vector<std::string>{"%s", "%s"}));
    EXPECT_EQ(Placeholders(LangText(42, lgEnglish)), (std::vector<std::string>{"%d"}));
}

// A language whose rows were pasted from English would pass every check above.
TEST(LanguageTable, EveryOtherLanguageIsActuallyTranslated) {
    for (int l = 1; l < kLanguageCount; ++l) {
        int same = 0;
        for (int key = 0; key < kLanguageKeyCount; ++key)
            if (LangText(key, l) == LangText(key, lgEnglish)) ++same;
        // 7 fixed keys, plus a few words that several languages share with English
        // ("Port", "OK", "Accounts", "Password:").
        EXPECT_LE(same, 12) << LanguageCode(l);
    }
}

TEST(LanguageCodes, AliasesAndUnknownValues) {
    // Codes are trimmed of spaces, tabs and a carriage return and compared case-insensitively,
    // with cn and zh-cn as aliases of zh. An underscore, an inner space, an empty string or an
    // unknown code such as jp gives English.
    const std::array<std::pair<const char*, int>, 14> cases{{
        {"en", lgEnglish},
        {"zh", lgChinese},
        {"cn", lgChinese},
        {"zh-cn", lgChinese},
        {"  ZH-CN \t", lgChinese},
        {"FR", lgFrench},
        {" cy", lgWelsh},
        {"ar", lgArabic},
        {"jp", lgEnglish},
        {"zh_cn", lgEnglish},
        {"", lgEnglish},
        {"e n", lgEnglish},
        {"ru\r", lgRussian},
        {"pl", lgPolish},
    }};
    for (const auto& [code, expected] : cases) EXPECT_EQ(LanguageFromCode(code), expected) << "'" << code << "'";
    // Each language's code maps back to its own index.
    for (int l = 0; l < kLanguageCount; ++l) {
        EXPECT_EQ(LanguageFromCode(LanguageCode(l)), l);
        EXPECT_FALSE(LanguageNativeName(l).empty());
    }
    // An index outside the 13 languages gives the code "en".
    EXPECT_EQ(LanguageCode(-1), "en");
    EXPECT_EQ(LanguageCode(13), "en");
    EXPECT_EQ(LanguageNativeName(1), "中文");
    EXPECT_EQ(LanguageNativeName(9), "العربية");
}

// The same in-memory store as in the GUI test, without the failure switch.
class MemoryStore : public ILanguageStore {
public:
    std::optional<std::string> stored;
    int writes = 0;
    std::optional<std::string> ReadCode() override { return stored; }
    void WriteCode(std::string_view code) override {
        stored = std::string(code);
        ++writes;
    }
};

TEST(LanguagePersistence, ReadsAndWritesCodes) {
    MemoryStore store;
    // An empty store reads as English.
    EXPECT_EQ(ReadLanguage(store), lgEnglish);  // no settings.ini
    store.stored = " ZH-CN ";
    EXPECT_EQ(ReadLanguage(store), lgChinese);
    // The out-of-range languages 13 and -4 are written as "en".
    const std::array<std::pair<int, const char*>, 5> writes{
        {{lgArabic, "ar"}, {lgEnglish, "en"}, {13, "en"}, {-4, "en"}, {lgWelsh, "cy"}}};
    for (const auto& [language, code] : writes) {
        WriteLanguage(store, language);
        EXPECT_EQ(store.stored, code);
    }
    EXPECT_EQ(ReadLanguage(store), lgWelsh);
}

// The one-argument LangText uses the current language. Setting 42 falls back to English, so key 3
// reads "Settings" again.
TEST(LanguageCurrent, OutOfRangeSelectsEnglish) {
    SetCurrentLanguage(lgGerman);
    EXPECT_EQ(LangText(3), "Einstellungen");
    SetCurrentLanguage(42);
    EXPECT_EQ(CurrentLanguage(), lgEnglish);
    EXPECT_EQ(LangText(3), "Settings");
}

TEST(LanguageFormat, FillsPlaceholdersInOrder) {
    // "%%" becomes one '%', a missing argument leaves nothing in its place, and a trailing '%'
    // stays.
    const std::array<std::tuple<std::string_view, std::vector<std::string_view>, std::string>, 6> cases{{
        {"Running (port %s)", {"2121"}, "Running (port 2121)"},
        {"New version %s (current %s).", {"2.0", "1.0"}, "New version 2.0 (current 1.0)."},
        {"(%d attempts left)", {"3"}, "(3 attempts left)"},
        {"100%% and %s", {"x"}, "100% and x"},
        {"%s and %s", {"only"}, "only and "},
        {"trailing %", {}, "trailing %"},
    }};
    for (const auto& [text, args, expected] : cases) {
        std::string got;
        // The arguments go in as a braced list, so each count gets its own call.
        switch (args.size()) {
            case 0: got = FormatText(text, {}); break;
            case 1: got = FormatText(text, {args[0]}); break;
            default: got = FormatText(text, {args[0], args[1]}); break;
        }
        EXPECT_EQ(got, expected);
    }
    // LangFormat fills key 11 in the current language, which is put back to English afterwards.
    SetCurrentLanguage(lgRussian);
    EXPECT_EQ(LangFormat(11, {"22"}), "Работает (порт 22)");
    SetCurrentLanguage(lgEnglish);
}

TEST(ControlTables, NamesAndKeys) {
    std::set<std::string> names;
    for (const auto& c : MainWindowTexts()) {
        // Object names must be unique within each table, and every key must be a valid table row.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.key, 0);
        EXPECT_LT(c.key, kLanguageKeyCount);
    }
    EXPECT_EQ(names.count("lblFTPStatus"), 0u);  // relabelled by the window itself
    EXPECT_EQ(names.count("edtSetVault"), 1u);
    names.clear();
    for (const auto& c : AccountDialogTexts()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // The account dialog table has 14 controls.
    EXPECT_EQ(AccountDialogTexts().size(), 14u);
}

}  // namespace
}  // namespace quay::ui
