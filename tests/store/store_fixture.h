// A fresh storage folder per test, removed afterwards, and small file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "store/file_storage.h"
#include "tests/platform/temp_dir.h"

namespace quay::store::testing {

class TempFolder {
public:
    // In the system's own form, as the storage joins its paths.
    std::string Path(const std::string& sub = "") const {
        return sub.empty() ? root_ : root_ + platform::kPathDelim + sub;
    }

private:
    quay::testing::TempDir dir_;
    std::string root_ = dir_.path().substr(0, dir_.path().size() - 1);
};

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a shell command and gives its standard output.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// Expects the call to throw an error whose text is exactly text.
#define EXPECT_ERROR_TEXT(stmt, text)                                   \
    do {                                                                \
        try {                                                           \
            stmt;                                                       \
            ADD_FAILURE() << "no error, expected \"" << (text) << "\""; \
        } catch (const std::exception& e__) {                           \
            EXPECT_EQ(std::string(e__.what()), std::string(text));      \
        }                                                               \
    } while (0)

struct StorageFixture : ::testing::Test {
    TempFolder tmp;
    std::string folder = tmp.Path("etc/sftp");
    std::unique_ptr<TFileStorage> storage = MakeStorage("");

    std::unique_ptr<TFileStorage> MakeStorage(const std::string& password,
                                              TSymmetricAlgorithm alg = saAES256_cbc) const {
        auto s = std::make_unique<TFileStorage>();
        s->SetPath(folder);
        s->SetAlgorithm(alg);
        s->SetPassword(password);
        return s;
    }
    std::string UserFile(const std::string& name) const { return folder + "/" + name + ".usr"; }
    std::string KeyFile(const std::string& name) const { return folder + "/" + name + ".key"; }

    // A password user added the way the account stores add one.
    TUser* AddUser(TFileStorage& s, const std::string& name, const std::string& password) {
        auto user = std::make_unique<TUser>(s.Users());
        user->SetUserName(name);
        user->SetPassword(password);
        user->SetAuthentications({uaPassword});
        TUser* raw = user.get();
        s.Users()->Add(std::move(user), true);
        return raw;
    }
};

}  // namespace quay::store::testing
