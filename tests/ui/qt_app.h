// One QApplication for the GUI tests of an executable (offscreen platform), made
// before the first test and destroyed after the last, so leak checks see it freed.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace quay::ui::testing {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "quay_ui_theme_tests";
        static char* argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// The application of this test process; QtAppEnvironment is registered once per
// executable (in theme_test.cpp).
inline QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

}  // namespace quay::ui::testing
