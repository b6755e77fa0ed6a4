// Activity logs of TForm2: every line goes to the day file on the caller's thread, then
// to the tab's memo on the UI thread. Callers on other threads never wait for the UI.
#include "app/main_window.h"

#include "platform/day_log.h"
#include "platform/limits.h"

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
    MemoQueue& queue = QueueOf(memo);
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.lines.append(line);
        // The memo keeps only its last lines; older waiting ones would scroll out unseen.
        const auto excess = queue.lines.size() - limits::kLogMemoMaxLines;
        if (excess > 0) queue.lines.erase(queue.lines.begin(), queue.lines.begin() + excess);
        post = !queue.posted;
        queue.posted = true;
    }
    if (QThread::currentThread() == thread()) {
        FlushMemoQueue(memo);
        return;
    }
    // One flush is posted per batch; lines added meanwhile ride along, in their order.
    // A window already gone drops them.
    if (post) {
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<TForm2>(this), memo] {
                if (self) self->FlushMemoQueue(memo);
            },
            Qt::QueuedConnection);
    }
}

void TForm2::FlushMemoQueue(QPlainTextEdit* memo) {
    QStringList lines;
    {
        MemoQueue& queue = QueueOf(memo);
        std::lock_guard<std::mutex> hold(queue.lock);
        lines.swap(queue.lines);
        queue.posted = false;
    }
    if (memo != nullptr && !lines.isEmpty()) memo->appendPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace quay::app
