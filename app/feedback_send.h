// The feedback post run off the user-interface thread: a modal, cancellable progress
// dialog keeps the window painting and answering while the network is slow or hangs.
#pragma once

#include <QString>
#include <QWidget>

#include "app/feedback/feedback.h"

namespace quay::app {

// Posts `fields` to `address` on a worker thread, at most `timeout_ms`, while a modal
// progress dialog with `text` and a Cancel button is shown over `owner`. Returns when
// the post ended, failed, timed out or was cancelled.
feedback::PostOutcome PostWithProgress(QWidget* owner, const feedback::FeedbackFields& fields,
                                       const std::string& address, long timeout_ms, const QString& text);

}  // namespace quay::app
