// Shared set-up of the window tests: one QApplication for the process, and a private
// home, configuration, runtime and data folder so no test touches the real ones.
#pragma once

#include "tests/platform/temp_dir.h"

#include <QApplication>
#include <QString>

namespace quay::testing {

// The folder that serves as home and data folder for this test process (ends with '/').
const std::string& AppTestRoot();

// Processes queued UI work until `done` holds or about two seconds passed.
template <class Pred>
bool ProcessEventsUntil(Pred done) {
    for (int i = 0; i < 200 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace quay::testing
