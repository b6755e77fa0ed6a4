// Small value types of the storage: sets of enumerators, the symmetric algorithms, user
// authentication kinds, SSH channel permissions and what a login check tells its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quay::store {

// A set of the enumerators of E (ordinals 0..31), stored as a bit mask.
template <class E>
class FlagSet {
public:
    constexpr FlagSet() = default;
    constexpr FlagSet(std::initializer_list<E> items) {
        for (E e : items) Include(e);
    }
    static constexpr FlagSet FromMask(std::uint32_t mask) {
        FlagSet s;
        s.mask_ = mask;
        return s;
    }
    constexpr bool Has(E e) const { return (mask_ >> static_cast<unsigned>(e)) & 1u; }
    constexpr void Include(E e) { mask_ |= 1u << static_cast<unsigned>(e); }
    constexpr void Exclude(E e) { mask_ &= ~(1u << static_cast<unsigned>(e)); }
    constexpr std::uint32_t Mask() const { return mask_; }
    constexpr bool Empty() const { return mask_ == 0; }
    friend constexpr bool operator==(FlagSet a, FlagSet b) { return a.mask_ == b.mask_; }

private:
    std::uint32_t mask_ = 0;
};

// The letter-case-blind comparison of item names and record tags (ASCII letters).
inline bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

enum TSymmetricAlgorithm {
    saAES256_ctr,
    saAES192_ctr,
    saAES128_ctr,
    saBlowfish_ctr,
    saAES256_cbc,
    saAES192_cbc,
    saAES128_cbc,
    saBlowfish_cbc,
    saCast128_cbc,
    saTripleDES_cbc,
    // Packet ciphers with their own authentication; the SSH transport alone uses them.
    saChaCha20_Poly1305,
    saAES128_gcm,
    saAES256_gcm,
};

enum TUserAuthentication { uaPublicKey, uaPassword, uaOSAuthentication };
using UserAuthentications = FlagSet<TUserAuthentication>;

// The ordinal of each permission is its bit number in the stored mask (1, 2, 4, 8).
enum SSHChannelPermission { cpAllowLocalForwarding, cpAllowRemoteForwarding, cpAllowShell, cpAllowSFTP };
using ChannelPermissionSet = FlagSet<SSHChannelPermission>;
inline constexpr ChannelPermissionSet kAllChannelPermissions{cpAllowLocalForwarding, cpAllowRemoteForwarding,
                                                             cpAllowShell, cpAllowSFTP};

enum TAsymmetricAlgorithm { aaDSA, aaRSA, aaEC };

// What a login check reads and fills in: the SSH engine's client information holds one of
// these (it carries the user name in, and the user's settings out).
struct StorageClientInfo {
    std::string User;
    std::string Domain;
    std::string HomePath;
    std::string UserExtData;
    ChannelPermissionSet SSHChannelPermissions;
    bool OSAuthentication = false;  // the user may also log on with a system account
};

}  // namespace quay::store
