// The Windows side of the test server: wine_https_driver.py runs the Python server and
// makes the certificates on the build machine, and names them in the environment.
#include <windows.h>

#include <aclapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "https_test_server.h"
#include "update/update_info.h"

namespace quay::update::testing {
namespace {

// Reads an environment variable and throws, naming the driver script, when it is unset or empty.
std::string Required(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run through wine_https_driver.py");
    return value;
}

// _putenv_s with an empty value removes the variable, so null and "" both unset it.
void SetEnv(const std::string& name, const char* value) { ::_putenv_s(name.c_str(), value ? value : ""); }

}  // namespace

// Tries up to 100 random names; create_directory returns false for an existing folder, so a name
// clash just moves on to the next attempt.
TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("quay-update-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Starts nothing itself: it takes the port, serving folder and other CA from the driver's
// variables and checks the CA variable is set.
HttpsTestServer::HttpsTestServer() {
    port_ = std::atoi(Required("QUAY_TEST_HTTPS_PORT").c_str());
    root_ = Required("QUAY_TEST_HTTPS_ROOT");
    other_ca_ = Required("QUAY_TEST_OTHER_CA");
    Required(kTestCaVariable);
}

// The driver owns the server process, so there is nothing to stop here.
HttpsTestServer::~HttpsTestServer() = default;

// The driver's certificate names localhost (see there), so here the address is the name
// it does not carry.
std::string HttpsTestServer::Url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

std::string HttpsTestServer::UrlByWrongName(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsTestServer::Put(const std::string& name, const std::string& content) const {
    // Windows path separator; binary mode keeps the bytes as written.
    std::ofstream(root_ + "\\" + name, std::ios::binary) << content;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    SetEnv(name_, value);
}

// Restores the old value, or passes null to remove a variable that did not exist before.
ScopedEnv::~ScopedEnv() { SetEnv(name_, had_ ? old_.c_str() : nullptr); }

// Reads the owner and DACL and returns true only when a DACL exists and every access-allowed entry
// names either the owner or LocalSystem.
bool PrivateToOwner(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    const std::wstring wide = std::filesystem::path(path).wstring();
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // A null DACL grants everyone access, so it counts as not private.
    bool only_owner = dacl != nullptr;
    for (DWORD i = 0; only_owner && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) {
            only_owner = false;
            break;
        }
        // Entries other than access-allowed, such as deny entries, only take rights away and are
        // skipped.
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        only_owner = ::EqualSid(sid, owner) || ::IsWellKnownSid(sid, WinLocalSystemSid);
    }
    ::LocalFree(sd);
    return only_owner;
}

}  // namespace quay::update::testing
