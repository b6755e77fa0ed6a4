// The flat language table, the current language, codes and the control tables.
#include "ui/language.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <stdexcept>

#include "ui/language_texts.h"

namespace quay::ui {
namespace {

using Table = std::array<std::string_view, kLanguageTableSize>;

// Lays the five row sources out as one flat table; a gap or a repeated key is a
// build fault, reported at the first lookup rather than shown as a wrong text.
Table BuildTable() {
    // Unfilled slots stay empty views; seen records which keys have appeared across all five
    // parts, which share one key space.
    Table table{};
    std::array<bool, kLanguageKeyCount> seen{};
    for (auto part : {texts::WindowTexts(), texts::StartupTexts(), texts::ServiceTexts(), texts::AccountTexts(),
                      texts::VaultTexts()}) {
        for (const auto& row : part) {
            // A key claimed by two parts, or outside 0..151, stops the build instead of
            // overwriting a slot.
            if (row.key < 0 || row.key >= kLanguageKeyCount || seen[row.key])
                throw std::logic_error("language table: bad or repeated key " + std::to_string(row.key));
            seen[row.key] = true;
            for (int l = 0; l < kLanguageCount; ++l) {
                // Every row must carry a text for each of the 13 languages.
                if (row.text[l] == nullptr)
                    throw std::logic_error("language table: missing text of key " + std::to_string(row.key));
                // Row-major layout: key 4 in French (index 2) lands at 4 * 13 + 2 = 54.
                table[static_cast<std::size_t>(row.key) * kLanguageCount + l] = row.text[l];
            }
        }
    }
    // A key that no part supplies is also a fault.
    if (!std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }))
        throw std::logic_error("language table: a key has no row");
    return table;
}

const Table& TheTable() {
    // Built once, on the first call from any thread; if BuildTable throws, the next call tries
    // again and throws the same fault.
    static const Table table = BuildTable();
    return table;
}

// Starts as English until the stored language is applied.
std::atomic<int> g_language{lgEnglish};

struct LanguageInfo {
    const char* code;
    const char* name;
};

// Entries are in LanguageId order, so an enum value indexes its own code and native name.
constexpr std::array<LanguageInfo, kLanguageCount> kLanguages{{
    {"en", "English"},
    {"zh", "中文"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"it", "Italiano"},
    {"pt", "Português"},
    {"ru", "Русский"},
    {"ko", "한국어"},
    {"ar", "العربية"},
    {"nl", "Nederlands"},
    {"pl", "Polski"},
    {"cy", "Cymraeg"},
}};

// FTP and SFTP twins of a control share one key, so both tabs show the same text.
constexpr std::array<ControlText, 33> kMainWindow{{
    {"TabFTP", 1},
    {"TabSFTP", 2},
    {"TabSetting", 3},
    {"lblFTPPort", 4},
    {"lblSFTPPort", 4},
    {"lblFTPRoot", 5},
    {"lblSFTPRoot", 5},
    {"btnFTPBrowse", 6},
    {"btnSFTPBrowse", 6},
    {"btnFTPStart", 7},
    {"btnSFTPStart", 7},
    {"btnFTPStop", 8},
    {"btnSFTPStop", 8},
    {"btnFTPAccounts", 9},
    {"btnSFTPAccounts", 9},
    {"lblSetFTPPort", 13},
    {"lblSetSFTPPort", 14},
    {"chkAutoStartBoot", 15},
    {"chkAutoStartServices", 16},
    {"btnSaveSettings", 17},
    {"lblSetVault", 18},
    {"edtSetVault", 19},
    {"lblVaultHint", 20},
    {"btnChangeVault", 21},
    {"btnUnlockVault", 146},
    {"lblFeedbackHint", 22},
    {"Label1", 23},
    {"lblEmailHint", 24},
    {"Label2", 25},
    {"btnSendFeedback", 26},
    {"lblCopyright", 27},
    {"lblLanguage", 120},
    {"btnCheckUpdate", 122},
}};

constexpr std::array<ControlText, 14> kDialog{{
    {"TabFTP", 91},
    {"TabSFTP", 92},
    {"lblFTPUser", 93},
    {"lblSFTPUser", 93},
    {"lblFTPPass", 94},
    {"lblSFTPPass", 94},
    {"chkFTPCopyBoth", 95},
    {"btnFTPAdd", 96},
    {"btnSFTPAdd", 96},
    {"btnFTPChangePass", 97},
    {"btnSFTPChangePass", 97},
    {"btnFTPDelete", 98},
    {"btnSFTPDelete", 98},
    {"btnClose", 99},
}};

}  // namespace

std::span<const std::string_view, kLanguageTableSize> LanguageTable() { return TheTable(); }

// Forces the build so a table fault surfaces at startup rather than at a first lookup.
void InitLanguageTable() { (void)TheTable(); }

// Relaxed order is enough because only this one int is shared; no other data is published with it.
int CurrentLanguage() { return g_language.load(std::memory_order_relaxed); }

void SetCurrentLanguage(int language) {
    if (language < 0 || language >= kLanguageCount) language = lgEnglish;
    g_language.store(language, std::memory_order_relaxed);
}

std::string_view LangText(int key, int language) {
    // Out-of-range keys or languages give an empty view instead of reading outside the table.
    if (key < 0 || key >= kLanguageKeyCount || language < 0 || language >= kLanguageCount) return {};
    return TheTable()[static_cast<std::size_t>(key) * kLanguageCount + language];
}

std::string_view LangText(int key) { return LangText(key, CurrentLanguage()); }

// For example, "%s of %d%%" with {"3", "5"} gives "3 of 5%"; a trailing lone '%' or an unknown
// pair such as "%x" is copied as it stands.
std::string FormatText(std::string_view text, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(text.size() + 16);
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size()) {
            const char f = text[i + 1];
            if (f == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (f == 's' || f == 'd') {
                // With no argument left, the placeholder is dropped and nothing is inserted.
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string LangFormat(int key, std::initializer_list<std::string_view> args) {
    return FormatText(LangText(key), args);
}

std::string IsolateText(std::string_view text) {
    // Only Arabic wraps text, between FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE
    // (U+2069); empty text stays empty.
    if (CurrentLanguage() != lgArabic || text.empty()) return std::string(text);
    return "\u2068" + std::string(text) + "\u2069";
}

std::string_view LanguageCode(int language) {
    // Index 0 and out-of-range indexes both give the English code.
    if (language < 1 || language >= kLanguageCount) return kLanguages[0].code;
    return kLanguages[language].code;
}

std::string_view LanguageNativeName(int language) {
    if (language < 0 || language >= kLanguageCount) return {};
    return kLanguages[language].name;
}

int LanguageFromCode(std::string_view code) {
    // " ZH-CN " trims and lowercases to "zh-cn" and maps to Chinese; "FR" gives French; "pt-br"
    // matches no code exactly and falls back to English.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!code.empty() && blank(code.front())) code.remove_prefix(1);
    while (!code.empty() && blank(code.back())) code.remove_suffix(1);
    std::string lower(code);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "cn" || lower == "zh-cn") return lgChinese;
    for (int l = 0; l < kLanguageCount; ++l)
        if (lower == kLanguages[l].code) return l;
    return lgEnglish;
}

std::span<const ControlText> MainWindowTexts() { return kMainWindow; }

std::span<const ControlText> AccountDialogTexts() { return kDialog; }

int ReadLanguage(ILanguageStore& store) {
    const auto code = store.ReadCode();
    // A missing or unreadable settings.ini gives English without parsing anything.
    return code ? LanguageFromCode(*code) : lgEnglish;
}

void WriteLanguage(ILanguageStore& store, int language) { store.WriteCode(LanguageCode(language)); }

}  // namespace quay::ui
