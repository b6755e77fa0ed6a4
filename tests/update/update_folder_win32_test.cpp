// The update folder on Windows: under the temporary folder, made private by its ACL, and
// refused when its ACL lets others write.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>

#include "https_test_server.h"
#include "platform/fs.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using testing::PrivateToOwner;
using testing::TempDir;

TEST(UpdateFolder, UnderTheTemporaryFolder) { EXPECT_EQ(UpdateFolder(), platform::TempFolder() + "QuayFTPUpdate"); }

TEST(UpdateFolder, MadePrivateAndRefusedWhenOthersMayWrite) {
    TempDir tmp;
    const std::string fresh = tmp.path() + "\\a\\QuayFTPUpdate", open = tmp.path() + "\\open";
    std::string error;
    ASSERT_TRUE(PrepareUpdateFolder(fresh, error)) << error;
    EXPECT_TRUE(PrivateToOwner(fresh));
    EXPECT_TRUE(PrepareUpdateFolder(fresh, error)) << error;  // an existing private folder passes

    // Everyone may add files: the folder is left alone.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;WD)",
                                                                       SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    ASSERT_TRUE(::CreateDirectoryW(std::filesystem::path(open).wstring().c_str(), &sa));
    ::LocalFree(sd);
    EXPECT_FALSE(PrepareUpdateFolder(open, error));
    EXPECT_EQ(error, "update folder: " + open + " is writable by others");

    // A file standing at the folder's place.
    const std::string file = tmp.path() + "\\file";
    ::CloseHandle(::CreateFileW(std::filesystem::path(file).wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(PrepareUpdateFolder(file, error));
    EXPECT_EQ(error, "update folder: " + file + " is not a folder");
}

}  // namespace
}  // namespace quay::update
