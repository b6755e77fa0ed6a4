// Host key items of the SSH server kept in a storage: looked up by name, and made on the
// first start that can write them, so clients see the same key from then on.
#pragma once

#include <string>

namespace quay::store {

class TStorage;

// The key item `name` of the storage; when it is missing, a new Ed25519 key pair is made,
// stored under that name and the key list flushed. True when the key was made now. An
// error of the storage (one it cannot read, or cannot write) propagates, and no key
// replaces one that could not be read.
bool EnsureEd25519KeyItem(TStorage& storage, const std::string& name);

}  // namespace quay::store
