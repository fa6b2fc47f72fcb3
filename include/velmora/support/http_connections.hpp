#pragma once

namespace velmora {

// Whether a call may leave its connection open for a later call to the same server, and take one left
// open by an earlier call. Off by default: every call connects afresh and closes its connection when
// it ends, sharing nothing with another call but what resumesTLSSessions allows. A long-running host that makes many calls to one server
// can turn it on to skip the TCP and TLS handshakes of later calls (for HTTPS most of a small call's
// CPU). Idle connections are kept by the process's transfer loop and closed after about two minutes
// unused. Thread-safe; calls started afterwards follow the setting.
void setKeepsConnectionsBetweenCalls(bool keep) noexcept;
bool keepsConnectionsBetweenCalls() noexcept;

// Whether an HTTPS call on a new connection may resume the TLS session of an earlier call to the same
// server (host and port), which skips most of the handshake's work, and take the addresses an earlier
// call resolved for the same name. On by default. A session is resumed only under the same
// certificate authorities (SSL_CERT_FILE and SSL_CERT_DIR naming the same places) and the same
// verification settings as the call that negotiated it, whose verification of the server it carries;
// the server decides how long a session may be resumed. Off: every new connection makes a full
// handshake and resolves its name afresh. Thread-safe; calls started afterwards follow the setting.
void setResumesTLSSessions(bool resume) noexcept;
bool resumesTLSSessions() noexcept;

}  // namespace velmora
