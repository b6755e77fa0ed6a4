// Activity logs of TForm2: every line goes to the day file on the caller's thread, then
// to the tab's memo on the UI thread. Callers on other threads never wait for the UI.
#include "app/main_window.h"

#include "platform/day_log.h"

#include <QPointer>
#include <QThread>

namespace quay::app {

void TForm2::LogFTP(const QString& text) { AppendLog(MemoFTP, "FTP", text); }

void TForm2::LogSFTP(const QString& text) { AppendLog(MemoSFTP, "SFTP", text); }

void TForm2::WriteLogFile(const QString& tag, const QString& text) {
    platform::WriteLogFile(tag.toStdString(), text.toStdString());
}

void TForm2::AppendLog(QPlainTextEdit* memo, const char* tag, const QString& text) {
    const QString line = QString::fromStdString(RecordActivity(tag, text.toStdString()));
    if (QThread::currentThread() == thread()) {
        memo->appendPlainText(line);
        return;
    }
    // Queued events to one receiver run in the order they were posted, so lines from
    // several threads keep their order. A window already gone drops the line.
    QMetaObject::invokeMethod(
        this,
        [memo = QPointer<QPlainTextEdit>(memo), line] {
            if (memo) memo->appendPlainText(line);
        },
        Qt::QueuedConnection);
}

}  // namespace quay::app
