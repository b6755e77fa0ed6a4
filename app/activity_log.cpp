// Activity logs of TForm2: every line goes to the day file on the caller's thread, then
// to the tab's memo on the UI thread. Callers on other threads never wait for the UI.
#include "app/main_window.h"

#include "platform/day_log.h"

#include <QPointer>
#include <QThread>

namespace quay::app {

namespace {
std::function<void(const QString&, const QString&)> g_echo;
}  // namespace

void TForm2::SetLogEcho(std::function<void(const QString& tag, const QString& line)> echo) { g_echo = std::move(echo); }

void TForm2::LogFTP(const QString& text) { AppendLog(MemoFTP, "FTP", text); }

void TForm2::LogSFTP(const QString& text) { AppendLog(MemoSFTP, "SFTP", text); }

void TForm2::WriteLogFile(const QString& tag, const QString& text) {
    platform::WriteLogFile(tag.toStdString(), text.toStdString());
}

void TForm2::AppendLog(QPlainTextEdit* memo, const char* tag, const QString& text) {
    // Client-chosen text (user names, paths) must not start a line of its own.
    const std::string clean = platform::SanitizeLogText(text.toStdString());
    const QString line =
        QString::fromStdString(platform::FormatLogTime(platform::LocalTime(platform::LogClock::now())) + " " + clean);
    platform::WriteLogFile(tag, clean);
    if (g_echo) g_echo(QLatin1String(tag), line);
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
