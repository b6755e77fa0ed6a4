// Message boxes in the current language: their buttons take the language's words and
// their layout its writing direction. Inserted Latin text (names, paths, error texts)
// is isolated so that a right-to-left sentence keeps it in one piece.
#pragma once

#include <QMessageBox>
#include <QString>

namespace quay::ui {

// True for the languages written right to left (Arabic).
bool IsRightToLeft(int language);
// Makes the application's layout direction follow the current language.
void ApplyLayoutDirection();

// `text` as one direction-neutral unit inside a right-to-left sentence (first-strong
// isolate); unchanged in left-to-right languages.
QString Isolate(const QString& text);

// The word on a standard button in `language`; empty for buttons without one.
QString StandardButtonText(QMessageBox::StandardButton button, int language);
// Relabels the standard buttons of `box` in the current language.
void LocaliseButtons(QMessageBox& box);

// A modal message box with the given buttons, labelled in the current language;
// returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

}  // namespace quay::ui
