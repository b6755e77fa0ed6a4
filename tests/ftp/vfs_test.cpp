// The file handlers behind the engine: path repair, normalisation, confinement to the root
// (".." and symbolic links), the diagnostic log, and the file operations' refusals.
#include "ftp/vfs/file_handlers.h"
#include "ftp/vfs/file_stream.h"
#include "tests/ftp/ftp_fixture.h"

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
        {"\xc3\x83\xc2\xa9", "\xc3\xa9"},              // U+00C3 U+00A9 -> U+00E9
        {"abc", "abc"},
        {"", ""},
        {"\xc3\xa9", "\xc3\xa9"},                      // U+00E9 alone is no UTF-8 byte sequence
        {"\xe6\x97\xa5", "\xe6\x97\xa5"},              // above U+00FF: already decoded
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
        {"/a/b", "..\\", "/a"},
        {"/", "/../../Windows", "/Windows"},
        {"/a", "b/./c//d", "/a/b/c/d"},
        {"/a", "", "/a"},
        {"", "x", "/x"},
        {"/a", "..old", "/a/..old"},
        {"/a/b", "/", "/"},
    };
    for (const auto& [current, requested, out] : rows) EXPECT_EQ(NormalizeVirtualPath(current, requested), out);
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
    std::string Refusal(const TPathMapper& m, const std::string& v) {
        try {
            return "accepted " + m.MapVirtualPath(v);
        } catch (const EPathError& e) {
            return e.what();
        }
    }
};

TEST_F(MapperTest, PathsStayInsideTheRoot) {
    TPathMapper m(root.string(), logs.string());
    EXPECT_EQ(m.MapVirtualPath("/"), root.string() + "/");
    EXPECT_EQ(m.MapVirtualPath("/sub/x.txt"), (root / "sub" / "x.txt").string());
    EXPECT_EQ(m.MapVirtualPath("\\sub\\..\\y"), (root / "y").string());
    EXPECT_EQ(m.MapVirtualPath("/sub/../sub/./z"), (root / "sub" / "z").string());
    EXPECT_EQ(Refusal(m, "/../secret.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/../Share2/x"), kPathOutsideRoot);  // the sibling shares the prefix
    EXPECT_EQ(Refusal(m, "/c:/x"), kInvalidVirtualPath);
    EXPECT_EQ(Refusal(m, "/../share/x"), kPathOutsideRoot);  // letters in another case are another folder here
    const std::string diag = ReadFile(logs / "diag-path.log");
    EXPECT_NE(diag.find(" raw=/../secret.txt V=/../secret.txt P=../secret.txt Cand=" + (tmp.Path() / "secret.txt").string() +
                        " Root=" + root.string() + "/\n"),
              std::string::npos)
        << diag;
}

TEST_F(MapperTest, DiagnosticLinesCarryNoControlCharacters) {
    TPathMapper m(root.string(), logs.string());
    EXPECT_EQ(Refusal(m, "/../x\nforged line"), kPathOutsideRoot);
    const std::string diag = ReadFile(logs / "diag-path.log");
    EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), 1) << diag;
}

TEST_F(MapperTest, SymbolicLinksDoNotLeadOut) {
    fs::create_directory_symlink(tmp.Path(), root / "out");
    fs::create_symlink(tmp.Path() / "secret.txt", root / "s.txt");
    fs::create_directory_symlink(root / "sub", root / "in");
    TPathMapper m(root.string(), "");
    EXPECT_EQ(Refusal(m, "/out/secret.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/out/new.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/s.txt"), kPathOutsideRoot);
    EXPECT_EQ(Refusal(m, "/in/x"), "accepted " + (root / "in" / "x").string());
    // A root that is itself reached through a link still works.
    fs::create_directory_symlink(root, tmp.Path() / "alias");
    TPathMapper via_link((tmp.Path() / "alias").string(), "");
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
            net::Socket s = net::ConnectFrom("", 0, "127.0.0.1", net::LocalEndpoint(listener_.Fd()).port,
                                             net::IpVersion::v4, 1000);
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
        {"", "/b", kSourceNotFound},                 // RNTO without RNFR
        {"/", "/sub/x", kRootFolderProtected},
        {"", "/", kSourceNotFound},
        {"/d", "/", kRootFolderProtected},
        {"/d", "/d/inner/moved", kMoveIntoItself},
        {"/d", "/d", kMoveIntoItself},
        {"/g.txt", "/d/f.txt", "File exists"},       // no overwrite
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

TEST_F(HandlersTest, UploadsShareReadingOnly) {
    auto& h = *handlers;
    auto& c = Ctx();
    WriteFile(root_dir / "f.bin", "original");
    std::unique_ptr<TStream> writer, second, reader;
    h.FTPServer1StoreFile(c, "/f.bin", true, 0, false, writer);
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/f.bin", false, 0, false, second); }), kFileInUse);
    EXPECT_EQ(ReadFile(root_dir / "f.bin"), "original");  // the refused STOR truncated nothing
    h.FTPServer1RetrieveFile(c, "/f.bin", reader);
    EXPECT_EQ(reader->Size(), 8);
    writer.reset();
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/f.bin", false, 0, false, second); }), "ok");
    EXPECT_EQ(fs::file_size(root_dir / "f.bin"), 0u);
    std::unique_ptr<TStream> fresh;
    EXPECT_THROW(h.FTPServer1StoreFile(c, "/f.bin", false, 0, true, fresh), EFileExists);
    EXPECT_EQ(Error([&] { h.FTPServer1StoreFile(c, "/missing.bin", true, 0, false, fresh); }), "No such file or directory");
}

}  // namespace
}  // namespace quay::ftp::vfs
