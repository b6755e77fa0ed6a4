// TManageAccountsForm: the modal dialog in which the operator lists, adds, re-passwords
// and deletes FTP and SFTP accounts. It works only through the two account stores,
// shows every result in a message box and writes diagnostic lines to the account log.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <functional>

#include "store/accounts.h"

namespace quay::app {

// The process-wide account log: one optional receiver of text lines. Unset, no line is
// produced. The main window points it at its day log file.
using AccountLogCallback = std::function<void(const QString& line)>;
void SetAccountLogCallback(AccountLogCallback callback);
void AccountLog(const QString& line);

class TManageAccountsForm : public QDialog {
    Q_OBJECT

public:
    enum { kindFTP = 0, kindSFTP = 1 };

    // The dialog over the process-wide stores, or over the two given ones.
    explicit TManageAccountsForm(QWidget* owner = nullptr);
    TManageAccountsForm(QWidget* owner, store::AccountsBase& ftp, store::AccountsBase& sftp);

    // Creates the dialog on the FTP (0) or SFTP (1) tab, refreshes both lists, shows it
    // modally and frees it when it closes.
    static void ShowFor(int kind, QWidget* owner = nullptr);

    void RefreshAll();
    void UpdateButtons();

    // Event handlers of the controls (public so that a caller can run the commands the
    // way the buttons do, also in states where a button is disabled).
    void btnAddClick();
    void btnChangePassClick();
    void btnDeleteClick();
    void btnCloseClick();

    QTabWidget* TabControl1 = nullptr;
    QWidget *TabFTP = nullptr, *TabSFTP = nullptr;
    QListWidget *lbFTPAccounts = nullptr, *lbSFTPAccounts = nullptr;
    QLabel *lblFTPUser = nullptr, *lblSFTPUser = nullptr, *lblFTPPass = nullptr, *lblSFTPPass = nullptr;
    QLineEdit *edtFTPUser = nullptr, *edtSFTPUser = nullptr, *edtFTPPass = nullptr, *edtSFTPPass = nullptr;
    QCheckBox* chkFTPCopyBoth = nullptr;
    QPushButton *btnFTPAdd = nullptr, *btnSFTPAdd = nullptr, *btnFTPChangePass = nullptr, *btnSFTPChangePass = nullptr,
                *btnFTPDelete = nullptr, *btnSFTPDelete = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The controls of one tab and the store it acts on.
    struct Side {
        store::AccountsBase* store;
        QListWidget* list;
        QLineEdit* user;
        QLineEdit* pass;
        QPushButton* add;
        QPushButton* change;
        QPushButton* remove;
        const char* what;  // "FTP" or "SFTP", for the log
    };

    void CreateControls();
    void FormCreate();
    void LayoutRows();
    Side& Active();
    void RefreshList(Side& side);
    void ShowMessage(const QString& text);

    void lbAccountsClick(Side& side, QListWidgetItem* item);
    void TabControl1Change();
    void AddFTPWithCopy(const std::string& name, const std::string& password);

    Side FFTP{};
    Side FSFTP{};
};

}  // namespace quay::app
