// Checks of the master password against the SFTP storage folder, each with a storage
// object of its own so that a candidate never reaches the live stores.
#pragma once

#include <string>

namespace quay::app {

// True when the host key in `sftp_storage` opens with `password`; false when the folder
// holds no host key. Throws the storage's error when the key cannot be read with it.
bool HostKeyOpensWith(const std::string& sftp_storage, const std::string& password);

// True when a host key exists there and does not open without a password, i.e. a master
// password was set up and actually protects the folder.
bool VaultProtects(const std::string& sftp_storage, bool vault_exists);

}  // namespace quay::app
