// The interface language: 152 texts in 13 languages in one flat table, the current
// language, the codes written to settings.ini and the name-to-key tables of both windows.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quay::ui {

inline constexpr int kLanguageCount = 13;
inline constexpr int kLanguageKeyCount = 152;
inline constexpr std::size_t kLanguageTableSize = static_cast<std::size_t>(kLanguageKeyCount) * kLanguageCount;

// Language indexes in table order.
enum LanguageId : int {
    lgEnglish,
    lgChinese,
    lgFrench,
    lgGerman,
    lgSpanish,
    lgItalian,
    lgPortuguese,
    lgRussian,
    lgKorean,
    lgArabic,
    lgDutch,
    lgPolish,
    lgWelsh
};

// The whole table; entry = key * kLanguageCount + language. Filled on first use and
// never changed afterwards, so engine threads may read it without a lock.
std::span<const std::string_view, kLanguageTableSize> LanguageTable();

// Fills the table; the program calls it once before any window exists.
void InitLanguageTable();

// Process-wide current language (0..12). Reading it from any thread is safe.
int CurrentLanguage();
void SetCurrentLanguage(int language);  // indexes outside 0..12 select English

// Text of `key` in the current language (or in `language`). Keys out of range give "".
std::string_view LangText(int key);
std::string_view LangText(int key, int language);

// Fills the "%s" and "%d" of a text, in order, with `args`; "%%" is a percent sign.
// Missing arguments leave nothing, surplus ones are ignored: a table text can never
// make this read past what it was given.
std::string FormatText(std::string_view text, std::initializer_list<std::string_view> args);
std::string LangFormat(int key, std::initializer_list<std::string_view> args);

// `text` (UTF-8) as one direction-neutral unit inside a right-to-left sentence (first-strong
// isolate); unchanged in left-to-right languages.
std::string IsolateText(std::string_view text);

// Codes in settings.ini and names in the language list.
std::string_view LanguageCode(int language);        // "en" for anything outside 1..12
std::string_view LanguageNativeName(int language);  // "" outside 0..12
// Code as read from settings.ini (blanks trimmed, case ignored, "cn"/"zh-cn" alias
// Chinese); anything unknown is English.
int LanguageFromCode(std::string_view code);

// One control of a window and the key of its text.
struct ControlText {
    const char* name;
    int key;
};

inline constexpr int kMainCaptionKey = 0;
inline constexpr int kDialogCaptionKey = 90;
inline constexpr int kNotStartedKey = 10;

// Main-window controls that always take their key's text. The two status labels and
// lblUpdateInfo are left out: the window relabels them itself because their text
// depends on the service and update state.
std::span<const ControlText> MainWindowTexts();
std::span<const ControlText> AccountDialogTexts();

// Where the language code is kept: the Language key of the Settings section of
// settings.ini in the data folder.
class ILanguageStore {
public:
    virtual ~ILanguageStore() = default;
    // The stored code, or nothing when settings.ini does not exist or cannot be read.
    virtual std::optional<std::string> ReadCode() = 0;
    // Writes the code, creating the folders; a failure throws.
    virtual void WriteCode(std::string_view code) = 0;
};

// Reads the stored language (English when nothing usable is stored).
int ReadLanguage(ILanguageStore& store);
// Writes the code of `language` ("en" for 0 and anything outside 1..12).
void WriteLanguage(ILanguageStore& store, int language);

}  // namespace quay::ui
