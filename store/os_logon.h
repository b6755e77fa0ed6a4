// Asking the operating system whether a user name, domain and password are a valid account
// for a network logon (the storage's system-logon authentication kind).
#pragma once

#include <string>

namespace quay::store {

bool SystemAccountLogon(const std::string& user, const std::string& domain, const std::string& password);

}  // namespace quay::store
