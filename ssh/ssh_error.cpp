// Formatting of the engine's fixed error texts.
#include "ssh/ssh_error.h"

namespace quay::ssh {

store::TEngineErrorCode EEngineError::StoreCode(TEngineErrorCode code) {
    using S = store::TEngineErrorCode;
    switch (code) {
        case TEngineErrorCode::seServerOpened: return S::seServerOpened;
        case TEngineErrorCode::seStorageNoSet: return S::seStorageNoSet;
        case TEngineErrorCode::seBadKeyAlgorithm: return S::seBadKeyAlgorithm;
        case TEngineErrorCode::seHostKeysNotFound: return S::seHostKeysNotFound;
        case TEngineErrorCode::seChannelNotDefined: return S::seChannelNotDefined;
        case TEngineErrorCode::seUnexpectedPacketType: return S::seUnexpectedPacketType;
        case TEngineErrorCode::seUnexpectedPacket: return S::seUnexpectedPacket;
        case TEngineErrorCode::seAuthenticationFailed: return S::seAuthenticationFailed;
        case TEngineErrorCode::seHostKeyNotVerifed: return S::seHostKeyNotVerifed;
        default: return S::seInternalError;
    }
}

std::string FormatMessage(const char* text, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && arg != args.end()) {
            out += *arg++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace quay::ssh
