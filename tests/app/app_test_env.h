// Shared set-up of the window tests: one QApplication for the process, and a private
// home, configuration, runtime and data folder so no test touches the real ones.
#pragma once

#include "app/main_window.h"
#include "app/password_dialog.h"
#include "tests/platform/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

namespace quay::testing {

// The folder that serves as home and data folder for this test process (ends with '/').
const std::string& AppTestRoot();

// A loopback TCP port that was free a moment ago.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether a command-line tool is installed, and a shell command's exit status (output dropped).
inline bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}
inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Processes queued UI work until `done` holds or about two seconds passed.
template <class Pred>
bool ProcessEventsUntil(Pred done) {
    for (int i = 0; i < 200 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Answers the modal dialogs that open while it lives, one step each, in order, and keeps
// what every dialog said (message text, or the password dialog's caption). A dialog for
// which no step is left is answered by `fallback`: Cancel for a password, OK/No for a box.
class ModalAnswerer {
public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalAnswerer(std::deque<Step> steps = {}) : steps_(std::move(steps)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    // Steps for the two kinds of dialog.
    static Step Type(const QString& password) {
        return [password](QWidget* m) {
            auto* d = qobject_cast<app::PasswordDialog*>(m);
            if (!d) return;
            d->edtPassword->setText(password);
            d->btnOK->click();
        };
    }
    static Step Cancel() {
        return [](QWidget* m) {
            if (auto* d = qobject_cast<app::PasswordDialog*>(m)) d->btnCancel->click();
        };
    }
    static Step Press(QMessageBox::StandardButton button) {
        return [button](QWidget* m) {
            if (auto* b = qobject_cast<QMessageBox*>(m))
                if (auto* pressed = b->button(button)) pressed->click();
        };
    }
    static Step Ok() { return Press(QMessageBox::Ok); }

    const QStringList& Seen() const { return seen_; }
    bool Finished() const { return steps_.empty(); }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == last_) return;
        last_ = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) seen_ << box->text();
        else if (auto* d = qobject_cast<app::PasswordDialog*>(modal))
            seen_ << QStringLiteral("[password] ") + d->windowTitle();
        else seen_ << QStringLiteral("[dialog] ") + modal->objectName();
        Step step;
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        } else {
            step = [](QWidget* m) {
                if (auto* d = qobject_cast<app::PasswordDialog*>(m)) d->btnCancel->click();
                else if (auto* b = qobject_cast<QMessageBox*>(m)) {
                    if (auto* ok = b->button(QMessageBox::Ok)) ok->click();
                    else if (auto* no = b->button(QMessageBox::No)) no->click();
                } else if (auto* dialog = qobject_cast<QDialog*>(m)) dialog->reject();
            };
        }
        // Answer from the dialog's own loop, after it has finished opening.
        QTimer::singleShot(0, modal, [step, modal] { step(modal); });
    }

    std::deque<Step> steps_;
    QStringList seen_;
    QPointer<QWidget> last_;  // null again once that dialog is destroyed
    QTimer timer_;
};

// An interactive window (no arguments) whose start-up dialogs (the master-password
// set-up or unlock) were declined.
inline std::unique_ptr<app::TForm2> InteractiveForm() {
    ModalAnswerer decline;
    return std::make_unique<app::TForm2>(QStringList{});
}

// An interactive window whose start-up dialog was answered with a master password (set up on
// a fresh data folder, unlocked on a later start): its stores are open, so SFTP can make and
// use its host key.
inline std::unique_ptr<app::TForm2> UnlockedInteractiveForm() {
    ModalAnswerer answer({ModalAnswerer::Type(QStringLiteral("test-master")), ModalAnswerer::Ok()});
    return std::make_unique<app::TForm2>(QStringList{});
}

}  // namespace quay::testing
