// System-account logons are not offered on this platform: checking a password against the
// system's accounts would need PAM and root rights, and the server's own accounts never ask
// for it. Every such attempt is refused.
#include "store/os_logon.h"

namespace quay::store {

bool SystemAccountLogon(const std::string&, const std::string&, const std::string&) { return false; }

}  // namespace quay::store
