// The texts of the language table, one row per key with its 13 translations in
// language order (en zh fr de es it pt ru ko ar nl pl cy), kept in five source files.
#pragma once

#include <array>
#include <span>

#include "ui/language.h"

namespace quay::ui::texts {

struct LanguageRow {
    int key;
    std::array<const char*, kLanguageCount> text;
};

std::span<const LanguageRow> WindowTexts();   // keys 0..27: main window
std::span<const LanguageRow> StartupTexts();  // keys 28..63: settings, master password
std::span<const LanguageRow> ServiceTexts();  // keys 64..89: services, feedback
std::span<const LanguageRow> AccountTexts();  // keys 90..130: accounts, prompts, update
std::span<const LanguageRow> VaultTexts();    // keys 131..151: locked stores, late unlock, host keys

}  // namespace quay::ui::texts
