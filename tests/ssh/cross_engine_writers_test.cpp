// One writer rule for both engines, with the real parts of each: the FTP upload stream (as
// STOR and APPE open it) and an SFTP session over its protocol handler. Whichever writes a
// file first keeps it whole; the other engine neither writes, cuts nor removes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "ftp/vfs/file_stream.h"
#include "ftp/vfs/path_mapping.h"
#include "sftp_test_client.h"

// POSIX only: on Windows the system's share modes keep the same rule for both engines.
#ifndef _WIN32
namespace quay::ssh {
namespace {

using ftp::vfs::FileStream;
using test::SftpSession;
using test::TempDir;

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::unique_ptr<FileStream> FtpUpload(const std::string& path, FileStream::Mode mode,
                                      const std::shared_ptr<ftp::vfs::OpenWriters>& writers) {
    const int fd = ::open(path.c_str(), FileStream::OpenFlags(mode), 0644);
    if (fd < 0) throw std::runtime_error("open failed");
    return std::make_unique<FileStream>(fd, mode, writers);
}

TEST(CrossEngineWriters, FtpUploadKeepsItsFileFromSftp) {
    TSFTPServer server;
    TempDir home;
    const std::string file = home.Path() + "/up.bin";
    auto writers = std::make_shared<ftp::vfs::OpenWriters>();
    auto upload = FtpUpload(file, FileStream::Mode::kTruncate, writers);
    upload->Write("ftp ", 4);
    SftpSession bob(server, home.Path());
    bob.Init(3);
    long status = -1;
    EXPECT_TRUE(bob.Open("/up.bin", 0x2 | 0x8 | 0x10, 0, &status).empty());
    EXPECT_EQ(status, erFailure);
    EXPECT_EQ(bob.NextStatus(bob.Send(9, [](net::WireWriter& w) { w.String("/up.bin").U32(0x1).U64(0); })), erFailure);
    EXPECT_EQ(bob.NextStatus(bob.Send(13, [](net::WireWriter& w) { w.String("/up.bin"); })), erFailure);
    upload->Write("bytes", 5);
    upload.reset();
    EXPECT_EQ(ReadText(file), "ftp bytes");
    EXPECT_EQ(bob.NextStatus(bob.Send(13, [](net::WireWriter& w) { w.String("/up.bin"); })), erOk);
}

TEST(CrossEngineWriters, SftpUploadKeepsItsFileFromFtp) {
    TSFTPServer server;
    TempDir home;
    const std::string file = home.Path() + "/up.bin";
    SftpSession alice(server, home.Path());
    alice.Init(3);
    const std::string h = alice.Open("/up.bin", 0x2 | 0x8 | 0x10);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(alice.NextStatus(alice.Send(6, [&](net::WireWriter& w) { w.String(h).U64(0).String("sftp"); })), erOk);
    auto writers = std::make_shared<ftp::vfs::OpenWriters>();
    for (auto mode : {FileStream::Mode::kTruncate, FileStream::Mode::kAppend, FileStream::Mode::kResume}) {
        try {
            FtpUpload(file, mode, writers);
            ADD_FAILURE() << "an FTP upload opened a file SFTP is writing";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), ftp::vfs::kFileInUse);
        }
    }
    EXPECT_EQ(alice.NextStatus(alice.Send(6, [&](net::WireWriter& w) { w.String(h).U64(4).String("!"); })), erOk);
    EXPECT_EQ(alice.NextStatus(alice.Send(4, [&](net::WireWriter& w) { w.String(h); })), erOk);
    EXPECT_EQ(ReadText(file), "sftp!");
    EXPECT_NO_THROW(FtpUpload(file, FileStream::Mode::kAppend, writers));
}

}  // namespace
}  // namespace quay::ssh
#endif
