#pragma once

#include <string>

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

// Whether HTTPS calls speak HTTP/2 with a server that offers it in the TLS handshake (ALPN); plain-HTTP
// calls always speak HTTP/1.1. On by default. While calls also keep their connections
// (setKeepsConnectionsBetweenCalls), calls in flight to one server at once are streams of a few shared
// connections (as many streams on each as the server allows, often 100, at most 1,000) rather than a
// connection and a descriptor each, and a call made while a connection to that server is still being
// set up waits for it rather than opening another (setWaitsForHTTP2Connections). Off: every HTTPS call
// speaks HTTP/1.1 and has a connection of its own while in flight. Thread-safe; calls started
// afterwards follow the setting.
void setUsesHTTP2(bool use) noexcept;
bool usesHTTP2() noexcept;

// Whether, while HTTPS calls keep their connections and speak HTTP/2, the calls made to a server while
// a connection to it is being set up wait in the library until it is up, and then go one after the
// other, each a stream on a connection that has room, a further connection being opened only when they
// are all full, and again waited for. On by default: a burst of calls then makes as few connections as
// the server's limit of streams on one allows (1,000 calls and a limit of 100: about 10), where libcurl
// alone opens one for nearly every call made before the server's settings have arrived. A waiting call
// costs about one TLS handshake of delay (the one it would otherwise have made), and can be cancelled
// and times out as any other; when the connection it waits for fails, the calls waiting with it are
// handed to libcurl, which tries a connection for one after the other, each failing with its own
// error. A server that answers HTTP/1.1 is learnt from its first connection, and calls to it
// then never wait. Off: each call is handed to libcurl at once. Thread-safe; calls started afterwards
// follow the setting.
void setWaitsForHTTP2Connections(bool wait) noexcept;
bool waitsForHTTP2Connections() noexcept;

// The key-exchange groups an HTTPS handshake offers, most preferred first, as OpenSSL lists them
// ("X25519:P-256:P-384"). Empty, the default: the system's TLS configuration decides (its OpenSSL
// configuration file, which on some systems puts P-384 first). The client sends a key share for the
// first group it offers, and a TLS 1.3 handshake makes that exchange also when it resumes a session,
// so the first group sets most of the CPU of a call on a new connection (P-384 costs OpenSSL 3.0
// more than ten times X25519's). Verification is the same whatever the groups. A name the TLS library
// does not know, or no group the server accepts, fails every HTTPS call (URLError
// secureConnectionFailed). Thread-safe; calls started afterwards follow the setting.
void setTLSKeyExchangeGroups(std::string groups);
std::string tlsKeyExchangeGroups();

}  // namespace velmora
