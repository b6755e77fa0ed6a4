// The service request and user authentication (RFC 4252, RFC 4256) that follow the first key
// exchange, run on the connection's handshake thread.
#pragma once

#include <string>

#include "ssh/transport.h"

namespace quay::ssh {

// Reads SERVICE_REQUEST "ssh-userauth", sends EXT_INFO to clients that announced ext-info-c,
// then SERVICE_ACCEPT.
void RunServiceRequest(TSsh2ServerConnection& connection);

// Serves authentication requests until one succeeds; fails with "Authentication failed "
// after the last refused request or a DISCONNECT.
void RunUserAuthentication(TSsh2ServerConnection& connection);

// The method list of USERAUTH_FAILURE for an authentication set: only enabled methods.
std::string FailureMethodList(AlgorithmSet authentications);

}  // namespace quay::ssh
