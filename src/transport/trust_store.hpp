#pragma once

#include <curl/curl.h>

#include <memory>

namespace velmora::detail {

// The certificate authorities that HTTPS calls trust: the file named by SSL_CERT_FILE (else libcurl's
// system bundle) and the folder named by SSL_CERT_DIR (else none), read when a call is set up. The
// store is parsed once per process and again only when those variables name other places; every
// handshake shares it (libcurl would re-read the whole bundle at each one whenever a folder is set).
// The parse starts on a thread of its own when the first HTTPS call is set up, so that it runs while
// that call resolves and connects; the handshake waits for it. Verification is libcurl's, as strict as
// with its own options. Sets `easy` up to use the store and returns what must stay alive as long as
// `easy` may still connect. Plain-HTTP calls never need it.
std::shared_ptr<const void> useTrustStore(CURL* easy);

}  // namespace velmora::detail
