// Putting the language texts on the controls of a window, and the language switch
// that the main window runs when another entry of its language list is picked.
#pragma once

#include <QString>

#include <functional>
#include <span>

#include "ui/language.h"

class QComboBox;
class QWidget;

namespace quay::ui {

// Text of `key` in the current language, as a QString.
QString LangQText(int key);

// Sets each control of `table` found by name below `window` (same window only):
// buttons, labels, check boxes and group boxes take the text as caption, tab pages as
// their tab's text, edits as their grey prompt. Missing names and other kinds are
// skipped. The window's tab strip then shows the new tab texts.
void ApplyControlTexts(QWidget* window, std::span<const ControlText> table);

// Caption and controls of an account manager dialog.
void ApplyDialogLanguage(QWidget* dialog);
// ApplyDialogLanguage on every open window whose class is TManageAccountsForm.
void ApplyLanguageToOpenDialogs();

// What the main window's relabelling needs to know besides the table.
struct MainWindowLanguageState {
    bool ftpActive = false;
    bool sftpActive = false;
    QString updateVersion;  // newer release announced by the last check, or empty
    QString appVersion;
};

// Relabels the main window: caption (product name and version), the control table,
// lblUpdateInfo, the status labels of stopped services, lblEmailHint.
void ApplyMainWindowLanguage(QWidget* window, const MainWindowLanguageState& state);

// Fills the language list with the 13 native names and selects the current language.
void FillLanguageList(QComboBox* list);

// The switch to `language`: ignored while `applying` is set, out of range, or already
// current. Otherwise writes the code, makes it current, runs `applyLanguage`, relabels
// open account dialogs and selects it in `list`. A failed write leaves the previous
// language in place (the list too) and propagates; `applying` is cleared in every case.
void SwitchLanguage(int language, bool& applying, ILanguageStore& store, const std::function<void()>& applyLanguage,
                    QComboBox* list);

}  // namespace quay::ui
