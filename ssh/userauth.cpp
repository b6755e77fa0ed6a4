// Service request and user authentication.
#include "ssh/userauth.h"

#include <openssl/crypto.h>

#include <thread>

#include "net/wire.h"
#include "platform/limits.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_messages.h"

namespace quay::ssh {
namespace {

// Signature algorithms only: a key-exchange name here would tell a client it may sign with it.
constexpr const char* kServerSigAlgs =
    "rsa-sha2-256,rsa-sha2-512,ssh-rsa,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "ssh-ed25519,ssh-dss";

// Failure counts toward the connection's limit; Declined does not: it answers a method the
// server does not offer (or "none"), which guesses nothing, so clients that try each of their
// keys before the password still get to the password.
constexpr const char* kTooManySessions = "Too many sessions";

// Handle's verdict on one request. Success ends the loop. PkOk answers a key query with no FAILURE
// message. FailureDelayed pauses before the FAILURE reply. Only Failure and FailureDelayed count
// toward kSshMaxAuthRequests.
enum class Outcome { Success, Failure, FailureDelayed, Declined, PkOk };

// Overwrites the characters in place so a password does not linger in the string's buffer; the
// length is kept, and an empty string is left alone.
void WipeString(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// Returns the service name of a SERVICE_REQUEST after skipping its message byte; a short or
// malformed packet is passed on through RethrowAsEngineError rather than as a WireError.
std::string RequestedService(const std::vector<std::uint8_t>& packet) {
    try {
        net::WireReader r(packet, "SERVICE_REQUEST");
        r.U8();
        return r.String();
    } catch (const net::WireError&) {
        RethrowAsEngineError();
    }
}

class Authenticator {
public:
    // Holds references to the connection and its parameters, so it must not outlive the
    // connection; RunUserAuthentication only ever uses it as a temporary.
    explicit Authenticator(TSsh2ServerConnection& c) : c_(c), p_(c.Params()) {}

    void Run() {
        // Repeated SERVICE_REQUESTs do not use up the request loop. Once this count passes
        // kSshMaxAuthRequestsTotal, a further one falls through to the type check below and is
        // rejected as unexpected.
        int repeated_service_requests = 0;
        int refused = 0;
        // SECURITY: requests that do not count are bounded too, as is the whole handshake.
        for (int request = 0; request < limits::kSshMaxAuthRequestsTotal; ++request) {
            std::vector<std::uint8_t> packet;
            try {
                packet = c_.ReceivePacket();
            } catch (const EEngineError& e) {
                // A peer that disconnects mid-authentication is reported as an authentication
                // failure; every other engine error is rethrown unchanged.
                if (e.Detail() == SshErrorCode::seDisconnectedByPeer)
                    Fail(TEngineErrorCode::seAuthenticationFailed, msg::kAuthenticationFailed);
                throw;
            }
            // Some clients ask for "ssh-userauth" again before each method they try; the
            // service is already running, so it is confirmed again (within the overall bound).
            if (packet[0] == SSH_MSG_SERVICE_REQUEST &&
                ++repeated_service_requests <= limits::kSshMaxAuthRequestsTotal) {
                AcceptRepeatedServiceRequest(packet);
                // Undoes the loop's increment so a confirmed service request does not consume one
                // of the counted requests.
                --request;
                continue;
            }
            if (packet[0] != SSH_MSG_USERAUTH_REQUEST)
                Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType);
            Outcome outcome;
            try {
                outcome = Handle(packet);
            } catch (const net::WireError&) {
                RethrowAsEngineError();
            }
            if (outcome == Outcome::Success) {
                // AdmitSession is optional: when unset, every authenticated client is admitted. A
                // refusal sends DISCONNECT (reason code, description, empty language tag) before
                // failing.
                if (p_.AdmitSession && !p_.AdmitSession(c_.Info())) {
                    // SECURITY: the caps keep one account or one host from holding every
                    // session place (and the descriptors behind them).
                    net::WireWriter w;
                    w.U8(SSH_MSG_DISCONNECT).U32(SSH_DISCONNECT_TOO_MANY_CONNECTIONS).String(kTooManySessions);
                    w.String("");
                    c_.SendPacket(w.Data());
                    Fail(TEngineErrorCode::seAuthenticationFailed, kTooManySessions);
                }
                c_.SendPacket({SSH_MSG_USERAUTH_SUCCESS});
                c_.StartDelayedCompression();
                return;
            }
            // A key query answered with PK_OK gets no FAILURE message and is not counted as
            // refused, though it still uses one pass of the request loop.
            if (outcome == Outcome::PkOk) continue;
            if (outcome == Outcome::FailureDelayed)
                // SECURITY: each refused secret costs the client a pause, which slows guessing.
                std::this_thread::sleep_for(std::chrono::milliseconds(p_.AuthFailureDelayMs));
            net::WireWriter w;
            // The FAILURE reply lists every enabled method and always sets partial success to
            // false.
            w.U8(SSH_MSG_USERAUTH_FAILURE).String(FailureMethodList(p_.Authentications)).Bool(false);
            c_.SendPacket(w.Data());
            // Example with kSshMaxAuthRequests of 3: two declined requests followed by three wrong
            // passwords take refused to 1, 2 and 3, and the third wrong password breaks the loop.
            if (outcome != Outcome::Declined && ++refused >= limits::kSshMaxAuthRequests) break;
        }
        // Reached when the refusal limit breaks the loop or when kSshMaxAuthRequestsTotal requests
        // pass without a success.
        Fail(TEngineErrorCode::seAuthenticationFailed, msg::kAuthenticationFailed);
    }

private:
    void AcceptRepeatedServiceRequest(const std::vector<std::uint8_t>& packet) {
        // Only "ssh-userauth" may be asked for again; any other service name is an unexpected
        // packet.
        if (RequestedService(packet) != "ssh-userauth")
            Fail(TEngineErrorCode::seUnexpectedPacket, msg::kUnexpectedPacket);
        net::WireWriter w;
        w.U8(SSH_MSG_SERVICE_ACCEPT).String("ssh-userauth");
        c_.SendPacket(w.Data());
    }

    Outcome Handle(const std::vector<std::uint8_t>& packet) {
        net::WireReader r(packet, "USERAUTH_REQUEST");
        r.U8();
        const std::string user = r.String();
        const std::string service = r.String();
        const std::string method = r.String();
        // The name is stored before any check, so even a refused or declined request leaves the
        // last name sent in Info(), which the password and key callbacks receive.
        c_.Info().User = user;
        // A service other than ssh-connection is a counted Failure, without the pause.
        if (service != "ssh-connection") return Outcome::Failure;
        // The banner, when set, is sent on every "none" request with an empty language tag.
        if (method == "none") {
            if (!p_.Banner.empty()) {
                net::WireWriter w;
                w.U8(SSH_MSG_USERAUTH_BANNER).String(p_.Banner).String("");
                c_.SendPacket(w.Data());
            }
            return Outcome::Declined;
        }
        // A method is served only when its flag is in the Authentications set; a disabled or
        // unknown method name reaches the final Declined.
        if (method == "password" && InSet(p_.Authentications, atPassword)) {
            const bool change = r.Bool();
            std::string password = r.String();
            const bool ok = CheckPassword(password);
            WipeString(password);
            // A password change is never offered, so such a request is refused.
            return ok && !change ? Outcome::Success : Outcome::FailureDelayed;
        }
        // The answer to the single hidden prompt is checked as a password; a wrong answer is a
        // counted Failure without the pause a refused password gets.
        if (method == "keyboard-interactive" && InSet(p_.Authentications, atKeyboardInteractive))
            return KeyboardInteractive();
        if (method == "publickey" && InSet(p_.Authentications, atPublicKey)) return PublicKey(r, user, service);
        return Outcome::Declined;
    }

    bool CheckPassword(const std::string& password) {
        if (!p_.CheckUserPass) Fail(TEngineErrorCode::seStorageNoSet, msg::kStorageNoSet);
        // SECURITY: an empty password is refused before any lookup unless explicitly allowed.
        const bool accept = p_.AllowEmptyPassword || !password.empty();
        // The accept flag is handed to CheckUserPass with the connection info, and the callback's
        // verdict is returned as is.
        return p_.CheckUserPass(c_.Info(), password, accept);
    }

    Outcome KeyboardInteractive() {
        net::WireWriter w;
        w.U8(SSH_MSG_USERAUTH_INFO_REQUEST).String("Password authentication").String("").String("");
        w.U32(1).String("Password: ").Bool(false);
        c_.SendPacket(w.Data());
        const auto reply = c_.ReceivePacket();
        if (reply[0] != SSH_MSG_USERAUTH_INFO_RESPONSE)
            Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType);
        net::WireReader r(reply, "USERAUTH_INFO_RESPONSE");
        r.U8();
        std::string password;
        // Any response count other than 1 leaves the password empty, so it is then judged as an
        // empty password.
        if (r.U32() == 1) password = r.String();
        const bool ok = CheckPassword(password);
        WipeString(password);
        return ok ? Outcome::Success : Outcome::Failure;
    }

    Outcome PublicKey(net::WireReader& r, const std::string& user, const std::string& service) {
        const bool signed_request = r.Bool();
        const std::string algorithm = r.String();
        const std::string blob = r.String();
        if (!p_.CheckUserKey) Fail(TEngineErrorCode::seStorageNoSet, msg::kStorageNoSet);
        std::shared_ptr<SshKey> key;
        try {
            // A blob that SshKey cannot parse leaves key null instead of ending the connection,
            // and the checks below turn it away.
            key = SshKey::FromBlob(blob);
        } catch (const std::exception&) {
            key = nullptr;
        }
        if (!signed_request) {
            // A SHA-1 algorithm while Sha1Signatures is off is Declined, so the client can try
            // another key without being counted.
            if (!p_.Sha1Signatures && IsSha1Signature(algorithm)) return Outcome::Declined;
            // An unparseable key or an unknown algorithm is a counted Failure; an accepted key
            // gets PK_OK echoing the client's own algorithm and blob.
            if (!key || !KindOfKeyAlgorithm(algorithm)) return Outcome::Failure;
            if (!p_.CheckUserKey(c_.Info(), *key, true)) return Outcome::Failure;
            net::WireWriter w;
            w.U8(SSH_MSG_USERAUTH_PK_OK).String(algorithm).String(blob);
            c_.SendPacket(w.Data());
            return Outcome::PkOk;
        }
        if (!p_.Sha1Signatures && IsSha1Signature(algorithm)) return Outcome::Declined;
        const std::string signature = r.String();
        r.ExpectEnd();
        // The algorithm must name the same kind of key the blob holds; a mismatch is refused with
        // a pause.
        if (!key || KindOfKeyAlgorithm(algorithm) != key->Kind()) return Outcome::FailureDelayed;
        {
            // The signature blob must hold exactly two strings: an algorithm name equal to the
            // request's, then the signature bytes.
            net::WireReader sr(signature, "signature blob");
            if (sr.StringView() != algorithm) return Outcome::FailureDelayed;
            sr.StringView();
            sr.ExpectEnd();
        }
        // RFC 4252 7: the signature covers the session identifier and the request.
        net::WireWriter data;
        // The signed data is rebuilt from the parsed fields in request order, with the session
        // identifier first and TRUE as the signed flag, so a field changed after signing fails
        // Verify.
        data.String(c_.SessionId()).U8(SSH_MSG_USERAUTH_REQUEST).String(user).String(service);
        data.String("publickey").Bool(true).String(algorithm).String(blob);
        // A signature that does not verify ends authentication through Fail instead of counting as
        // a refused request.
        if (!key->Verify(algorithm, data.Data().data(), data.Size(), signature))
            Fail(TEngineErrorCode::seHostKeyNotVerifed, msg::kHostKeyNotVerified);
        // After verification the key is checked against the user's keys once more; a key no longer
        // accepted is refused with a pause.
        return p_.CheckUserKey(c_.Info(), *key, true) ? Outcome::Success : Outcome::FailureDelayed;
    }

    TSsh2ServerConnection& c_;
    const TSshConnectionParameters& p_;
};

}  // namespace

// Builds the list in a fixed order: password and keyboard-interactive enabled give
// "password,keyboard-interactive", and an empty set gives an empty string.
std::string FailureMethodList(AlgorithmSet authentications) {
    std::string out;
    auto add = [&](const char* m) {
        if (!out.empty()) out += ',';
        out += m;
    };
    if (InSet(authentications, atPassword)) add("password");
    if (InSet(authentications, atPublicKey)) add("publickey");
    if (InSet(authentications, atKeyboardInteractive)) add("keyboard-interactive");
    return out;
}

void RunServiceRequest(TSsh2ServerConnection& c) {
    // The packet received here must be a SERVICE_REQUEST for ssh-userauth; any other type or
    // service is rejected.
    const auto packet = c.ReceivePacket();
    if (packet[0] != SSH_MSG_SERVICE_REQUEST)
        Fail(TEngineErrorCode::seUnexpectedPacketType, msg::kUnexpectedPacketType);
    if (RequestedService(packet) != "ssh-userauth") Fail(TEngineErrorCode::seUnexpectedPacket, msg::kUnexpectedPacket);
    // EXT_INFO goes only to clients that announced it, and before SERVICE_ACCEPT; the count 1
    // matches the single server-sig-algs pair.
    if (c.ClientExtInfo()) {
        std::string algs;
        for (const auto& n : SplitNameList(kServerSigAlgs))
            if (c.Params().Sha1Signatures || !IsSha1Signature(n)) algs += (algs.empty() ? "" : ",") + n;
        net::WireWriter w;
        w.U8(SSH_MSG_EXT_INFO).U32(1).String("server-sig-algs").String(algs);
        c.SendPacket(w.Data());
    }
    net::WireWriter w;
    w.U8(SSH_MSG_SERVICE_ACCEPT).String("ssh-userauth");
    c.SendPacket(w.Data());
}

void RunUserAuthentication(TSsh2ServerConnection& c) { Authenticator(c).Run(); }

}  // namespace quay::ssh
