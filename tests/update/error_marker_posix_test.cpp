// The error marker on POSIX: a link is deleted unread, a folder others may write is left
// alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "https_test_server.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using testing::TempDir;

class MarkerPosix : public ::testing::Test {
protected:
    TempDir tmp_;
    std::string folder_ = tmp_.path() + "/QuayFTPUpdate";
    std::string marker_ = folder_ + "/update_error.txt";
    void SetUp() override { ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0); }
};

TEST_F(MarkerPosix, LinkIsDeletedUnread) {
    const std::string secret = tmp_.path() + "/secret";
    std::ofstream(secret) << "top secret";
    ASSERT_EQ(::symlink(secret.c_str(), marker_.c_str()), 0);
    EXPECT_EQ(TakeUpdateErrorMarker(folder_), "");
    EXPECT_FALSE(std::filesystem::is_symlink(marker_));
    EXPECT_TRUE(std::filesystem::exists(secret));
}

TEST_F(MarkerPosix, FolderOthersCanWriteIsLeftAlone) {
    std::ofstream(marker_) << "planted";
    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    EXPECT_EQ(TakeUpdateErrorMarker(folder_), "");
    EXPECT_TRUE(std::filesystem::exists(marker_));
    // A missing folder is not created just to look into it.
    EXPECT_EQ(TakeUpdateErrorMarker(tmp_.path() + "/none"), "");
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/none"));
}

}  // namespace
}  // namespace quay::update
