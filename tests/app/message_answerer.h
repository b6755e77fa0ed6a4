// Answers the message boxes a test makes the program show, as an operator would, and
// keeps their texts and button words.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace quay::testing {

class MessageAnswerer {
public:
    explicit MessageAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            texts.push_back(box->text());
            QAbstractButton* button = box->button(answer);
            buttons.push_back(button ? button->text() : QString());
            if (button) button->click();
            else box->reject();
        });
        timer_.start();
    }
    QString Last() const { return texts.isEmpty() ? QString() : texts.back(); }
    // Processes events until a message arrived after `before` were seen, at most ~4 s.
    bool WaitForMore(qsizetype before) const {
        for (int i = 0; i < 800 && texts.size() <= before; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return texts.size() > before;
    }
    QStringList texts, buttons;

private:
    QTimer timer_;
};

}  // namespace quay::testing
