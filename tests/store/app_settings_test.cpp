// TAppSettings: defaults, bad values, the obsolete password key, the log-on entry.
#include "store/app_settings.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "tests/platform/temp_dir.h"

#include <gtest/gtest.h>

#include <array>

using quay::store::TAppSettings;
using quay::testing::ReadFile;
using quay::testing::ScopedEnv;
using quay::testing::TempDir;
using quay::testing::WriteFile;

TEST(AppSettings, DefaultsWithoutPathOrFile) {
    TempDir dir;
    TAppSettings s;
    s.SetFTPPort(1000);  // no path: nothing is written anywhere
    EXPECT_EQ(s.GetIniPath(), "");
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(s.GetFTPPort(), 21);
        EXPECT_EQ(s.GetSFTPPort(), 2222);
        EXPECT_FALSE(s.GetAutoStartOnBoot());
        EXPECT_FALSE(s.GetAutoStartServices());
        EXPECT_FALSE(s.VaultExists());
        s.SetIniPath(dir.path() + "etc/settings.ini");  // second pass: path set, file missing
    }
    EXPECT_FALSE(quay::platform::FileExists(dir.path() + "etc/settings.ini"));
}

TEST(AppSettings, BadValuesReadAsDefaults) {
    struct Row {
        const char* value;
        int ftp;
        bool flag;
    };
    const std::array rows{
        Row{"2121", 2121, true}, Row{" 65535 ", 65535, true},
        Row{"1", 1, true},       Row{"abc", 21, false},
        Row{"21x", 21, false},   Row{"", 21, false},
        Row{"0", 21, false},     Row{"65536", 21, true},
        Row{"-5", 21, true},     Row{"99999999999999999999", 21, false},
    };
    TempDir dir;
    const std::string ini = dir.path() + "settings.ini";
    TAppSettings s;
    s.SetIniPath(ini);
    for (const auto& [value, ftp, flag] : rows) {
        WriteFile(ini, std::string("[Settings]\r\nFTPPort=") + value + "\r\nSFTPPort=" + value +
                           "\r\nAutoStartServices=" + value + "\r\n");
        EXPECT_EQ(s.GetFTPPort(), ftp) << value;
        EXPECT_EQ(s.GetSFTPPort(), ftp == 21 ? 2222 : ftp) << value;
        EXPECT_EQ(s.GetAutoStartServices(), flag) << value;
    }
}

TEST(AppSettings, WritesAreReadBackAndHandEditsAreSeen) {
    TempDir dir;
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path() + "config");
    const std::string ini = dir.path() + "settings.ini";
    TAppSettings s;
    s.SetIniPath(ini);
    s.SetFTPPort(2121);
    s.SetSFTPPort(2022);
    s.SetAutoStartServices(true);
    s.SetAutoStartOnBoot(false);
    EXPECT_EQ(ReadFile(ini), "[Settings]\nFTPPort=2121\nSFTPPort=2022\nAutoStartServices=1\nAutoStartOnBoot=0\n");
    WriteFile(ini, "[Settings]\nFTPPort=990\n");
    EXPECT_EQ(s.GetFTPPort(), 990);
    EXPECT_FALSE(s.GetAutoStartServices());
}

TEST(AppSettings, SetIniPathRemovesTheStoredPasswordOnly) {
    TempDir dir;
    const std::string ini = dir.path() + "settings.ini";
    WriteFile(
        ini,
        "; keep "
        "me\r\n[Settings]\r\nFTPPort=2121\r\nVaultPassword=secret\r\nLanguage=de\r\n[Other]\r\nVaultPassword=x\r\n");
    TAppSettings s;
    s.SetIniPath(ini);
    EXPECT_EQ(ReadFile(ini),
              "; keep me\r\n[Settings]\r\nFTPPort=2121\r\nLanguage=de\r\n[Other]\r\nVaultPassword=x\r\n");
    EXPECT_EQ(s.GetFTPPort(), 2121);
    s.SetVaultPassword("topsecret");
    EXPECT_EQ(s.GetVaultPassword(), "topsecret");
    EXPECT_EQ(ReadFile(ini).find("topsecret"), std::string::npos);
}

TEST(AppSettings, VaultExistsExactlyWhenTheHostKeyFileExists) {
    TempDir dir;
    TAppSettings s;
    s.SetIniPath(dir.path() + "etc/settings.ini");
    EXPECT_FALSE(s.VaultExists());
    quay::platform::ForceDirectories(dir.path() + "etc/sftp");
    WriteFile(dir.path() + "etc/sftp/QuaySSHServer_RSA.key", "k");
    EXPECT_TRUE(s.VaultExists());
}

TEST(AppSettings, BootEntryOnTwiceThenOffThenOffWhenAbsent) {
    TempDir dir;
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path() + "config");
    const std::string entry = dir.path() + "config/autostart/FTPServerMorvane.desktop";
    TAppSettings s;
    s.SetIniPath(dir.path() + "settings.ini");
    s.SetAutoStartOnBoot(true);
    s.SetAutoStartOnBoot(true);
    EXPECT_TRUE(s.GetAutoStartOnBoot());
    const std::string exec = "Exec=\"" + quay::platform::ExecutablePath() + "\" \"--login\"\n";
    EXPECT_NE(ReadFile(entry).find(exec), std::string::npos);
    s.SetAutoStartOnBoot(false);
    EXPECT_FALSE(s.GetAutoStartOnBoot());
    EXPECT_FALSE(quay::platform::FileExists(entry));
    EXPECT_NO_THROW(s.ApplyBootEntry(false));
}

TEST(AppSettings, WriteErrorsPropagate) {
    TempDir dir;
    TAppSettings s;
    s.SetIniPath(dir.path() + "missing-folder/settings.ini");
    EXPECT_THROW(s.SetFTPPort(2121), quay::platform::PlatformError);
    WriteFile(dir.path() + "config", "not a folder");
    ScopedEnv cfg("XDG_CONFIG_HOME", dir.path() + "config");
    EXPECT_THROW(s.ApplyBootEntry(true), quay::platform::PlatformError);
}

// The FTP engine's options: defaults, hand-written values, and values that cannot be used.
TEST(AppSettings, FtpEngineOptionsReadAsTheyAreUsable) {
    struct Row {
        const char* lines;
        int min, max;
        const char* address;
        int per_address;
    };
    const std::array rows{
        Row{"", 60000, 60100, "", 10},
        Row{"FTPPassivePortMin=50000\r\nFTPPassivePortMax=50010\r\nFTPPassiveAddress= 203.0.113.7 \r\n"
            "FTPMaxConnectionsPerAddress=4\r\n",
            50000, 50010, "203.0.113.7", 4},
        // A range is taken whole or not at all.
        Row{"FTPPassivePortMin=60050\r\n", 60050, 60100, "", 10},
        Row{"FTPPassivePortMin=61000\r\n", 60000, 60100, "", 10},
        Row{"FTPPassivePortMin=50010\r\nFTPPassivePortMax=50000\r\n", 60000, 60100, "", 10},
        Row{"FTPPassivePortMin=80\r\nFTPPassivePortMax=90\r\n", 60000, 60100, "", 10},
        Row{"FTPPassivePortMin=x\r\nFTPPassivePortMax=70000\r\n", 60000, 60100, "", 10},
        Row{"FTPMaxConnectionsPerAddress=0\r\n", 60000, 60100, "", 10},
        Row{"FTPMaxConnectionsPerAddress=51\r\n", 60000, 60100, "", 10},
        Row{"FTPMaxConnectionsPerAddress=50\r\n", 60000, 60100, "", 50},
    };
    TempDir dir;
    const std::string ini = dir.path() + "settings.ini";
    TAppSettings s;
    EXPECT_EQ(s.GetFtpEngineOptions().PassivePortMax, 60100);  // no path: defaults
    s.SetIniPath(ini);
    for (const auto& [lines, min, max, address, per_address] : rows) {
        WriteFile(ini, std::string("[Settings]\r\nFTPPort=2121\r\n") + lines);
        const auto o = s.GetFtpEngineOptions();
        EXPECT_EQ(o.PassivePortMin, min) << lines;
        EXPECT_EQ(o.PassivePortMax, max) << lines;
        EXPECT_EQ(o.PassiveAddress, address) << lines;
        EXPECT_EQ(o.MaxConnectionsPerAddress, per_address) << lines;
    }
}
