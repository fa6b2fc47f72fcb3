/*
 * Turns a libcurl failure into the library's URLError. The result code comes from the CURLcode
 * alone, while the detail text is put together from the error buffer, libcurl's generic text and
 * the errno.
 */
#include "transport/curl_error.hpp"

#include <cerrno>
#include <string>

namespace velmora::detail {

namespace {

// Many libcurl codes fold into one; the detail text is what still tells them apart.
URLError::Code codeFor(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return URLError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLError::Code::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return URLError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return URLError::Code::timedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return URLError::Code::networkConnectionLost;
    // Kept apart from the TLS failures below, so that a caller can tell a rejected peer
    // certificate from a failed handshake.
    case CURLE_PEER_FAILED_VERIFICATION:
      return URLError::Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return URLError::Code::secureConnectionFailed;
    case CURLE_BAD_CONTENT_ENCODING:
      return URLError::Code::cannotDecodeContentData;
    case CURLE_WEIRD_SERVER_REPLY:
      return URLError::Code::badServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
      return URLError::Code::cancelled;
    // CURLE_OK lands here too, so call this for failures only.
    default:
      return URLError::Code::unknown;
  }
}

}  // namespace

URLError urlErrorFor(CURLcode code, const char* errorBuffer, int osError) {
  // Constructing a std::string from a null pointer is undefined, hence the test.
  std::string detail = errorBuffer != nullptr ? errorBuffer : "";
  if (detail.empty()) detail = curl_easy_strerror(code);
  // Changes the text and not the code: CURLE_COULDNT_CONNECT with EMFILE stays
  // cannotConnectToHost, and the earlier detail is kept after the colon.
  if (osError == EMFILE || osError == ENFILE) {
    detail = std::string(osError == EMFILE ? "the process" : "the system") +
             " has run out of file descriptors (each call in flight holds one; see ulimit -n): " + detail;
  }
  return URLError(codeFor(code), std::move(detail));
}

}  // namespace velmora::detail
