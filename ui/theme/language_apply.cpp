// Texts from the language table onto Qt controls, and the language switch.
#include "ui/theme/language_apply.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>

#include "ui/theme/message_box.h"
#include "ui/theme/theme.h"
#include "ui/theme/theme_walk.h"

namespace quay::ui {

namespace {

// The argument goes to LangFormat as UTF-8 bytes; the view points into the local `utf8` buffer,
// which lives until LangFormat has returned, and the result is decoded back from UTF-8.
QString Format(int key, const QString& arg) {
    const QByteArray utf8 = arg.toUtf8();
    return QString::fromStdString(LangFormat(key, {std::string_view(utf8.constData(), utf8.size())}));
}

// The tab control whose page `w` is (page -> stacked widget -> tab widget).
QTabWidget* OwningTabs(QWidget* w) {
    // A QTabWidget keeps its pages in an internal QStackedWidget, so a page's parent is the stack
    // and the stack's parent the tab control; the indexOf check makes sure `w` really is one of
    // that tab control's pages and not a widget of some other stacked widget.
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (!stack) return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    return tabs && tabs->indexOf(w) >= 0 ? tabs : nullptr;
}

void PutText(QWidget* w, const QString& text) {
    // The tab-page test comes first because a page can be any widget kind; the kinds after it are
    // tried in order and the first match wins, so a QCheckBox takes its text as a QAbstractButton,
    // and any other kind is left unchanged.
    if (QTabWidget* tabs = OwningTabs(w)) {
        tabs->setTabText(tabs->indexOf(w), text);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setPlaceholderText(text);  // the content is the user's
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(text);
    }
}

void SetLabel(QWidget* window, const char* name, const QString& text) {
    // Only a QLabel with this object name takes the text; a missing name or another kind of
    // control is skipped silently.
    if (auto* l = qobject_cast<QLabel*>(FindControl(window, QString::fromLatin1(name)))) l->setText(text);
}

void PutTexts(QWidget* window, std::span<const ControlText> table) {
    // Each table entry is looked up by name through its own FindControl walk, and entries whose
    // control is not found are skipped.
    for (const ControlText& c : table)
        if (QWidget* w = FindControl(window, QString::fromLatin1(c.name))) PutText(w, LangQText(c.key));
    // The texts above went onto the QTabWidget, but the drawn strip holds its own caption labels,
    // so they are copied over and the selectors widened where a new caption needs it.
    if (TTabStrip* strip = TTheme::FindTabStrip(window)) strip->SyncCaptions();
}

}  // namespace

QString LangQText(int key) {
    const std::string_view t = LangText(key);
    // Decoded with an explicit length, so the text need not be null-terminated.
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

void ApplyControlTexts(QWidget* window, std::span<const ControlText> table) {
    if (!window) return;
    // Texts first, then fitting, because FitTexts measures the captions that are on the controls
    // at that moment.
    PutTexts(window, table);
    TTheme::FitTexts(window);
}

void ApplyDialogLanguage(QWidget* dialog) {
    if (!dialog) return;
    // The layout direction is set first so that MirrorLayout below reads the new language's
    // direction; FitTexts runs last, on the final captions.
    ApplyLayoutDirection();
    dialog->setWindowTitle(LangQText(kDialogCaptionKey));
    PutTexts(dialog, AccountDialogTexts());
    // The dialog makes room for longer captions before any of them is shrunk to fit.
    QEvent changed(QEvent::LanguageChange);
    QCoreApplication::sendEvent(dialog, &changed);
    TTheme::MirrorLayout(dialog);
    TTheme::FitTexts(dialog);
}

void ApplyLanguageToOpenDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Compared without the namespace, which the dialog's module chooses.
        const QByteArray cls(w->metaObject()->className());
        if (cls == "TManageAccountsForm" || cls.endsWith("::TManageAccountsForm")) ApplyDialogLanguage(w);
    }
}

// The caption is the main caption text, one space, then the version; for example "<caption> "
// followed by state.appVersion.
void ApplyMainWindowLanguage(QWidget* window, const MainWindowLanguageState& state) {
    if (!window) return;
    ApplyLayoutDirection();
    window->setWindowTitle(LangQText(kMainCaptionKey) + QLatin1Char(' ') + state.appVersion);
    PutTexts(window, MainWindowTexts());
    SetLabel(window, "lblUpdateInfo",
             state.updateVersion.isEmpty() ? Format(123, state.appVersion) : Format(124, state.updateVersion));
    // A running service's label keeps its running text.
    if (!state.ftpActive) SetLabel(window, "lblFTPStatus", LangQText(kNotStartedKey));
    if (!state.sftpActive) SetLabel(window, "lblSFTPStatus", LangQText(kNotStartedKey));
    SetLabel(window, "lblEmailHint", LangQText(24));
    TTheme::MirrorLayout(window);
    TTheme::FitTexts(window);
}

void FillLanguageList(QComboBox* list) {
    if (!list) return;
    // The blocker lives until the function returns, so clear, addItem and setCurrentIndex emit no
    // change signals; updates are switched off so the list is not repainted after each item.
    const QSignalBlocker quiet(list);  // filling is not a switch
    list->setUpdatesEnabled(false);
    list->clear();
    for (int l = 0; l < kLanguageCount; ++l) {
        const std::string_view name = LanguageNativeName(l);
        // Row l holds language l, so a list index and a language code are the same number.
        list->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    list->setCurrentIndex(CurrentLanguage());
    list->setUpdatesEnabled(true);
}

void SwitchLanguage(int language, bool& applying, ILanguageStore& store, const std::function<void()>& applyLanguage,
                    QComboBox* list) {
    // `applying` guards against re-entry: if the list's change signal leads back here, as
    // setCurrentIndex below can, the nested call returns at once.
    if (applying || language < 0 || language >= kLanguageCount || language == CurrentLanguage()) return;
    applying = true;
    // The destructor runs on a normal return and while the rethrown exception unwinds, so
    // `applying` is cleared either way.
    struct Finish {
        bool& applying;
        QComboBox* list;
        ~Finish() {
            applying = false;
            if (list) list->update();
        }
    } finish{applying, list};

    try {
        // Written before it becomes current: a failed write must not leave the window
        // half switched, with the new index but the old texts.
        WriteLanguage(store, language);
    } catch (...) {
        // The list may already show the newly picked entry; it is moved back to the language that
        // stays current, and any change signal this emits meets `applying` still set.
        if (list && list->currentIndex() != CurrentLanguage()) list->setCurrentIndex(CurrentLanguage());
        throw;
    }
    SetCurrentLanguage(language);
    if (applyLanguage) applyLanguage();
    ApplyLanguageToOpenDialogs();
    // Example: picking entry 3 while 0 is current writes 3, makes it current, relabels, and finds
    // the list already at 3, so nothing is set; a switch started from code moves the list here
    // instead.
    if (list && list->currentIndex() != language) list->setCurrentIndex(language);
}

}  // namespace quay::ui
