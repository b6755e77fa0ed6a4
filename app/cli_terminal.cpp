// The terminal mode of quayserver.
#include "app/cli_terminal.h"

#include "app/cli_password.h"
#include "app/main_window.h"
#include "app/program_entry.h"
#include "app/vault_check.h"
#include "crypto/error.h"
#include "ftp/server.h"
#include "platform/data_folder.h"
#include "platform/single_instance.h"
#include "ssh/ssh_server.h"
#include "store/app_settings.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace quay::app {

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

void Say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// One line of standard input without echo when it is a terminal; false at its end.
bool ReadAnswer(const std::string& prompt, std::string& answer, bool secret) {
    Say(prompt);
    termios saved{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty && secret) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    answer.clear();
    bool got = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got = true;
        if (c == '\n') break;
        if (c != '\r' && answer.size() < kMaxHandedPasswordBytes) answer.push_back(c);
    }
    if (tty && secret) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        Say("\n");
    }
    const auto first = answer.find_first_not_of(" \t");
    answer =
        first == std::string::npos ? std::string() : answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
    return got;
}

int Utf8Length(const std::string& s) { return QString::fromStdString(s).size(); }

struct Wiped {
    std::string text;
    ~Wiped() { crypto::Cleanse(text); }
};

// Sets up a master password on a folder that has none; false when the operator gave up.
bool AskNewPassword(std::string& password) {
    Say("This data folder has no master password yet. It encrypts the accounts and the SSH host key.\n");
    for (int attempt = 0; attempt < 3; ++attempt) {
        Wiped first, second;
        if (!ReadAnswer("New master password (at least 6 characters): ", first.text, true)) return false;
        if (Utf8Length(first.text) < kMinVaultPasswordLength) {
            Say("The master password must be at least 6 characters.\n");
            continue;
        }
        if (!ReadAnswer("Repeat the master password: ", second.text, true)) return false;
        if (first.text != second.text) {
            Say("The two entries differ.\n");
            continue;
        }
        password = first.text;
        return true;
    }
    return false;
}

bool AskExistingPassword(const std::string& sftp_storage, std::string& password) {
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Wiped entry;
        if (!ReadAnswer("Master password: ", entry.text, true)) return false;
        bool right = false;
        try {
            right = !entry.text.empty() && HostKeyOpensWith(sftp_storage, entry.text);
        } catch (const std::exception&) {
        }
        if (right) {
            password = entry.text;
            return true;
        }
        Say("Wrong master password (" + std::to_string(kAttempts - attempt) + " attempts left).\n");
    }
    return false;
}

void PrintAddresses(TForm2& form) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    auto line = [&](const char* service, const char* scheme, bool active, int port) {
        if (!active) {
            Say(std::string(service) + " is not running (see the log lines above).\n");
            return;
        }
        Say(std::string(service) + ": " + scheme + "://127.0.0.1:" + std::to_string(port) + "/");
        if (host[0])
            Say(std::string("  (from other machines: ") + scheme + "://" + host + ":" + std::to_string(port) + "/)");
        Say("\n");
    };
    line("FTP", "ftp", form.FTPServer().Active(), form.FTPServer().DefaultPort);
    line("SFTP", "sftp", form.SSHServer().Active(), form.SSHServer().BoundPort());
}

}  // namespace

void QuitOnTerminationSignals() {
    if (g_signal_pipe[0] >= 0 || ::pipe(g_signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

bool NoDisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return false;
    }
    return true;
}

int RunTerminalMode() {
    platform::SingleInstanceLock instance(kSingleInstanceName);
    if (instance.AnotherInstanceRunning()) {
        Say(AlreadyRunningMessage().toStdString() + "\n");
        return 0;
    }
    const std::string data_folder = platform::DataFolder();
    const std::string sftp_storage = data_folder + "etc/sftp/";
    auto& settings = store::AppSettings();
    settings.SetIniPath(data_folder + "etc/settings.ini");
    Say("Quay serves from this terminal (no display found). Data folder: " + data_folder + "\n");

    Wiped password, account, account_password;
    if (VaultProtects(sftp_storage, settings.VaultExists())) {
        if (!AskExistingPassword(sftp_storage, password.text)) {
            Say("The master password was not given: nothing is served.\n");
            return 1;
        }
    } else {
        if (!AskNewPassword(password.text)) {
            Say("No master password was set: nothing is served.\n");
            return 1;
        }
        ReadAnswer("Create a first account now? Account name (empty to skip): ", account.text, false);
        while (!account.text.empty() && account_password.text.empty()) {
            if (!ReadAnswer("Password for " + account.text + ": ", account_password.text, true)) {
                account.text.clear();
                break;
            }
        }
    }

    // The window runs in command-line mode and takes the password from here.
    SetHandedPassword(password.text);
    TForm2::SetLogEcho([](const QString& tag, const QString& line) {
        Say("[" + tag.toStdString() + "] " + line.toStdString() + "\n");
    });
    auto form = std::make_unique<TForm2>(QStringList{QStringLiteral("--autostart")});
    if (!account.text.empty()) {
        try {
            form->CreateAccount(account.text, account_password.text);
            Say("Account " + account.text + " created for FTP and SFTP.\n");
        } catch (const std::exception& e) {
            Say("The account could not be created: " + std::string(e.what()) + "\n");
        }
    }
    PrintAddresses(*form);
    Say("Serving. Press Ctrl+C to stop.\n");

    QuitOnTerminationSignals();
    const int code = QCoreApplication::exec();
    form->close();
    form.reset();
    TForm2::SetLogEcho({});
    Say("Stopped.\n");
    return code;
}

}  // namespace quay::app
