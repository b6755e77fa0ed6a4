// One QApplication for the GUI tests of this executable (offscreen platform).
#pragma once

#include <QApplication>

namespace quay::ui::testing {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "quay_ui_theme_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty()
                                       ? QByteArray("offscreen")
                                       : qgetenv("QT_QPA_PLATFORM"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace quay::ui::testing
