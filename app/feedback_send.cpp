// A worker thread for the post and a local event loop for the window meanwhile.
#include "app/feedback_send.h"

#include <QEventLoop>
#include <QProgressDialog>

#include <atomic>
#include <thread>

#include "ui/theme/language_apply.h"

namespace quay::app {

namespace {
constexpr int kCancelKey = 116;
}  // namespace

feedback::PostOutcome PostWithProgress(QWidget* owner, const feedback::FeedbackFields& fields,
                                       const std::string& address, long timeout_ms, const QString& text) {
    std::atomic<bool> cancel{false};
    feedback::PostOutcome outcome;
    QEventLoop loop;
    QProgressDialog progress(text, ui::LangQText(kCancelKey), 0, 0, owner);
    progress.setObjectName(QStringLiteral("FeedbackProgress"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&cancel] { cancel = true; });

    std::thread worker([&] {
        outcome = feedback::PostFeedback(fields, address, &cancel, timeout_ms);
        // The loop object outlives the thread: the caller joins before leaving.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    progress.show();
    loop.exec();
    worker.join();
    progress.hide();
    return outcome;
}

}  // namespace quay::app
