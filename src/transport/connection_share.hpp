#pragma once

#include <curl/curl.h>

#include <memory>

namespace velmora::detail {

// What calls trusting the same certificate authorities share while the host lets them
// (resumesTLSSessions, on by default): the TLS sessions that servers offer for resumption, and the
// addresses their names resolved to. `trust` is what useTrustStore returned for the call (none for
// plain HTTP and for libcurl's own verification options, whose sessions libcurl itself keeps apart by
// those options): a session negotiated under one store of authorities is never resumed under another,
// and libcurl resumes one only for the same host, port and verification settings, so verification is
// as strict as on a full handshake. Sets `easy` up to use the share and returns what must outlive it.
std::shared_ptr<const void> useConnectionShare(CURL* easy, const std::shared_ptr<const void>& trust);

}  // namespace velmora::detail
