// The handed master password, the port text of a service, the length rule of passwords and
// how SFTP clients are named in the log.
#include "app/core/cli_password.h"
#include "app/core/server_core.h"
#include "app/core/vault.h"
#include "ftp/server.h"
#include "platform/environment.h"
#include "ssh/client_info.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

using quay::app::kHandedPasswordVariable;

// A pipe holding `text`, its write end closed; the read end's number.
int PipeWith(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    return fds[0];
}

TEST(HandedPassword, FirstLineTrimmedOnceThenTheDescriptorAndVariableAreGone) {
    const int fd = PipeWith("  master-pw \r\nsecond line\n");
    quay::platform::SetEnv(kHandedPasswordVariable, std::to_string(fd));
    std::string password;
    ASSERT_TRUE(quay::app::TakeHandedPassword(password));
    EXPECT_EQ(password, "master-pw");
    EXPECT_FALSE(quay::platform::GetEnv(kHandedPasswordVariable)) << "a child process would inherit it";
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
    EXPECT_FALSE(quay::app::TakeHandedPassword(password));
}

TEST(HandedPassword, RefusesWhatIsNoUsableDescriptor) {
    const int too_long = PipeWith(std::string(quay::app::kMaxHandedPasswordBytes + 1, 'x'));
    const int closed = PipeWith("");
    ::close(closed);
    for (const std::string& value : {std::string("three"), std::string("3x"), std::string("-1"),
                                     std::to_string(too_long), std::to_string(closed)}) {
        quay::platform::SetEnv(kHandedPasswordVariable, value);
        std::string password;
        EXPECT_THROW(quay::app::TakeHandedPassword(password), std::exception) << value;
        EXPECT_FALSE(quay::platform::GetEnv(kHandedPasswordVariable)) << value;
    }
}

TEST(HandedPassword, OneSetByTheTerminalWinsOverTheVariable) {
    quay::platform::SetEnv(kHandedPasswordVariable, "not-a-number");
    quay::app::SetHandedPassword(" typed-pw ");
    std::string password;
    ASSERT_TRUE(quay::app::TakeHandedPassword(password));
    EXPECT_EQ(password, "typed-pw");
    quay::platform::SetEnv(kHandedPasswordVariable, std::nullopt);
}

TEST(ServicePort, OnlyDigitsNamingAPortAreOne) {
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"2121", 2121}, {" 2121\t", 2121}, {"1", 1},    {"65535", 65535}, {"00021", 21},
        {"", {}},       {"ftp", {}},       {"21x", {}}, {"0", {}},        {"65536", {}},
        {"70000", {}},  {"-5", {}},        {"+21", {}}, {"2 1", {}},      {"99999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(quay::app::ParsePort(c.text), c.port) << '"' << c.text << '"';
}

TEST(ServiceStart, TextThatIsNoPortIsRefusedWithoutListening) {
    std::string logged;
    quay::app::ServerReports reports;
    reports.LogFTP = [&](const std::string& line) { logged += line + "\n"; };
    quay::app::ServerCore core(reports);
    for (const char* text : {"70000", "abc"}) {
        const quay::app::ServiceStart start = core.StartFileService(false, "/tmp", text);
        EXPECT_FALSE(start.started);
        EXPECT_TRUE(start.bad_port);
        EXPECT_EQ(start.error, "Invalid FTP port (must be 1-65535)");
        EXPECT_FALSE(core.FTPServer().Active());
    }
    EXPECT_NE(logged.find("Start failed: Invalid FTP port (must be 1-65535)"), std::string::npos) << logged;
}

// An SFTP client is named in the log by its cut user name and its address, so a failed
// login says who tried from where and a 130 000-byte name cannot make a 130 KB line.
TEST(SFTPLog, ClientsAreNamedByCutUserAndAddress) {
    quay::ssh::TSSHClientInfo info;
    info.User = "alice";
    info.TCPConnection.RemoteAddress = "192.0.2.7";
    EXPECT_EQ(quay::app::SFTPClientLogName(info), "alice (192.0.2.7)");
    info.User = std::string(130000, 'u');
    info.TCPConnection.RemoteAddress = "2001:db8::7";
    EXPECT_EQ(quay::app::SFTPClientLogName(info), std::string(256, 'u') + "\xE2\x80\xA6(+129744 bytes) (2001:db8::7)");
}

TEST(VaultPassword, LengthCountsCharactersNotBytes) {
    EXPECT_EQ(quay::app::TextLength("abcdef"), 6);
    EXPECT_EQ(quay::app::TextLength("\xC3\xA9\xC3\xA9\xC3\xA9"), 3);  // three e-acute
    EXPECT_EQ(quay::app::TextLength("\xF0\x9F\x98\x80"), 2);          // outside the basic plane: a pair
}

}  // namespace
