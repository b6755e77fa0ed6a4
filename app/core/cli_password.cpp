// Reading the handed master password.
#include "app/core/cli_password.h"

#include "crypto/error.h"
#include "platform/environment.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace quay::app {

namespace {

std::mutex g_mutex;
std::string g_password;
bool g_set = false;
// Holds the reason set by FailHandedPassword; an empty string means no failure is waiting.
std::string g_failure;

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void SetHandedPassword(const std::string& password) {
    std::lock_guard lock(g_mutex);
    crypto::Cleanse(g_password);
    g_password = Trim(password);
    g_set = true;
}

void FailHandedPassword(const std::string& why) {
    std::lock_guard lock(g_mutex);
    g_failure = why;
}

bool TakeHandedPassword(std::string& password) {
    std::lock_guard lock(g_mutex);
    // A waiting failure comes before a set password and the environment. It is cleared here, so
    // only the next call throws.
    if (!g_failure.empty()) {
        const std::string why = std::move(g_failure);
        // Cleared after the move so that the moved-from string is surely empty.
        g_failure.clear();
        throw std::runtime_error(why);
    }
    if (g_set) {
        password = g_password;
        crypto::Cleanse(g_password);
        g_set = false;
        return true;
    }
    const std::optional<std::string> value = platform::GetEnv(kHandedPasswordVariable);
    if (!value || value->empty()) return false;
    char* end = nullptr;
    const long id = std::strtol(value->c_str(), &end, 10);
    // The variable is removed before validation, so a bad value is not read again.
    platform::SetEnv(kHandedPasswordVariable, std::nullopt);
    // The whole value must be a decimal number from 0 to 1 << 30.
    if (end == nullptr || *end != '\0' || id < 0 || id > 1L << 30)
        throw std::runtime_error(std::string(kHandedPasswordVariable) + " names no file descriptor");
    // ReadHandedLine reads up to the line break and closes the descriptor or handle.
    std::string line = ReadHandedLine(id, kMaxHandedPasswordBytes);
    password = Trim(line);
    crypto::Cleanse(line);
    return true;
}

}  // namespace quay::app
