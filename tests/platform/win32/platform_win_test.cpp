// The Windows side of the platform layer, on the real system calls: the named mutex,
// the Run key, share modes, the settings file's rewrite, path rules, known folders and the
// system's command-line parser.
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/autostart.h"
#include "platform/command_line.h"
#include "platform/data_folder.h"
#include "platform/fs.h"
#include "platform/ini_file.h"
#include "platform/known_folders.h"
#include "platform/path_rules.h"
#include "platform/single_instance.h"
#include "platform/win32/share_mode.h"
#include "platform/win32/win_text.h"
#include "tests/platform/temp_dir.h"

namespace quay::platform {
namespace {

using quay::testing::ReadFile;
using quay::testing::ScopedEnv;
using quay::testing::TempDir;
using quay::testing::WriteFile;

// Runs the Windows platform calls against the live system. The areas covered are
// SingleInstanceLock, the autostart value under the current user's Run key, win::OpenWithShareMode
// and SharedOpen on a temporary file, and the settings file rewrite. The rest are
// PathElementAllowed, KnownFolder, FallbackDataFolder, the fs helpers and WindowsCommandLine.
// Names made for the registry and for named objects carry the process id, so parallel runs do not
// collide. Where the system can check a result, it does: RegGetValueW reads the Run value back,
// and CommandLineToArgvW parses the built command line.
TEST(SingleInstanceWin, SecondHolderSeesTheFirstUntilItEnds) {
    const std::string name =
        "Local\\Morvane.QuayFTPServer.SingleInstance.Test" + std::to_string(::GetCurrentProcessId());
    {
        // The first lock of a name sees no other instance. A second lock of the same name, even in
        // the same process, does see one, and a different name does not.
        SingleInstanceLock first(name);
        EXPECT_FALSE(first.AnotherInstanceRunning());
        SingleInstanceLock second(name);
        EXPECT_TRUE(second.AnotherInstanceRunning());
        SingleInstanceLock other(name + ".Other");
        EXPECT_FALSE(other.AnotherInstanceRunning());
        // A '\' past the namespace prefix is no valid object name; it still locks.
        SingleInstanceLock nested_first("Local\\a\\b" + std::to_string(::GetCurrentProcessId()));
        SingleInstanceLock nested_second("Local\\a\\b" + std::to_string(::GetCurrentProcessId()));
        EXPECT_FALSE(nested_first.AnotherInstanceRunning());
        EXPECT_TRUE(nested_second.AnotherInstanceRunning());
    }
    // Once the block ends and its locks are destroyed, the name is free again.
    SingleInstanceLock again(name);
    EXPECT_FALSE(again.AnotherInstanceRunning());
}

std::optional<std::wstring> RunValue(const std::string& name) {
    wchar_t buf[2048];
    // RegGetValueW takes the buffer size in bytes, not characters, so sizeof buf covers all 2048
    // wide characters.
    DWORD size = sizeof buf;
    // RRF_RT_REG_SZ limits the read to string values. Any failure, an absent value included,
    // becomes nullopt.
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", win::Wide(name).c_str(),
                       RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

TEST(AutostartWin, RunValueCreatedReplacedAndRemoved) {
    const std::string name = "QuayTestEntry" + std::to_string(::GetCurrentProcessId());
    // AutostartEntryPath only names where the value lives in the registry, so it is compared as a
    // string.
    EXPECT_EQ(AutostartEntryPath(name),
              "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + name);
    RemoveAutostartEntry(name);  // absent: no error
    EXPECT_FALSE(RunValue(name));
    // Setting the entry twice shows that the second call replaces the first path. The stored
    // command line quotes the executable and every argument.
    SetAutostartEntry(name, "C:\\old\\quayserver.exe", {"--autostart"});
    SetAutostartEntry(name, "C:\\Program Files\\Quay\\quayserver.exe", {"--autostart"});
    EXPECT_EQ(RunValue(name), L"\"C:\\Program Files\\Quay\\quayserver.exe\" \"--autostart\"");
    RemoveAutostartEntry(name);
    EXPECT_FALSE(RunValue(name));
}

TEST(ShareModeWin, TheSystemRefusesASecondWriter) {
    TempDir dir;
    const std::string path = dir.path() + "upload.bin";
    const ShareMode writer{false, true, false, true};  // writes, lets others read
    const int first = win::OpenWithShareMode(path, _O_WRONLY | _O_CREAT | _O_TRUNC, writer);
    ASSERT_GE(first, 0);
    // A second writer is refused by the system, whatever opens it: this helper or the C runtime.
    EXPECT_EQ(win::OpenWithShareMode(path, _O_WRONLY, writer), -EACCES);
    EXPECT_EQ(win::OpenWithShareMode(path, _O_RDWR, ShareMode{true, true, false, false}), -EACCES);
    // _wopen goes through the C runtime, which only reports a negative result here.
    EXPECT_LT(::_wopen(win::Wide(path).c_str(), _O_WRONLY | _O_BINARY), 0);
    // A reader that lets writing go on is let in; one that would deny writing is not.
    const int reader = win::OpenWithShareMode(path, _O_RDONLY, ShareMode{true, false, false, false});
    EXPECT_GE(reader, 0);
    EXPECT_EQ(win::OpenWithShareMode(path, _O_RDONLY, ShareMode{true, false, false, true}), -EACCES);
    // The in-process table meets the same file under another spelling of its name.
    SharedOpen held;
    // Acquire records the first writer in the in-process table so that a later Acquire for the
    // same file can be turned down.
    EXPECT_TRUE(held.Acquire(first, writer));
    const int other_case =
        win::OpenWithShareMode(dir.path() + "UPLOAD.BIN", _O_RDONLY, ShareMode{true, false, false, false});
    ASSERT_GE(other_case, 0);
    SharedOpen second;
    // UPLOAD.BIN is the same file, so the second Acquire with the writer's mode is refused even
    // though the spelling differs.
    EXPECT_FALSE(second.Acquire(other_case, writer));
    // All three handles close before the next writer is tried.
    for (int fd : {first, reader, other_case}) ::_close(fd);
    // Once the writer is gone, the next one gets in.
    const int next = win::OpenWithShareMode(path, _O_WRONLY, writer);
    EXPECT_GE(next, 0);
    if (next >= 0) ::_close(next);
    // A missing folder maps to -ENOENT, and _O_EXCL on an existing file maps to -EEXIST.
    EXPECT_EQ(win::OpenWithShareMode(dir.path() + "missing\\x", _O_RDONLY, writer), -ENOENT);
    EXPECT_EQ(win::OpenWithShareMode(path, _O_WRONLY | _O_CREAT | _O_EXCL, writer), -EEXIST);
}

TEST(IniWin, RewriteKeepsEveryOtherLineAndConcurrentEditorsLoseNothing) {
    TempDir dir;
    const std::string ini = dir.path() + "settings.ini";
    // The file holds a byte order mark, a comment, a blank line and a second section with the same
    // key, all of which the rewrite must keep byte for byte.
    WriteFile(ini,
              "\xEF\xBB\xBF; comment\r\n[Settings]\r\nFTPPort=21\r\nUnknown=keep\r\n\r\n[Other]\r\nFTPPort=99\r\n");
    WriteIniString(ini, "settings", "FTPPort", "2121");  // the section found without regard to case
    EXPECT_EQ(ReadFile(ini),
              "\xEF\xBB\xBF; comment\r\n[Settings]\r\nFTPPort=2121\r\nUnknown=keep\r\n\r\n[Other]\r\nFTPPort=99\r\n");
    // The [Other] copy of FTPPort keeps 99, so the write touched only the Settings section.
    EXPECT_EQ(ReadIniString(ini, "Other", "FTPPort"), "99");
    EXPECT_TRUE(DeleteIniKey(ini, "Settings", "Unknown"));
    EXPECT_EQ(ReadIniString(ini, "Settings", "Unknown"), std::nullopt);
    // Editors on their own handles: the lock file serialises them, so every key lands.
    std::vector<std::thread> editors;
    // Every key is distinct, from k0_0 to k3_9, 40 in all, so a lost update shows up as a missing
    // key rather than a wrong value.
    for (int t = 0; t < 4; ++t)
        editors.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                WriteIniString(ini, "Keys", "k" + std::to_string(t) + "_" + std::to_string(i), "v");
        });
    for (auto& e : editors) e.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(ReadIniString(ini, "Keys", "k" + std::to_string(t) + "_" + std::to_string(i)), "v");
    // The earlier edit in Settings survives all forty rewrites.
    EXPECT_EQ(ReadIniString(ini, "Settings", "FTPPort"), "2121");
    // No temporary file is left next to it.
    int files = 0;
    // is_regular_file adds 0 or 1, so folders are not counted.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2);  // settings.ini and its lock file
}

TEST(PathRulesWin, ElementsWindowsWouldReadDifferentlyAreRefused) {
    struct Row {
        const char* element;
        bool allowed;
    };
    // The refused rows are names Windows would alter or misread: device names, a drive prefix or
    // stream marked by ':', backslashes, trailing dots or blanks, "..." and ".. ", the characters
    // * ? " < > |, control bytes, and the empty element. The plain "." and ".." are allowed.
    const std::array rows{
        Row{"file.txt", true},
        Row{".hidden", true},
        Row{"two words.txt", true},
        Row{"\xC3\xBC.txt", true},
        Row{".", true},
        Row{"..", true},
        Row{"CON", false},
        Row{"nul.txt", false},
        Row{"com1 .log", false},
        Row{"CONOUT$", false},
        Row{"C:", false},
        Row{"file.txt:stream", false},
        Row{"file::$DATA", false},
        Row{"..\\..\\windows", false},
        Row{"a\\b", false},
        Row{"x.", false},
        Row{"x ", false},
        Row{"...", false},
        Row{".. ", false},
        Row{"a*b", false},
        Row{"a?b", false},
        Row{"a\"b", false},
        Row{"a<b", false},
        Row{"a>b", false},
        Row{"a|b", false},
        Row{"a\x01"
            "b",
            false},
        Row{"", false},
    };
    for (const auto& [element, allowed] : rows) EXPECT_EQ(PathElementAllowed(element), allowed) << element;
}

TEST(KnownFoldersWin, FromTheShell) {
    // Downloads must end in its leaf name. Documents has an empty leaf, so for it only the
    // drive-letter form and the missing trailing backslash are checked.
    for (auto [folder, leaf] :
         {std::pair{KnownFolderId::kfDownloads, "Downloads"}, std::pair{KnownFolderId::kfDocuments, ""}}) {
        const std::string path = KnownFolder(folder);
        ASSERT_GE(path.size(), 3u);
        // substr(1, 2) of a path such as C:\Users is ":\", which shows it begins with a drive
        // letter.
        EXPECT_EQ(path.substr(1, 2), ":\\") << path;
        EXPECT_NE(path.back(), '\\');
        if (*leaf) {
            EXPECT_EQ(path.substr(path.size() - std::string(leaf).size()), leaf);
        }
    }
}

TEST(DataFolderWin, FallbackIsUnderProgramData) {
    {
        // ScopedEnv puts the previous ProgramData back when its scope ends, so the second
        // ScopedEnv starts from the original value.
        ScopedEnv pd("ProgramData", std::string("D:\\Shared"));
        // An absolute ProgramData is used as given, with the fixed subfolder and a trailing
        // backslash appended.
        EXPECT_EQ(FallbackDataFolder(), "D:\\Shared\\Morvane\\FTP Server\\");
    }
    // A relative value would put the data in the current folder: the shell's folder is used.
    ScopedEnv pd("ProgramData", std::string("relative"));
    const std::string folder = FallbackDataFolder();
    EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
    // The last 20 characters are the fixed subfolder text, including its leading and trailing
    // backslash.
    EXPECT_EQ(folder.substr(folder.size() - 20), "\\Morvane\\FTP Server\\");
}

TEST(FsWin, FoldersWithEitherSeparator) {
    TempDir dir;
    // The path mixes both separators, so ForceDirectories must split on each of them.
    const std::string deep = dir.path() + "a\\b/c";
    ForceDirectories(deep);
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_EQ(IncludeTrailingDelimiter("C:\\x"), "C:\\x\\");
    EXPECT_EQ(IncludeTrailingDelimiter("C:/x/"), "C:/x/");
    // ProbeWritable leaves no probe file behind, as the FileExists check after it shows.
    EXPECT_TRUE(ProbeWritable(dir.path(), "~wtest.tmp"));
    EXPECT_FALSE(FileExists(dir.path() + "~wtest.tmp"));
    const std::string exe = ExecutablePath();
    EXPECT_EQ(exe.substr(exe.size() - 4), ".exe");
    // ExecutableFolder ends with a backslash, so joining it to the text after the executable
    // path's last backslash rebuilds the full path.
    EXPECT_EQ(ExecutableFolder() + exe.substr(exe.find_last_of('\\') + 1), exe);
}

TEST(CommandLineWin, TheSystemParserGivesEveryArgumentBack) {
    // The arguments target the parser's quoting rules: an empty one, spaces, embedded quotes, a
    // trailing backslash, backslashes before a quote, a UNC prefix and non-ASCII bytes.
    const std::vector<std::string> args{"",         "two words",         "say \"hi\"", "C:\\dir\\",
                                        "a\\\\\"b", "\\\\server\\share", "\xC3\xBC"};
    const std::string line = WindowsCommandLine("C:\\Program Files\\Quay\\quayserver.exe", args);
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(win::Wide(line).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // The count is one more than args.size() because argv[0] is the executable.
    ASSERT_EQ(count, static_cast<int>(args.size() + 1));
    EXPECT_EQ(win::Utf8(argv[0]), "C:\\Program Files\\Quay\\quayserver.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(win::Utf8(argv[i + 1]), args[i]) << i;
    ::LocalFree(argv);
}

}  // namespace
}  // namespace quay::platform
