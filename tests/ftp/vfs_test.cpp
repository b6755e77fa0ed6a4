// The file handlers behind the engine: path repair, normalisation, confinement to the root
// (".." and symbolic links), the diagnostic log, and the file operations' refusals.
#include "ftp/vfs/file_handlers.h"
#include "ftp/vfs/file_stream.h"
#include "platform/file_share.h"
#include "platform/path_rules.h"
#include "tests/ftp/ftp_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <atomic>
#include <thread>

namespace quay::ftp::vfs {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

TEST(RepairPathText, RedecodesBytesAndLeavesDecodedTextAlone) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"\xc3\x83\xc2\xa9", "\xc3\xa9"},  // U+00C3 U+00A9 -> U+00E9
        {"abc", "abc"},
        {"", ""},
        {"\xc3\xa9", "\xc3\xa9"},          // U+00E9 alone is no UTF-8 byte sequence
        {"\xe6\x97\xa5", "\xe6\x97\xa5"},  // above U+00FF: already decoded
        {"\xc3\x83\xc2\xa9\xe6\x97\xa5", "\xc3\x83\xc2\xa9\xe6\x97\xa5"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(RepairPathText(in), out) << in;
}

TEST(NormalizeVirtualPath, Table) {
    struct Row {
        const char* current;
        const char* requested;
        const char* out;
    };
    const Row rows[] = {
        {"/", "..", "/"},
        {"/a/b", "../", "/a"},
        {"/", "/../../Windows", "/Windows"},
        {"/a", "b/./c//d", "/a/b/c/d"},
        {"/a", "", "/a"},
        {"", "x", "/x"},
        {"/a", "..old", "/a/..old"},
        {"/a/b", "/", "/"},
#ifdef _WIN32
        {"/a/b", "..\\", "/a"},
#else
        // Only "/" separates: a name with a backslash is that name.
        {"/a/b", "..\\", "/a/b/..\\"},
        {"/", "x\\y", "/x\\y"},
#endif
    };
    for (const auto& [current, requested, out] : rows) EXPECT_EQ(NormalizeVirtualPath(current, requested), out);
    // A backslash separates only where the system says so.
    EXPECT_EQ(NormalizeVirtualPath("/a/b", "..\\x\\y"), platform::IsPathSeparator('\\') ? "/a/x/y" : "/a/b/..\\x\\y");
    for (const char* bad : {"c:/x", "a:b", "/x\\..\\c:"}) {
        EXPECT_THROW(
            {
                try {
                    NormalizeVirtualPath("/", bad);
                } catch (const EPathError& e) {
                    EXPECT_STREQ(e.what(), kInvalidVirtualPath);
                    throw;
                }
            },
            EPathError);
    }
    EXPECT_THROW(NormalizeVirtualPath("/", std::string("a\0b", 3)), EPathError);
}

class MapperTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path root = tmp.Path() / "Share";
    fs::path logs = tmp.Path() / "logs";
    void SetUp() override {
        fs::create_directories(root / "sub");
        fs::create_directories(tmp.Path() / "Share2");
        WriteFile(tmp.Path() / "secret.txt", "s");
    }
    std::string Refusal(const PathMapper& m, const std::string& v) {
        try {
            return "accepted " + m.MapVirtualPath(v);
        } catch (const EPathError& e) {
            return e.what();
        }
    }
};

TEST_F(MapperTest, PathsStayInsideTheRoot) {
    PathMapper m(root.string(), logs.string());
    EXPECT_EQ(m.MapVirtualPath("/"), root.string() + "/");
    EXPECT_EQ(m.MapVirtualPath("/sub/x.txt"), (root / "sub" / "x.txt").string());
#ifdef _WIN32
    EXPECT_EQ(m.MapVirtualPath("\\sub\\..\\y"), (root / "y").string());
#else
    EXPECT_EQ(m.MapVirtualPath("/x\\y"), (root / "x\\y").string());
#endif
    EXPECT_EQ(m.MapVirtualPath("/sub/../sub/./z"), (root / "sub" / "z").string());
    EXPECT_EQ(Refusal(m, "/../secret.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/../Share2/x"), kPathOutsideRoot);  // the sibling shares the prefix
    EXPECT_EQ(Refusal(m, "/c:/x"), kInvalidVirtualPath);
    EXPECT_EQ(Refusal(m, "/../share/x"), kPathOutsideRoot);  // letters in another case are another folder here
    const std::string diag = ReadFile(logs / "diag-path.log");
    EXPECT_NE(diag.find(" raw=/../secret.txt V=/../secret.txt P=../secret.txt Cand=" +
                        (tmp.Path() / "secret.txt").string() + " Root=" + root.string() + "/\n"),
              std::string::npos)
        << diag;
}

TEST_F(MapperTest, DiagnosticLinesCarryNoControlCharacters) {
    PathMapper m(root.string(), logs.string());
    EXPECT_EQ(Refusal(m, "/../x\nforged line"), kPathOutsideRoot);
    const std::string diag = ReadFile(logs / "diag-path.log");
    EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), 1) << diag;
}

TEST(DiagPathLog, LinesAreCutRateLimitedAndTheFileIsCapped) {
    TempDir tmp;
    DiagPathLog log(tmp.Path().string());
    const auto t0 = DiagPathLog::Clock::now();
    for (std::size_t i = 0; i < limits::kFtpDiagLinesPerSecond + 5; ++i) log.Write("line", t0);
    EXPECT_EQ(log.Dropped(), 5u);
    log.Write("later", t0 + std::chrono::seconds(1));
    const std::string text = ReadFile(tmp.Path() / "diag-path.log");
    EXPECT_NE(text.find(" (5 more refused paths not logged)\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(limits::kFtpDiagLinesPerSecond + 2));
    // A full file is moved aside, so two files bound the disk used.
    const std::string big(limits::kFtpDiagLogMaxBytes, 'x');
    log.Write(big, t0 + std::chrono::seconds(2));
    log.Write("after", t0 + std::chrono::seconds(3));
    EXPECT_EQ(ReadFile(tmp.Path() / "diag-path.log").find("after"), 13u);
    EXPECT_TRUE(fs::exists(tmp.Path() / "diag-path.log.1"));
    EXPECT_EQ(DiagField(std::string(300, 'A'), 256), std::string(256, 'A') + "...");
    EXPECT_EQ(DiagField("a\xc3\xa9"
                        "b",
                        2),
              "a...");  // never cut inside a character
}

TEST_F(MapperTest, SymbolicLinksDoNotLeadOut) {
    fs::create_directory_symlink(tmp.Path(), root / "out");
    fs::create_symlink(tmp.Path() / "secret.txt", root / "s.txt");
    fs::create_directory_symlink(root / "sub", root / "in");
    PathMapper m(root.string(), "");
    EXPECT_EQ(Refusal(m, "/out/secret.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/out/new.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/s.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/in/x"), "accepted " + (root / "in" / "x").string());
    // A root that is itself reached through a link still works.
    fs::create_directory_symlink(root, tmp.Path() / "alias");
    PathMapper via_link((tmp.Path() / "alias").string(), "");
    EXPECT_EQ(Refusal(via_link, "/sub"), "accepted " + (tmp.Path() / "alias" / "sub").string());
}

class HandlersTest : public test::FtpServerTest {
protected:
    void SetUp() override { Start(); }
    std::string Error(auto&& fn) {
        try {
            fn();
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    TFTPServerContext& Ctx() {
        if (!ctx_) {
            // A context of our own, not attached to the server's threads.
            listener_ = net::ListenOn("127.0.0.1", 0, net::IpVersion::v4, 1);
            net::Socket s =
                net::ConnectFrom("", 0, "127.0.0.1", net::LocalEndpoint(listener_.Fd()).port, net::IpVersion::v4, 1000);
            ctx_ = std::make_unique<TFTPServerContext>(std::move(s), 100);
        }
        return *ctx_;
    }

private:
    net::Socket listener_;
    std::unique_ptr<TFTPServerContext> ctx_;
};

TEST_F(HandlersTest, RenameNeverTouchesTheRootAndNeverHalfMoves) {
    auto& h = *handlers;
    auto& c = Ctx();
    fs::create_directories(root_dir / "d" / "inner");
    WriteFile(root_dir / "d" / "f.txt", "f");
    WriteFile(root_dir / "g.txt", "g");
    struct Row {
        const char* from;
        const char* to;
        const char* error;
    };
    const Row rows[] = {
        {"", "/b", kSourceNotFound},  // RNTO without RNFR
        {"/", "/sub/x", kRootFolderProtected},
        {"", "/", kSourceNotFound},
        {"/d", "/", kRootFolderProtected},
        {"/d", "/d/inner/moved", kMoveIntoItself},
        {"/d", "/d", kMoveIntoItself},
        {"/g.txt", "/d/f.txt", "File exists"},  // no overwrite
        {"/d", "/missing/x", "No such file or directory"},
        {"/none", "/x", kSourceNotFound},
        {"/d", "/e", "ok"},
        {"/g.txt", "/e/g2.txt", "ok"},
    };
    for (const auto& [from, to, error] : rows) {
        EXPECT_EQ(Error([&] { h.FTPRenameFile(c, from, to); }), error) << from << " -> " << to;
    }
    EXPECT_TRUE(fs::exists(root_dir / "e" / "inner"));
    EXPECT_EQ(ReadFile(root_dir / "e" / "g2.txt"), "g");
    EXPECT_TRUE(fs::exists(root_dir));
}

TEST_F(HandlersTest, FolderAndFileRefusals) {
    auto& h = *handlers;
    auto& c = Ctx();
    fs::create_directories(root_dir / "hid");
    WriteFile(root_dir / "hid" / ".only", "");
    std::string v = "/hid";
    EXPECT_EQ(Error([&] { h.FTPRemoveDir(c, v); }), kDirectoryNotEmpty);
    v = "/";
    EXPECT_EQ(Error([&] { h.FTPRemoveDir(c, v); }), kRootFolderProtected);
    v = "/..";
    EXPECT_EQ(Error([&] { h.FTPRemoveDir(c, v); }), kPathOutsideRoot);
    v = "/nothing";
    EXPECT_EQ(Error([&] { h.FTPRemoveDir(c, v); }), kDirectoryNotFound);
    EXPECT_EQ(Error([&] { h.FTPDeleteFile(c, "/hid"); }), kFileNotFound);
    v = "/hid";
    // An existing folder is an error, so that a client knows it did not make it.
    EXPECT_EQ(Error([&] { h.FTPServer1MakeDirectory(c, v); }), "File exists");
    c.CurrentDir = "/";
    v = "/../../hid";
    h.FTPServer1ChangeDirectory(c, v);
    EXPECT_EQ(v, "/hid");
    v = "zzz";
    EXPECT_EQ(Error([&] { h.FTPServer1ChangeDirectory(c, v); }), kDirectoryDoesNotExist);
    TFTPListOutput out;
    EXPECT_EQ(Error([&] { h.FTPServer1ListDirectory(c, "/none/", out, "LIST", ""); }), kDirectoryNotFound);
}

// A link is an entry of the root like any other: it can be deleted and renamed wherever it
// leads (the link itself, never its target), while nothing is reached through it.
TEST_F(HandlersTest, LinksLeadingOutAreDeletedAndRenamedThemselves) {
    auto& h = *handlers;
    auto& c = Ctx();
    WriteFile(tmp.Path() / "outside.txt", "keep");
    fs::create_symlink(tmp.Path() / "outside.txt", root_dir / "to-file");
    fs::create_directory_symlink(tmp.Path(), root_dir / "to-folder");
    fs::create_symlink("missing", root_dir / "dangling");
    WriteFile(root_dir / "f.txt", "f");
    struct Row {
        const char* verb;
        const char* from;
        const char* to;
        const char* error;
    };
    const Row rows[] = {
        {"DELE", "/to-folder/outside.txt", "", kPathOutsideRoot},
        {"RNTO", "/to-folder/outside.txt", "/x", kPathOutsideRoot},
        {"RNTO", "/f.txt", "/to-folder/f.txt", kPathOutsideRoot},
        {"RNTO", "/to-file", "/renamed", "ok"},
        {"RNTO", "/dangling", "/still-dangling", "ok"},
        {"DELE", "/renamed", "", "ok"},
        {"DELE", "/to-folder", "", "ok"},
        {"DELE", "/still-dangling", "", "ok"},
        // "name/" names a folder: the file of that name stays.
        {"DELE", "/f.txt/", "", kFileNotFound},
    };
    for (const auto& [verb, from, to, error] : rows) {
        const std::string got = std::string(verb) == "DELE" ? Error([&] { h.FTPDeleteFile(c, from); })
                                                            : Error([&] { h.FTPRenameFile(c, from, to); });
        EXPECT_EQ(got, error) << verb << " " << from << " " << to;
    }
    EXPECT_EQ(ReadFile(tmp.Path() / "outside.txt"), "keep");
    EXPECT_EQ(ReadFile(root_dir / "f.txt"), "f");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root_dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"f.txt"});
}

TEST_F(HandlersTest, NamesAreTheBytesSentAndNeverMappedOntoAnother) {
    auto& c = Ctx();
    const std::string e_acute = "\xc3\xa9", look_alike = "\xc3\x83\xc2\xa9";  // U+00E9; U+00C3 U+00A9
    const bool bytes = platform::FileNamesAreBytes();
    struct Row {
        TextEncoding enc;
        std::string in;
        std::string out;  // "553" when refused
    };
    const Row rows[] = {
        {TextEncoding::teUTF8, "/" + look_alike, "/" + look_alike},
        {TextEncoding::teUTF8, "/" + e_acute, "/" + e_acute},
        {TextEncoding::te8Bit, "/" + e_acute, "/" + e_acute},
        // Bytes that are not UTF-8: a name of their own where names are bytes; where names are
        // Unicode, an 8-bit client's own code page, and no name from a UTF-8 client.
        {TextEncoding::teUTF8, "/latin1-\xe9.txt", bytes ? "/latin1-\xe9.txt" : "553"},
        {TextEncoding::te8Bit, "/latin1-\xe9.txt", bytes ? "/latin1-\xe9.txt" : "/latin1-\xc3\xa9.txt"},
    };
    for (const auto& [enc, in, out] : rows) {
        c.Encoding = enc;
        std::string got;
        try {
            got = FTPFileHandlers::ClientPath(c, in);
        } catch (const EFTPReplyError& e) {
            got = std::to_string(static_cast<int>(e.Code()));
        }
        EXPECT_EQ(got, out) << in;
    }
    // The look-alike reaches its own file, not U+00E9's.
    WriteFile(root_dir / e_acute, "E");
    WriteFile(root_dir / look_alike, "LOOK");
    c.Encoding = TextEncoding::teUTF8;
    std::int64_t size = -1;
    handlers->FTPServer1GetFileSize(c, "/" + look_alike, size);
    EXPECT_EQ(size, 4);
    handlers->FTPDeleteFile(c, "/" + look_alike);
    EXPECT_TRUE(fs::exists(root_dir / e_acute));
}

TEST_F(HandlersTest, NewNamesWithControlCharactersAreRefused) {
    auto& h = *handlers;
    auto& c = Ctx();
    WriteFile(root_dir / "f.txt", "f");
    std::unique_ptr<Stream> st;
    for (const char* name : {"/a\r\n250 End", "/b\nc", "/t\x7f", "/d\x01/e"}) {
        std::string v = name;
        EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, name, false, 0, false, st); }), kNameNotAllowed) << name;
        EXPECT_EQ(Error([&] { h.FTPServer1MakeDirectory(c, v); }), kNameNotAllowed) << name;
        EXPECT_EQ(Error([&] { h.FTPRenameFile(c, "/f.txt", name); }), kNameNotAllowed) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root_dir), fs::directory_iterator()), 1);
}

TEST_F(HandlersTest, PipesAndDevicesAreNotServed) {
    auto& h = *handlers;
    auto& c = Ctx();
    ASSERT_EQ(::mkfifo((root_dir / "pipe").c_str(), 0644), 0);
    std::unique_ptr<Stream> st;
    std::int64_t size = -1;
    // Would block in open() for ever if the pipe were opened like a file.
    EXPECT_EQ(Error([&] { h.FTPServer1RetrieveFile(c, "/pipe", st); }), kNotRegularFile);
    EXPECT_EQ(Error([&] { h.FTPServer1GetFileSize(c, "/pipe", size); }), kNotRegularFile);
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/pipe", true, 0, false, st); }), "No such device or address");
}

TEST_F(HandlersTest, AFolderSwappedForAnOutwardLinkNeverLeadsOut) {
    // Another local process swaps a folder of the root with a link to a folder outside,
    // as fast as it can, while downloads, uploads and listings go through that folder.
    auto& h = *handlers;
    auto& c = Ctx();
    const fs::path outside = tmp.Path() / "outside";
    WriteFile(outside / "secret.txt", "OUTSIDE");
    WriteFile(root_dir / "d" / "secret.txt", "inside");
    fs::create_directory_symlink(outside, root_dir / "x");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, (root_dir / "d").c_str(), AT_FDCWD, (root_dir / "x").c_str(), RENAME_EXCHANGE);
    });
    int escapes = 0, served = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; ++i) {
        try {
            std::unique_ptr<Stream> st;
            switch (i % 3) {
                case 0: {
                    h.FTPServer1RetrieveFile(c, "/d/secret.txt", st);
                    char buf[16] = {};
                    escapes += st->Read(buf, sizeof buf) == 7;  // "OUTSIDE"
                    break;
                }
                case 1: h.FTPServer1StoreFile(c, "/d/up" + std::to_string(i), false, 0, false, st); break;
                default: {
                    TFTPListOutput out;
                    h.FTPServer1ListDirectory(c, "/d/", out, "LIST", "");
                    for (const auto& item : out.Items) escapes += item.FileName == "secret.txt" && item.Size == 7;
                }
            }
            ++served;
        } catch (const std::exception&) {
            // Refused while the link stood in the folder's place: the right answer.
        }
    }
    stop = true;
    swapper.join();
    for (const auto& e : fs::directory_iterator(outside)) escapes += e.path().filename() != "secret.txt";
    EXPECT_EQ(escapes, 0);
    EXPECT_GT(served, 0);
}

TEST_F(HandlersTest, UploadsShareReadingOnly) {
    auto& h = *handlers;
    auto& c = Ctx();
    WriteFile(root_dir / "f.bin", "original");
    std::unique_ptr<Stream> writer, second, reader;
    h.FTPServer1StoreFile(c, "/f.bin", true, 0, false, writer);
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/f.bin", false, 0, false, second); }), kFileInUse);
    EXPECT_EQ(ReadFile(root_dir / "f.bin"), "original");  // the refused STOR truncated nothing
    h.FTPServer1RetrieveFile(c, "/f.bin", reader);
    EXPECT_EQ(reader->Size(), 8);
    writer.reset();
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/f.bin", false, 0, false, second); }), "ok");
    EXPECT_EQ(fs::file_size(root_dir / "f.bin"), 0u);
    std::unique_ptr<Stream> fresh;
    EXPECT_THROW(h.FTPServer1StoreFile(c, "/f.bin", false, 0, true, fresh), EFileExists);
    // Appending to a file that is not there yet makes it (RFC 959).
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/missing.bin", true, 0, false, fresh); }), "ok");
    EXPECT_TRUE(fs::exists(root_dir / "missing.bin"));
}

// An upload is held in the process-wide table of openings: handlers made again for the same
// service (a restart) see the running upload, and so does every other service (SFTP too).
TEST_F(HandlersTest, OpenUploadsAreSeenProcessWide) {
    auto& c = Ctx();
    WriteFile(root_dir / "f.bin", "x");
    auto writers = std::make_shared<OpenWriters>();
    auto make = [&](std::shared_ptr<OpenWriters> list) {
        FileHandlerSettings s;
        s.RootDirectory = root_dir.string();
        s.Writers = std::move(list);
        return std::make_unique<FTPFileHandlers>(std::move(s));
    };
    auto before = make(writers);
    std::unique_ptr<Stream> running, again, elsewhere;
    before->FTPServer1StoreFile(c, "/f.bin", true, 0, false, running);
    before.reset();  // the stream outlives the handlers that opened it
    EXPECT_EQ(Error([&] { make(writers)->FTPServer1StoreFile(c, "/f.bin", true, 0, false, again); }), kFileInUse);
    EXPECT_EQ(Error([&] { make(nullptr)->FTPServer1StoreFile(c, "/f.bin", true, 0, false, elsewhere); }), kFileInUse);
    running.reset();
    EXPECT_EQ(Error([&] { make(writers)->FTPServer1StoreFile(c, "/f.bin", true, 0, false, again); }), "ok");
}

#ifndef _WIN32
// A file that another service (an SFTP session) is writing is neither written, cut nor
// deleted by FTP; the upload's bytes stay whole. (Windows keeps the rule with share modes.)
TEST_F(HandlersTest, FileWrittenOverSftpIsLeftAlone) {
    auto& h = *handlers;
    auto& c = Ctx();
    WriteFile(root_dir / "up.bin", "sftp bytes");
    struct stat st {};
    ASSERT_EQ(stat((root_dir / "up.bin").c_str(), &st), 0);
    platform::SharedOpen sftp_writer;  // as an SFTP OPEN for writing registers itself
    ASSERT_TRUE(sftp_writer.Acquire(st.st_dev, st.st_ino, {.read = false, .write = true, .deny_write = true}, &st));
    std::unique_ptr<Stream> up;
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/up.bin", false, 0, false, up); }), kFileInUse);  // STOR
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/up.bin", true, 0, false, up); }), kFileInUse);   // APPE
    EXPECT_EQ(Error([&] { h.FTPDeleteFile(c, "/up.bin"); }), kFileInUse);
    EXPECT_EQ(ReadFile(root_dir / "up.bin"), "sftp bytes");
    sftp_writer.Release();
    EXPECT_EQ(Error([&] { h.FTPDeleteFile(c, "/up.bin"); }), "ok");
}
#endif

#ifndef _WIN32
// A folder moved up must not take along a link that then leads out of the root; names
// with a backslash are names of their own.
TEST_F(HandlersTest, MovesUpKeepLinksInsideAndBackslashesAreNames) {
    auto& h = *handlers;
    auto& c = Ctx();
    fs::create_directories(root_dir / "d1" / "d2");
    fs::create_symlink("../..", root_dir / "d1" / "d2" / "up");
    EXPECT_EQ(Error([&] { h.FTPRenameFile(c, "/d1/d2", "/moved"); }), kPathOutsideRoot);
    EXPECT_TRUE(fs::is_directory(root_dir / "d1" / "d2"));
    EXPECT_EQ(Error([&] { h.FTPRenameFile(c, "/d1/d2/up", "/up"); }), kPathOutsideRoot);
    EXPECT_EQ(Error([&] { h.FTPRenameFile(c, "/d1/d2", "/d1/d3"); }), "ok");
    fs::create_directories(root_dir / "x");
    WriteFile(root_dir / "x" / "y", "folder");
    WriteFile(root_dir / "x\\y", "backslash");
    std::unique_ptr<Stream> in;
    h.FTPServer1RetrieveFile(c, "/x\\y", in);
    EXPECT_EQ(in->Size(), 9);
    in.reset();
    EXPECT_EQ(Error([&] { h.FTPDeleteFile(c, "/x\\y"); }), "ok");
    EXPECT_FALSE(fs::exists(root_dir / "x\\y"));
    EXPECT_EQ(ReadFile(root_dir / "x" / "y"), "folder");
}
#endif

}  // namespace
}  // namespace quay::ftp::vfs
