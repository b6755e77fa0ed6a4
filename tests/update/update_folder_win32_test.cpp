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

    // Everyone may add files: the folder is left alone. (The ACL is set after creation,
    // where no creation mask can narrow it.)
    std::wstring wide_open = std::filesystem::path(open).wstring();
    ASSERT_TRUE(::CreateDirectoryW(wide_open.c_str(), nullptr));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;WD)",
                                                                       SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_EQ(::SetNamedSecurityInfoW(wide_open.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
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
