// TForm2's feedback form: the send button follows the message and the reply address,
// the hint beside the address explains what is wrong with it, and sending posts the
// form off the user-interface thread.
#include "app/core/app_info.h"
#include "app/feedback/feedback.h"
#include "app/feedback_send.h"
#include "app/main_window.h"
#include "ui/theme/message_box.h"

#include <QEvent>

namespace quay::app {

namespace {

// Language keys passed to LocalisedText for the feedback form's texts: the address hint, the
// caption of the sending progress, the refusals for a blank message, too few words and a bad
// address, and the results after sending.
enum : int {
    kEmailHint = 24,
    kSendFeedbackCaption = 26,
    kWriteFirst = 84,
    kMoreWords = 85,
    kAccurateAddress = 86,
    kValidAddress = 87,
    kThanks = 88,
    kNotSent = 89,
};

// A message that feedback::CountWords counts at four words is refused with kMoreWords and the
// focus goes back to the message; five or more go on to the address check.
constexpr int kMinimumWords = 5;

// Calls `enter` and `exit` when the watched control gains and loses the focus.
class FocusWatcher : public QObject {
public:
    // The parent is the watched control itself, so Qt deletes the watcher along with that control.
    FocusWatcher(QObject* parent, std::function<void()> enter, std::function<void()> exit)
        : QObject(parent), enter_(std::move(enter)), exit_(std::move(exit)) {}

protected:
    // Returning false only observes the event, so the control still gets its own focus handling.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) enter_();
        if (event->type() == QEvent::FocusOut) exit_();
        return false;
    }

private:
    std::function<void()> enter_, exit_;
};

}  // namespace

bool TForm2::IsValidEmail(const QString& text) { return feedback::IsValidEmail(text.toStdString()); }

int TForm2::CountWords(const QString& text) { return feedback::CountWords(text.toStdString()); }

// The timer re-evaluates the send button at each timeout, but FeedbackEnter starts it and
// FeedbackExit stops it, so it runs only while the message has the focus.
void TForm2::ConnectFeedbackControls() {
    connect(memFeedback, &QPlainTextEdit::textChanged, this, &TForm2::FeedbackInputChange);
    connect(EditEmail, &QLineEdit::textChanged, this, &TForm2::FeedbackInputChange);
    connect(TimerFeedback, &QTimer::timeout, this, &TForm2::UpdateFeedbackButton);
    memFeedback->installEventFilter(new FocusWatcher(
        memFeedback, [this] { FeedbackEnter(); }, [this] { FeedbackExit(); }));
    EditEmail->installEventFilter(new FocusWatcher(
        EditEmail, [this] { EmailEnter(); }, [this] { EmailExit(); }));
    connect(btnSendFeedback, &QPushButton::clicked, this, [this] { btnSendFeedbackClick(); });
}

// The word count is not checked here, so the button can be on for a four-word message;
// btnSendFeedbackClick refuses that case.
void TForm2::UpdateFeedbackButton() {
    btnSendFeedback->setEnabled(!memFeedback->toPlainText().trimmed().isEmpty() && IsValidEmail(EditEmail->text()));
}

void TForm2::FeedbackInputChange() { UpdateFeedbackButton(); }

void TForm2::FeedbackEnter() {
    TimerFeedback->start();
    UpdateFeedbackButton();
}

void TForm2::FeedbackExit() {
    TimerFeedback->stop();
    UpdateFeedbackButton();
}

// A blank address hides the hint and a valid one resets its text to the default hint; a non-blank
// invalid one leaves the hint as EmailExit last set it.
void TForm2::EmailEnter() {
    const QString address = EditEmail->text();
    if (address.trimmed().isEmpty()) lblEmailHint->setVisible(false);
    if (IsValidEmail(address)) lblEmailHint->setText(LocalisedText(kEmailHint));
}

// There are three outcomes: a valid address hides the hint, an invalid one shows kValidAddress,
// and a blank one shows the default kEmailHint.
void TForm2::EmailExit() {
    const QString address = EditEmail->text();
    if (!address.trimmed().isEmpty()) {
        if (IsValidEmail(address)) {
            lblEmailHint->setVisible(false);
        } else {
            lblEmailHint->setText(LocalisedText(kValidAddress));
            lblEmailHint->setVisible(true);
        }
    } else {
        lblEmailHint->setText(LocalisedText(kEmailHint));
        lblEmailHint->setVisible(true);
    }
    UpdateFeedbackButton();
}

// Recompute's destructor runs on every return below, so each early refusal and the end of a post
// all recompute the button.
void TForm2::btnSendFeedbackClick() {
    // The button state is recomputed whatever happens below.
    struct Recompute {
        TForm2* form;
        ~Recompute() { form->UpdateFeedbackButton(); }
    } recompute{this};

    const QString message = memFeedback->toPlainText();
    if (message.trimmed().isEmpty()) return NotifyUser(LocalisedText(kWriteFirst));
    if (CountWords(message) < kMinimumWords) {
        NotifyUser(LocalisedText(kMoreWords));
        memFeedback->setFocus();
        return;
    }
    if (!IsValidEmail(EditEmail->text())) {
        lblEmailHint->setText(LocalisedText(kAccurateAddress));
        lblEmailHint->setVisible(true);
        EditEmail->setFocus();
        return;
    }
    // The button is off while the post runs; after a success both fields are empty, so Recompute
    // leaves it off.
    btnSendFeedback->setEnabled(false);
    TimerFeedback->stop();
    FFeedbackEmail = EditEmail->text().trimmed();
    FFeedbackText = message;
    FFeedbackVersion = QString::fromStdString(GetAppVersion());

    if (PostFeedback()) {
        NotifyUser(LocalisedText(kThanks));
        memFeedback->clear();
        EditEmail->clear();
        lblEmailHint->setText(LocalisedText(kEmailHint));
        lblEmailHint->setVisible(true);
    } else {
        // The texts stay in their fields for another try; a transport failure says why.
        QString text = LocalisedText(kNotSent);
        // Only a failed post with a reported error adds a second line; without one the user sees
        // kNotSent alone.
        if (!FFeedbackError.isEmpty()) text += QLatin1Char('\n') + ui::Isolate(FFeedbackError);
        NotifyUser(text);
    }
}

// This reads the three F fields that btnSendFeedbackClick fills just before it, so they must be
// set first. FFeedbackError is overwritten on each call, so an error from an earlier try is never
// shown again.
bool TForm2::PostFeedback() {
    const feedback::FeedbackFields fields{FFeedbackEmail.toStdString(), FFeedbackText.toStdString(),
                                          FFeedbackVersion.toStdString()};
    // PostWithProgress shows kSendFeedbackCaption and is given FFeedbackTimeLimitMs as its time
    // limit.
    const feedback::PostOutcome outcome = PostWithProgress(this, fields, feedback::FeedbackAddress(),
                                                           FFeedbackTimeLimitMs, LocalisedText(kSendFeedbackCaption));
    FFeedbackError = QString::fromStdString(outcome.error);
    return outcome.sent;
}

}  // namespace quay::app
