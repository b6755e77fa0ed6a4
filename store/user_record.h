// The user record, the plain body of a user item, in the SSH data encoding (RFC 4251
// section 5). Versions 1 to 4 are read; version 4 is written.
#pragma once

#include <string>

#include "crypto/error.h"
#include "store/storage_types.h"

namespace quay::store {

struct UserRecord {
    int version = 4;
    std::string user_name;
    UserAuthentications authentications;
    std::string domain;
    std::string home_path;
    std::string password;
    std::string hash_password;
    bool has_key = false;
    crypto::Bytes key_image;  // kind byte, private flag, key data
    ChannelPermissionSet permissions = kAllChannelPermissions;
    std::string ext_data;
};

crypto::Bytes EncodeUserRecord(const UserRecord& record);

// EEngineError "Wrong data format" for a version other than 1..4, a user name that differs
// from expected_name (letter case included) or fields cut short before the tags.
UserRecord DecodeUserRecord(crypto::ByteView body, const std::string& expected_name);

// A key image: kind byte (11 for a private EC key, else 1), private flag, then the key as
// DER: PrivateKeyInfo for a private key, SubjectPublicKeyInfo for a public one. The same
// layout is the body of a key item kept in the storage's own record form.
crypto::Bytes EncodeKeyImage(bool is_private, bool is_ec, crypto::ByteView der);
struct KeyImage {
    bool is_private = false;
    crypto::Bytes der;
};
KeyImage DecodeKeyImage(crypto::ByteView image);

}  // namespace quay::store
