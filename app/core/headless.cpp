// The headless server: command line and terminal mode.
#include "app/core/headless.h"

#include "app/core/cli_password.h"
#include "app/core/console.h"
#include "app/core/server_core.h"
#include "app/core/vault.h"
#include "crypto/error.h"
#include "ftp/server.h"
#include "platform/data_folder.h"
#include "platform/day_log.h"
#include "platform/single_instance.h"
#include "platform/stop_request.h"
#include "ssh/ssh_server.h"
#include "store/app_settings.h"
#include "ui/language.h"
#include "ui/settings_language_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace quay::app {

namespace {

// Flushes after every write, so a prompt is on screen before the read that follows it, even when
// standard output is a pipe and fully buffered.
void Say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Holds one answer that may be secret. The destructor cleanses the text on every way out of its
// scope, including the early returns and the continues of the prompt loops.
struct Wiped {
    std::string text;
    ~Wiped() { crypto::Cleanse(text); }
};

// The prompt, then one line of standard input with the blanks around it removed.
bool ReadAnswer(const std::string& prompt, std::string& answer, bool secret) {
    Say(prompt);
    // Every answer is capped at the handed-password limit, account names included. Longer input is
    // cut off silently rather than refused.
    const bool got = ReadConsoleLine(answer, secret, kMaxHandedPasswordBytes);
    // Only spaces and tabs are trimmed: "  abc \t" becomes "abc". The untrimmed original is
    // cleansed before it is replaced, so the copy with the blanks does not stay in memory.
    const auto first = answer.find_first_not_of(" \t");
    if (first == std::string::npos) {
        crypto::Cleanse(answer);
        answer.clear();
    } else {
        std::string trimmed = answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
        crypto::Cleanse(answer);
        answer = std::move(trimmed);
    }
    // The result reports whether any input was read, not whether the answer is empty. A blank line
    // gives true with an empty answer; the end of input gives false.
    return got;
}

// Sets up a master password on a folder that has none; false when the operator gave up.
bool AskNewPassword(std::string& password) {
    Say("This data folder has no master password yet. It encrypts the accounts and the SSH host key.\n");
    // Three tries. A too-short entry or a mismatch uses up one try. The end of input stops at once
    // with false, as does a third failed try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Wiped first, second;
        if (!ReadAnswer("New master password (at least 6 characters): ", first.text, true)) return false;
        // The length is checked before the second prompt, so a password that is too short is never
        // typed twice.
        if (TextLength(first.text) < kMinVaultPasswordLength) {
            Say("The master password must be at least 6 characters.\n");
            continue;
        }
        if (!ReadAnswer("Repeat the master password: ", second.text, true)) return false;
        if (first.text != second.text) {
            Say("The two entries differ.\n");
            continue;
        }
        // The caller gets its own copy, because both entries are cleansed when this scope ends.
        password = first.text;
        return true;
    }
    return false;
}

// Each entry is checked against the stored host key. An empty or wrong entry costs one of the
// three attempts: the first failure prints "2 attempts left", the third prints "0 attempts left"
// and the function returns false.
bool AskExistingPassword(const std::string& sftp_storage, std::string& password) {
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Wiped entry;
        if (!ReadAnswer("Master password: ", entry.text, true)) return false;
        bool right = false;
        try {
            // An empty entry is refused without a check. An exception thrown by the check counts
            // as a wrong password and is swallowed.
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

void PrintAddresses(ServerCore& core) {
    const std::string host = MachineName();
    // For a running service, prints the loopback address and, only when the machine name is known,
    // the same address with that name. A stopped service gets a line pointing to the log instead.
    auto line = [&](const char* service, const char* scheme, bool active, int port, const std::string& folder) {
        if (!active) {
            Say(std::string(service) + " is not running (see the log lines above).\n");
            return;
        }
        Say(std::string(service) + ": " + scheme + "://127.0.0.1:" + std::to_string(port) + "/");
        if (!host.empty())
            Say(std::string("  (from other machines: ") + scheme + "://" + host + ":" + std::to_string(port) + "/)");
        Say("\n  shared folder: " + folder + "\n");
    };
    // FTP shows its configured DefaultPort, while SFTP shows the port its server reports as bound.
    line("FTP", "ftp", core.FTPServer().Active(), core.FTPServer().DefaultPort, core.ServedFolder(false));
    line("SFTP", "sftp", core.SSHServer().Active(), core.SSHServer().BoundPort(), core.ServedFolder(true));
    // What clients are shown on their first connection, to be compared before they trust it.
    for (const std::string& fingerprint : core.HostKeyFingerprints()) Say("SFTP host key: " + fingerprint + "\n");
}

// An unattended server: activity lines go to the day file (and the echo), messages for
// the operator become "[cli] " lines of the FTP log, as nobody is there to click them away.
ServerReports UnattendedReports() {
    // ConnectionOpened and ConnectionClosed stay empty here. ServerCore tests each callback before
    // calling it.
    ServerReports reports;
    reports.LogFTP = [](const std::string& line) { RecordActivity("FTP", line); };
    reports.LogSFTP = [](const std::string& line) { RecordActivity("SFTP", line); };
    // OneLine folds a multi-line message into a single log line.
    reports.Notify = [](const std::string& text) { RecordActivity("FTP", "[cli] " + OneLine(text)); };
    return reports;
}

void ReadLanguage() {
    ui::SettingsLanguageStore store(platform::DataFolder());
    // The language table is set up before the stored choice is read and applied.
    ui::InitLanguageTable();
    ui::SetCurrentLanguage(ui::ReadLanguage(store));
}

bool IsSwitch(const std::string& arg, const char* name) {
    const std::string want(name);
    // The lengths must match exactly, then characters are compared without case: "--AutoStart"
    // matches "--autostart", but "--autostart=1" does not. The cast to unsigned char keeps tolower
    // defined for bytes above 127.
    return arg.size() == want.size() && std::equal(arg.begin(), arg.end(), want.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

bool IsLoginArgument(const std::string& arg) { return IsSwitch(arg, store::kLoginSwitch); }

std::string AlreadyRunningText() {
    return "Quay SFTP 服务器已在运行，本次启动已取消。\nQuay SFTP server is already running.";
}

int RunTerminalMode() {
    // The lock lives until the function returns, so a copy started while this one serves finds it
    // taken.
    platform::SingleInstanceLock instance(kSingleInstanceName);
    if (instance.AnotherInstanceRunning()) {
        Say(AlreadyRunningText() + "\n");
        // A second copy is not an error: it exits with 0.
        return 0;
    }
    const std::string data_folder = platform::DataFolder();
    const std::string sftp_storage = data_folder + "etc/sftp/";
    auto& settings = store::AppSettings();
    // The settings path is set here, before the vault check below reads the settings, because
    // ServerCore::StartUp opens the data folder only later.
    settings.SetIniPath(data_folder + "etc/settings.ini");
    Say("Quay serves from this terminal (no display found). Data folder: " + data_folder + "\n");

    Wiped password, account, account_password;
    // Chooses between unlocking an existing vault and setting up a new one, from the SFTP storage
    // and the settings' vault flag.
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
        // A first account is offered only on a fresh folder. An empty name, or the end of input,
        // skips it.
        ReadAnswer("Create a first account now? Account name (empty to skip): ", account.text, false);
        // Repeats the password prompt while the answer is blank. At the end of input the name is
        // cleared, so no account is created.
        while (!account.text.empty() && account_password.text.empty()) {
            if (!ReadAnswer("Password for " + account.text + ": ", account_password.text, true)) {
                account.text.clear();
                break;
            }
        }
    }

    // The answers are in: from here SIGINT and SIGTERM (or Ctrl+C) only ask the server to stop.
    platform::PrepareStopRequest();
    // The start-up takes the password from here, as a command-line start would.
    SetHandedPassword(password.text);
    // Copies each activity line, with its tag, to the terminal as well as to the day log.
    SetActivityEcho([](const std::string& tag, const std::string& line) { Say("[" + tag + "] " + line + "\n"); });
    int code = 0;
    {
        // The core lives in its own scope, so it is destroyed, releasing the account stores'
        // pointers to its storages, before the echo is removed and "Stopped." is printed.
        ServerCore core(UnattendedReports());
        try {
            ReadLanguage();
            core.StartUp();
            core.StartUnattended(true, nullptr);
            // The account is created only after StartUp has taken the password and the services
            // have started. A failure here is reported but does not stop serving.
            if (!account.text.empty()) {
                try {
                    core.CreateAccount(account.text, account_password.text);
                    Say("Account " + account.text + " created for FTP and SFTP.\n");
                } catch (const std::exception& e) {
                    Say("The account could not be created: " + std::string(e.what()) + "\n");
                }
            }
            PrintAddresses(core);
            Say("Serving. Press Ctrl+C to stop.\n");
            platform::WaitForStopRequest();
        } catch (const std::exception& e) {
            platform::WriteLogFile("FTP", std::string("start-up failed: ") + e.what());
            Say(std::string(e.what()) + "\n");
            code = 1;
        }
        // Runs after a normal stop and also after a failed start-up, because the catch above does
        // not leave the scope.
        core.StopServices();
    }
    SetActivityEcho({});
    Say("Stopped.\n");
    return code;
}

int RunHeadless(const std::vector<std::string>& args) {
    if (args.empty()) return RunTerminalMode();
    try {
        ReadLanguage();
        // The handed password is read before anything else may read the standard input,
        // which can carry it on Windows.
        try {
            Wiped handed;
            // The password is passed on only when one was actually handed over; a failed read is
            // recorded through FailHandedPassword instead.
            if (TakeHandedPassword(handed.text)) SetHandedPassword(handed.text);
        } catch (const std::exception& e) {
            // The start-up reports it, and refuses to write the stores without it.
            FailHandedPassword(e.what());
        }
        // Ctrl+C and termination signals are turned into a stop request only after the handed
        // password has been read.
        platform::PrepareStopRequest();
        ServerCore core(UnattendedReports());
        core.StartUp();
        // "--createaccount" takes its name and password from args[1] and args[2]. With fewer than
        // three arguments both pointers are null, and RunCreateAccount then only re-applies the
        // vault to the FTP store. This path exits without serving.
        if (IsSwitch(args[0], "--createaccount")) {
            try {
                core.RunCreateAccount(args.size() >= 3 ? &args[1] : nullptr, args.size() >= 3 ? &args[2] : nullptr);
            } catch (const std::exception& e) {
                RecordActivity("FTP", std::string("[cli] ") + e.what());
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            return 0;
        }
        // "--autostart" starts both services. A second argument overrides only the SFTP port text.
        // Any argument not recognised starts nothing but still waits for a stop request.
        if (IsSwitch(args[0], "--autostart")) core.StartUnattended(true, args.size() >= 2 ? &args[1] : nullptr);
        // The log-on entry: the services the operator left running, once the stores open.
        if (IsLoginArgument(args[0])) core.StartUnattended(false, nullptr);
        platform::WaitForStopRequest();
        core.StopServices();
        return 0;
    } catch (const std::exception& e) {
        platform::WriteLogFile("FTP", std::string("start-up failed: ") + e.what());
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace quay::app
