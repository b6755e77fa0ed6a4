// The connection lists of both service tabs. The engines report each session's opening
// and closing on their threads; the UI thread applies the reports in order to its own list
// of open sessions, so a list shows exactly the sessions that are open: a client that left
// is gone at once, and nothing from before a stop comes back after it.
#include "app/main_window.h"

#include "ui/theme/theme.h"

#include <QPointer>

#include <algorithm>

namespace quay::app {

namespace {

void Fill(QListWidget* list, const std::vector<std::pair<const void*, QString>>& sessions) {
    QStringList lines;
    for (const auto& session : sessions) lines << session.second;
    list->clear();
    list->addItems(lines);
    ui::TTheme::SkinListBoxItems(list);
}

}  // namespace

void TForm2::ConnectionOpened(bool sftp, const void* id, const std::string& text) {
    // The generation is read on the reporting thread: a report made before a stop carries
    // the old one and is dropped when it arrives after it.
    const unsigned generation = FConnectionGeneration[sftp].load();
    QMetaObject::invokeMethod(
        this,
        [window = QPointer<TForm2>(this), sftp, id, generation, line = QString::fromStdString(text)] {
            if (!window || generation != window->FConnectionGeneration[sftp].load()) return;
            auto& sessions = window->FSessions[sftp];
            sessions.emplace_back(id, line);
            Fill(sftp ? window->lbSFTPConnections : window->lbFTPConnections, sessions);
        },
        Qt::QueuedConnection);
}

void TForm2::ConnectionClosed(bool sftp, const void* id) {
    const unsigned generation = FConnectionGeneration[sftp].load();
    QMetaObject::invokeMethod(
        this,
        [window = QPointer<TForm2>(this), sftp, id, generation] {
            if (!window || generation != window->FConnectionGeneration[sftp].load()) return;
            auto& sessions = window->FSessions[sftp];
            // The same address may be reused by a later session: the first match is the
            // oldest, the one reported open before this close.
            const auto it = std::find_if(sessions.begin(), sessions.end(),
                                         [id](const auto& session) { return session.first == id; });
            if (it == sessions.end()) return;
            sessions.erase(it);
            Fill(sftp ? window->lbSFTPConnections : window->lbFTPConnections, sessions);
        },
        Qt::QueuedConnection);
}

void TForm2::ClearConnectionList(bool sftp) {
    ++FConnectionGeneration[sftp];
    FSessions[sftp].clear();
    Fill(sftp ? lbSFTPConnections : lbFTPConnections, FSessions[sftp]);
}

}  // namespace quay::app
