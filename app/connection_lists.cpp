// The connection lists of both service tabs: snapshots taken on the engines' threads and
// put into the list boxes on the UI thread.
#include "app/main_window.h"

#include "ftp/server.h"
#include "ssh/ssh_server.h"
#include "ui/theme/theme.h"

#include <QPointer>

namespace quay::app {

namespace {

void Fill(QListWidget* list, const QStringList& lines) {
    list->clear();
    list->addItems(lines);
    ui::TTheme::SkinListBoxItems(list);
}

// Hands the snapshot to the UI thread; a list already destroyed is left alone.
void Show(TForm2* form, QListWidget* list, QStringList lines) {
    QMetaObject::invokeMethod(
        form,
        [list = QPointer<QListWidget>(list), lines = std::move(lines)] {
            if (list) Fill(list, lines);
        },
        Qt::QueuedConnection);
}

}  // namespace

void TForm2::UpdateConnectionList() {
    QStringList IPs;
    for (const std::string& ip : FTPServer().PeerAddresses()) IPs << QString::fromStdString(ip);
    Show(this, lbFTPConnections, std::move(IPs));
}

void TForm2::UpdateSFTPConnectionList() {
    QStringList Names;
    const int count = SSHServer().ClientInfoCount();
    for (int i = 0; i < count; ++i) {
        std::string name;
        try {
            name = SSHServer().ClientInfos(i).User;
        } catch (const std::exception&) {
            // The client left between the count and the read: an empty line, as for a
            // client the server knows nothing of yet.
        }
        Names << QString::fromStdString(name);
    }
    Show(this, lbSFTPConnections, std::move(Names));
}

}  // namespace quay::app
