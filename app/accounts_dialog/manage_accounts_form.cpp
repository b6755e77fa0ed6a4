// The account manager dialog: layout, skin and language, the lists of both stores, and
// add / change password / delete on the active tab.
#include "app/accounts_dialog/manage_accounts_form.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "store/engine_error.h"
#include "ui/language.h"
#include "ui/theme/language_apply.h"
#include "ui/theme/message_box.h"
#include "ui/theme/theme.h"
#include "ui/vault_text_keys.h"

namespace quay::app {

namespace {

// Guards g_log, so that SetAccountLogCallback and AccountLog can be called from different threads.
std::mutex g_log_mutex;
AccountLogCallback g_log;

// Language keys of the dialog's texts.
enum : int {
    // Each value is a key that T passes to ui::LangQText, so it must name an entry of the language
    // texts. The two tab captions sit apart from the dialog's own run of keys.
    kPassPrompt = 100,
    kNoName = 101,
    kNoPass = 102,
    kExists = 103,
    kExistsHint = 104,
    kCreated = 105,
    kCreateFailed = 106,
    kNoChangeSelection = 107,
    kNoNewPass = 108,
    kVanished = 109,
    kChanged = 110,
    kChangeFailed = 111,
    kNoDeleteSelection = 112,
    kDeleted = 113,
    kDeleteFailed = 114,
    kFTPTabCaption = 91,
    kSFTPTabCaption = 92,
};

// Q and S convert between std::string and QString. T fetches a language text by its key.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
QString T(int key) { return ui::LangQText(key); }

// The error's text; a store locked for want of the master password says how to unlock it.
QString ErrorText(const std::exception& e) {
    if (const auto* engine = dynamic_cast<const store::EEngineError*>(&e);
        engine && engine->Code() == store::TEngineErrorCode::seStorageLocked)
        return T(ui::kTextStoreLocked);
    return QString::fromUtf8(e.what());
}

constexpr int kClientWidth = 760;
constexpr int kClientHeight = 560;
constexpr int kRowGap = 10;  // between the buttons of a row, and a caption and its field

// Creates the widget under `parent`, which as its Qt parent owns and deletes it. The widget is
// stored in the member passed by reference and given the name and design geometry.
template <class W>
W* Place(QWidget* parent, W*& field, const char* name, QRect geometry) {
    field = new W(parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(geometry);
    return field;
}

// Width that `w`'s caption needs at the skin's font size.
int CaptionWidth(QWidget* w, const QString& text, int padding) {
    // Measures with a copy of the widget's font set to the skin's pixel size, whatever size the
    // widget's font has now, then adds the padding: a caption 80 px wide with padding 24 needs
    // 104.
    QFont f = w->font();
    f.setPixelSize(ui::theme::kFontSize);
    return QFontMetrics(f).horizontalAdvance(text) + padding;
}

}  // namespace

void SetAccountLogCallback(AccountLogCallback callback) {
    std::lock_guard lock(g_log_mutex);
    g_log = std::move(callback);
}

void AccountLog(const QString& line) {
    // The callback is copied under the lock and called after the lock is released. A receiver that
    // logs or replaces the callback does not block on the mutex, and a concurrent
    // SetAccountLogCallback cannot destroy the copy being called.
    AccountLogCallback log;
    {
        std::lock_guard lock(g_log_mutex);
        log = g_log;
    }
    if (log) log(line);
}

// Delegates with the stores returned by store::Accounts and store::SftpAccounts.
TManageAccountsForm::TManageAccountsForm(QWidget* owner)
    : TManageAccountsForm(owner, store::Accounts(), store::SftpAccounts()) {}

TManageAccountsForm::TManageAccountsForm(QWidget* owner, store::AccountsBase& ftp, store::AccountsBase& sftp)
    : QDialog(owner) {
    // The controls come first, because the Side records below copy the widget pointers, which stay
    // null until CreateControls sets them.
    CreateControls();
    FFTP = {&ftp, lbFTPAccounts, edtFTPUser, edtFTPPass, btnFTPAdd, btnFTPChangePass, btnFTPDelete, "FTP"};
    FSFTP = {&sftp, lbSFTPAccounts, edtSFTPUser, edtSFTPPass, btnSFTPAdd, btnSFTPChangePass, btnSFTPDelete, "SFTP"};

    // Each list's click is routed with its own Side, so one handler serves both tabs.
    connect(lbFTPAccounts, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { lbAccountsClick(FFTP, i); });
    connect(lbSFTPAccounts, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { lbAccountsClick(FSFTP, i); });
    // Any edit, typed or set in code, re-evaluates the buttons through textChanged.
    for (QLineEdit* e : {edtFTPUser, edtSFTPUser, edtFTPPass, edtSFTPPass}) {
        connect(e, &QLineEdit::textChanged, this, &TManageAccountsForm::UpdateButtons);
        e->installEventFilter(this);  // key releases update the buttons too
    }
    connect(TabControl1, &QTabWidget::currentChanged, this, &TManageAccountsForm::TabControl1Change);
    // Both tabs share one handler per command, and each handler picks the tab's Side through
    // Active.
    for (QPushButton* b : {btnFTPAdd, btnSFTPAdd})
        connect(b, &QPushButton::clicked, this, &TManageAccountsForm::btnAddClick);
    for (QPushButton* b : {btnFTPChangePass, btnSFTPChangePass})
        connect(b, &QPushButton::clicked, this, &TManageAccountsForm::btnChangePassClick);
    for (QPushButton* b : {btnFTPDelete, btnSFTPDelete})
        connect(b, &QPushButton::clicked, this, &TManageAccountsForm::btnDeleteClick);
    connect(btnClose, &QPushButton::clicked, this, &TManageAccountsForm::btnCloseClick);

    // Runs last because it refreshes the lists and updates the buttons through FFTP and FSFTP,
    // which must already be filled.
    FormCreate();
}

void TManageAccountsForm::CreateControls() {
    setObjectName(QStringLiteral("ManageAccountsForm"));
    setModal(true);
    // The fixed size is the design's, and every position in CreateControls and LayoutRows is
    // computed on it.
    setFixedSize(kClientWidth, kClientHeight);

    // The tab control fills the whole client area.
    Place(this, TabControl1, "TabControl1", {0, 0, kClientWidth, kClientHeight});
    TabControl1->setDocumentMode(true);
    // The pages are created without a parent, and addTab makes the tab control their parent.
    TabFTP = new QWidget;
    TabFTP->setObjectName(QStringLiteral("TabFTP"));
    TabSFTP = new QWidget;
    TabSFTP->setObjectName(QStringLiteral("TabSFTP"));
    TabControl1->addTab(TabFTP, QStringLiteral("FTP accounts"));
    TabControl1->addTab(TabSFTP, QStringLiteral("SFTP accounts"));

    // Design positions. LayoutRows moves these controls when language captions need more room.
    Place(TabFTP, lbFTPAccounts, "lbFTPAccounts", {12, 12, 736, 240});
    Place(TabFTP, lblFTPUser, "lblFTPUser", {12, 268, 60, 17});
    Place(TabFTP, edtFTPUser, "edtFTPUser", {76, 264, 200, 25});
    Place(TabFTP, lblFTPPass, "lblFTPPass", {296, 268, 60, 17});
    Place(TabFTP, edtFTPPass, "edtFTPPass", {360, 264, 200, 25});
    Place(TabFTP, chkFTPCopyBoth, "chkFTPCopyBoth", {12, 302, 400, 20});
    Place(TabFTP, btnFTPAdd, "btnFTPAdd", {12, 334, 100, 32});
    Place(TabFTP, btnFTPChangePass, "btnFTPChangePass", {122, 334, 100, 32});
    Place(TabFTP, btnFTPDelete, "btnFTPDelete", {232, 334, 100, 32});

    Place(TabSFTP, lbSFTPAccounts, "lbSFTPAccounts", {12, 12, 736, 240});
    Place(TabSFTP, lblSFTPUser, "lblSFTPUser", {12, 268, 60, 17});
    Place(TabSFTP, edtSFTPUser, "edtSFTPUser", {76, 264, 200, 25});
    Place(TabSFTP, lblSFTPPass, "lblSFTPPass", {296, 268, 60, 17});
    Place(TabSFTP, edtSFTPPass, "edtSFTPPass", {360, 264, 200, 25});
    Place(TabSFTP, btnSFTPAdd, "btnSFTPAdd", {12, 334, 100, 32});
    Place(TabSFTP, btnSFTPChangePass, "btnSFTPChangePass", {122, 334, 100, 32});
    Place(TabSFTP, btnSFTPDelete, "btnSFTPDelete", {232, 334, 100, 32});

    for (QLineEdit* e : {edtFTPPass, edtSFTPPass}) e->setEchoMode(QLineEdit::Password);
    // Ticked at start, so an FTP add also writes the SFTP account of the same name (see
    // AddFTPWithCopy).
    chkFTPCopyBoth->setChecked(true);

    // Close belongs to the dialog itself, in the bottom right corner. Raising it keeps it above
    // the full-size tab control, under which it would otherwise sit.
    Place(this, btnClose, "btnClose", {636, 518, 108, 32});
    btnClose->raise();
}

void TManageAccountsForm::FormCreate() {
    ui::ApplyDialogLanguage(this);
    RefreshAll();
    // Skinning comes after the lists are filled. The language is then applied once more, and Close
    // is raised again as the last step.
    ui::TTheme::BuildTabStrip(TabControl1);
    ui::TTheme::SkinButtons(this);
    ui::TTheme::SkinAll(this);
    ui::ApplyDialogLanguage(this);
    btnClose->raise();
}

// Captions that a language makes longer widen their controls and push the rest of the
// row along, so that every caption keeps the skin's one font size. Positions are those
// of the design wherever the captions fit.
void TManageAccountsForm::LayoutRows() {
    struct Row {
        QLabel* userLabel;
        QLineEdit* user;
        QLabel* passLabel;
        QLineEdit* pass;
        QPushButton* buttons[3];
    };
    for (const Row& r :
         {Row{lblFTPUser, edtFTPUser, lblFTPPass, edtFTPPass, {btnFTPAdd, btnFTPChangePass, btnFTPDelete}},
          Row{lblSFTPUser, edtSFTPUser, lblSFTPPass, edtSFTPPass, {btnSFTPAdd, btnSFTPChangePass, btnSFTPDelete}}}) {
        // At least the design width of 60, or the caption plus 2 px.
        const int userLabel = std::max(60, CaptionWidth(r.userLabel, r.userLabel->text(), 2));
        r.userLabel->setGeometry(12, 268, userLabel, 17);
        // The field keeps x 76 unless the label ends later, in which case it starts 4 px after the
        // label: a 90 px label spans 12 to 101 and the field starts at 106.
        r.user->setGeometry(std::max(76, 12 + userLabel + 4), 264, 200, 25);
        // geometry().right() is the last pixel column, so +1 is the field's end, and the password
        // caption starts 20 px after it but never before 296. With the field at 106 and 200 wide,
        // right is 305 and the caption starts at 326.
        const int passLabelX = std::max(296, r.user->geometry().right() + 1 + 20);
        const int passLabel = std::max(60, CaptionWidth(r.passLabel, r.passLabel->text(), 2));
        r.passLabel->setGeometry(passLabelX, 268, passLabel, 17);
        r.pass->setGeometry(std::max(360, passLabelX + passLabel + 4), 264, 200, 25);
        // Buttons start at 12, each at least 100 wide (caption plus 24) and 10 px apart. When all
        // three are 100 wide they land at 12, 122 and 232, the design positions.
        int x = 12;
        for (QPushButton* b : r.buttons) {
            const int w = std::max(100, CaptionWidth(b, b->text(), 24));
            b->setGeometry(x, 334, w, 32);
            x += w + kRowGap;
        }
    }
    // The copy box widens with its caption, kept between 400 and 736, the list's width.
    chkFTPCopyBoth->setGeometry(12, 302, std::clamp(CaptionWidth(chkFTPCopyBoth, chkFTPCopyBoth->text(), 30), 400, 736),
                                20);
    // Close stays right-aligned 16 px from the edge: at width 108 it starts at 760 - 16 - 108 =
    // 636, the design position.
    const int close = std::max(108, CaptionWidth(btnClose, btnClose->text(), 24));
    btnClose->setGeometry(kClientWidth - 16 - close, 518, close, 32);
    // The skin is applied again to the resized buttons and the moved fields.
    ui::TTheme::RefreshButtons(this);
    for (QLineEdit* e : {edtFTPUser, edtFTPPass, edtSFTPUser, edtSFTPPass}) ui::TTheme::SkinFieldPlate(e);
}

void TManageAccountsForm::changeEvent(QEvent* event) {
    // The language texts were put on the controls: make room for them.
    if (event->type() == QEvent::LanguageChange) LayoutRows();
    QDialog::changeEvent(event);
}

void TManageAccountsForm::ShowFor(int kind, QWidget* owner) {
    // The unique_ptr deletes the dialog when exec returns.
    auto dialog = std::make_unique<TManageAccountsForm>(owner);
    // kindSFTP selects tab 1; any other kind opens the dialog on FTP.
    dialog->TabControl1->setCurrentIndex(kind == kindSFTP ? 1 : 0);
    // Refreshed again so that RefreshAll's log line names the chosen tab; the constructor's
    // refresh ran on the first tab.
    dialog->RefreshAll();
    dialog->exec();
}

// Index 1 is the SFTP tab, and every other index means FTP.
TManageAccountsForm::Side& TManageAccountsForm::Active() { return TabControl1->currentIndex() == 1 ? FSFTP : FFTP; }

void TManageAccountsForm::RefreshList(Side& side) {
    // The list is cleared only after Reload and ListAccounts both succeed. On failure the old
    // entries stay, and the failure reaches only the log.
    try {
        side.store->Reload();
        const std::vector<std::string> names = side.store->ListAccounts();
        QStringList entries;
        for (const std::string& n : names) entries << Q(n);
        side.list->clear();
        side.list->addItems(entries);
    } catch (const std::exception& e) {
        AccountLog(QLatin1String(side.what) + QStringLiteral(" account store read failed: ") + ErrorText(e));
    }
}

void TManageAccountsForm::RefreshAll() {
    RefreshList(FFTP);
    RefreshList(FSFTP);
    AccountLog(QStringLiteral("RefreshAll: FTP=%1 SFTP=%2 active_tab=%3")
                   .arg(lbFTPAccounts->count())
                   .arg(lbSFTPAccounts->count())
                   .arg(TabControl1->tabText(TabControl1->currentIndex())));
    // The refilled lists hold new items, so they are skinned again. Clearing drops the selection,
    // so the buttons are re-evaluated.
    ui::TTheme::SkinListBoxItems(lbFTPAccounts);
    ui::TTheme::SkinListBoxItems(lbSFTPAccounts);
    UpdateButtons();
}

void TManageAccountsForm::UpdateButtons() {
    for (Side* s : {&FFTP, &FSFTP}) {
        // Trimmed the way the handlers trim, so a name or password of only spaces counts as empty.
        // A selection needs a current item that is also selected, the same test the change and
        // delete handlers apply.
        const bool name = !s->user->text().trimmed().isEmpty();
        const bool pass = !s->pass->text().trimmed().isEmpty();
        const bool selected = s->list->currentItem() != nullptr && s->list->currentItem()->isSelected();
        // Add needs a name and a password, change needs a selection and a password, and delete
        // needs only a selection.
        s->add->setEnabled(name && pass);
        s->change->setEnabled(selected && pass);
        s->remove->setEnabled(selected);
    }
}

bool TManageAccountsForm::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the key release still reaches the field.
    if (event->type() == QEvent::KeyRelease && qobject_cast<QLineEdit*>(watched)) UpdateButtons();  // AcctEditKeyUp
    return QDialog::eventFilter(watched, event);
}

void TManageAccountsForm::lbAccountsClick(Side& side, QListWidgetItem* item) {
    // An item with empty text is ignored. Otherwise its name goes to the user field, and the
    // password field is emptied and shows a prompt.
    if (item && !item->text().isEmpty()) {
        side.user->setText(item->text());
        side.pass->clear();
        side.pass->setPlaceholderText(T(kPassPrompt));
    }
    UpdateButtons();
}

void TManageAccountsForm::TabControl1Change() { UpdateButtons(); }

void TManageAccountsForm::ShowMessage(const QString& text) {
    ui::ShowMessageBox(this, QMessageBox::Information, windowTitle(), text, QMessageBox::Ok);
}

void TManageAccountsForm::btnAddClick() {
    // The tab that is active at click time decides which store receives the account.
    Side& side = Active();
    const QString name = side.user->text().trimmed();
    const QString password = side.pass->text().trimmed();
    // Blank input stops here with a message, and nothing is written.
    if (name.isEmpty()) return ShowMessage(T(kNoName));
    if (password.isEmpty()) return ShowMessage(T(kNoPass));

    // Both stores are reloaded because an FTP add may also write SFTP. A failed reload is only
    // logged, and the add goes on.
    for (Side* s : {&FFTP, &FSFTP}) {
        try {
            s->store->Reload();
        } catch (const std::exception& e) {
            AccountLog(QStringLiteral("DoAdd reload failed: ") + ErrorText(e));
        }
    }
    // Only the active store is checked. An existing SFTP namesake of a new FTP account has its
    // password set by the copy instead.
    if (side.store->AccountExists(S(name))) return ShowMessage(T(kExists) + ui::Isolate(name) + T(kExistsHint));

    try {
        // SFTP adds write only the SFTP store.
        if (&side == &FSFTP) FSFTP.store->AddAccount(S(name), S(password));
        else AddFTPWithCopy(S(name), S(password));
        // The fields are emptied only after a successful add, so a failed add can be retried as
        // typed.
        side.user->clear();
        side.pass->clear();
        ShowMessage(T(kCreated) + ui::Isolate(name));
    } catch (const std::exception& e) {
        ShowMessage(T(kCreateFailed) + ui::Isolate(ErrorText(e)));
    }
    // Both lists are refreshed whether or not the add succeeded.
    RefreshAll();
}

// The FTP account, and with the copy box ticked the SFTP account of the same name. When
// the copy fails the FTP account is taken back, so that the two stores never hold half
// of one add; the error then reaches the caller.
void TManageAccountsForm::AddFTPWithCopy(const std::string& name, const std::string& password) {
    // FTP is written first, so if this throws, nothing has reached SFTP.
    FFTP.store->AddAccount(name, password);
    if (!chkFTPCopyBoth->isChecked()) return;
    try {
        // An existing SFTP account of that name is kept and given the new password.
        if (FSFTP.store->AccountExists(name)) FSFTP.store->SetPassword(name, password);
        else FSFTP.store->AddAccount(name, password);
    } catch (const std::exception& copy_error) {
        try {
            FFTP.store->DeleteAccount(name);
        } catch (const std::exception& undo_error) {
            AccountLog(QStringLiteral("DoAdd undo failed: ") + ErrorText(undo_error));
            // The account stays in the FTP store only: say so with the message.
            throw std::runtime_error(std::string(copy_error.what()) + " (" + S(T(kFTPTabCaption)) + ": " + name + ")");
        }
        // With the FTP account taken back, the copy's own error is passed on unchanged.
        throw;
    }
}

void TManageAccountsForm::btnChangePassClick() {
    Side& side = Active();
    QListWidgetItem* selected = side.list->currentItem();
    if (!selected || !selected->isSelected()) return ShowMessage(T(kNoChangeSelection));
    const QString password = side.pass->text().trimmed();
    if (password.isEmpty()) return ShowMessage(T(kNoNewPass));

    // The name is copied before RefreshAll, which clears the list and with it deletes `selected`.
    const QString name = selected->text();
    try {
        RefreshAll();
        // The account is looked up again in the reloaded list. From here on, the found item's
        // spelling is the one sent to the store.
        const QList<QListWidgetItem*> found = side.list->findItems(name, Qt::MatchFixedString);  // case-blind
        // The account is gone from the reloaded store, so nothing is changed.
        if (found.isEmpty()) return ShowMessage(T(kVanished) + ui::Isolate(name));
        // Reselected so that the list and the buttons show the changed account.
        side.list->setCurrentItem(found.front());
        side.store->SetPassword(S(found.front()->text()), S(password));
        ShowMessage(T(kChanged) + ui::Isolate(found.front()->text()));
        side.pass->clear();
        side.pass->setPlaceholderText(QString());
        UpdateButtons();
    } catch (const std::exception& e) {
        ShowMessage(T(kChangeFailed) + ui::Isolate(ErrorText(e)));
    }
}

void TManageAccountsForm::btnDeleteClick() {
    Side& side = Active();
    QListWidgetItem* selected = side.list->currentItem();
    if (!selected || !selected->isSelected()) return ShowMessage(T(kNoDeleteSelection));
    const QString name = selected->text();
    try {
        // Deletes under the listed name without reloading first, and the list is refreshed only
        // after success.
        side.store->DeleteAccount(S(name));
        ShowMessage(T(kDeleted) + ui::Isolate(name));
        RefreshAll();
    } catch (const std::exception& e) {
        ShowMessage(T(kDeleteFailed) + ui::Isolate(ErrorText(e)));
    }
}

// accept ends the modal exec, so ShowFor then frees the dialog.
void TManageAccountsForm::btnCloseClick() { accept(); }

}  // namespace quay::app
