// User record encoding and decoding.
#include "store/user_record.h"

#include "net/wire.h"
#include "store/engine_error.h"

namespace quay::store {

// Always writes version 4. The fixed fields come first: the three authentication flags in
// enumerator order, then the key image only when has_key is set. Two tagged fields follow, each
// tag a string followed by its value.
crypto::Bytes EncodeUserRecord(const UserRecord& r) {
    net::WireWriter w;
    w.U8(4);
    w.String(r.user_name);
    w.Bool(r.authentications.Has(uaPublicKey));
    w.Bool(r.authentications.Has(uaPassword));
    w.Bool(r.authentications.Has(uaOSAuthentication));
    w.String(r.domain);
    w.String(r.home_path);
    w.String(r.password);
    w.String(r.hash_password);
    w.Bool(r.has_key);
    if (r.has_key) w.String(r.key_image);
    w.String("SSHPERMS");
    w.U32(r.permissions.Mask());
    w.String("EXTDATA");
    w.String(r.ext_data);
    return w.Take();
}

UserRecord DecodeUserRecord(crypto::ByteView body, const std::string& expected_name) {
    UserRecord r;
    net::WireReader in(body.data(), body.size(), "user record");
    try {
        const std::uint8_t version = in.U8();
        // The version decides which fields are present. A version 2 record has a domain and a hash
        // password but no home path; version 1 has neither.
        if (version < 1 || version > 4) RaiseEngineError(TEngineErrorCode::seWrongDataFormat);
        r.version = version;
        r.user_name = in.String();
        if (r.user_name != expected_name) RaiseEngineError(TEngineErrorCode::seWrongDataFormat);
        if (in.Bool()) r.authentications.Include(uaPublicKey);
        if (in.Bool()) r.authentications.Include(uaPassword);
        if (in.Bool()) r.authentications.Include(uaOSAuthentication);
        if (version >= 2) r.domain = in.String();
        if (version >= 3) r.home_path = in.String();
        r.password = in.String();
        if (version >= 2) r.hash_password = in.String();
        r.has_key = in.Bool();
        if (r.has_key) r.key_image = in.Bytes();
    } catch (const net::WireError&) {
        RaiseEngineError(TEngineErrorCode::seWrongDataFormat);
    }
    // Tags until the first one (or its value) that cannot be read; unknown tags carry no
    // value, so the loop goes on with whatever follows them.
    while (!in.Empty()) {
        try {
            const std::string tag = in.String();
            if (SameName(tag, "SSHPERMS")) {
                // Bits beyond the four known permissions are dropped: a stored 0x1F becomes 0x0F.
                // A record without this tag keeps the default of all permissions.
                r.permissions = ChannelPermissionSet::FromMask(in.U32() & kAllChannelPermissions.Mask());
            } else if (SameName(tag, "EXTDATA")) {
                r.ext_data = in.String();
            }
        } catch (const net::WireError&) {
            break;
        }
    }
    return r;
}

crypto::Bytes EncodeKeyImage(bool is_private, bool is_ec, crypto::ByteView der) {
    crypto::Bytes image;
    image.reserve(der.size() + 2);
    // The first byte is 11 only when the key is both private and EC; a public EC key gets 1.
    image.push_back(is_private && is_ec ? 11 : 1);
    image.push_back(is_private ? 1 : 0);
    image.insert(image.end(), der.begin(), der.end());
    return image;
}

KeyImage DecodeKeyImage(crypto::ByteView image) {
    // Either kind byte is accepted. Only the private flag and the DER after the two header bytes
    // are returned.
    if (image.size() < 2 || (image[0] != 1 && image[0] != 11)) RaiseEngineError(TEngineErrorCode::seWrongDataFormat);
    KeyImage k;
    k.is_private = image[1] != 0;
    k.der.assign(image.begin() + 2, image.end());
    return k;
}

}  // namespace quay::store
