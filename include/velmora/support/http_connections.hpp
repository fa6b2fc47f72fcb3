#pragma once

namespace velmora {

// Whether a call may leave its connection open for a later call to the same server, and take one left
// open by an earlier call. Off by default: every call connects afresh and closes its connection when
// it ends, sharing nothing with another call. A long-running host that makes many calls to one server
// can turn it on to skip the TCP and TLS handshakes of later calls (for HTTPS most of a small call's
// CPU). Idle connections are kept by the process's transfer loop and closed after about two minutes
// unused. Thread-safe; calls started afterwards follow the setting.
void setKeepsConnectionsBetweenCalls(bool keep) noexcept;
bool keepsConnectionsBetweenCalls() noexcept;

}  // namespace velmora
