/*
 * Builds the text and fields of a transport error. A fixed phrase for the code comes first and the
 * caller's detail, if there is one, follows after a colon; a refused HTTP reply goes through the
 * same constructor and then also records its status.
 */
#include "velmora/support/url_error.hpp"

namespace velmora {

namespace {

const char* summary(URLError::Code code) {
  switch (code) {
    case URLError::Code::unknown: return "unknown transport error";
    case URLError::Code::cancelled: return "cancelled";
    case URLError::Code::badURL: return "bad URL";
    case URLError::Code::unsupportedURL: return "unsupported URL";
    case URLError::Code::timedOut: return "timed out";
    case URLError::Code::cannotFindHost: return "cannot find host";
    case URLError::Code::cannotConnectToHost: return "cannot connect to host";
    case URLError::Code::networkConnectionLost: return "network connection lost";
    case URLError::Code::secureConnectionFailed: return "secure connection failed";
    case URLError::Code::serverCertificateUntrusted: return "server certificate untrusted";
    case URLError::Code::cannotDecodeContentData: return "cannot decode content data";
    case URLError::Code::badServerResponse: return "bad server response";
    case URLError::Code::dataLengthExceedsMaximum: return "data length exceeds maximum";
  }
  // Reached only by a value that matches no case above; without a default label, compilers can
  // warn when a new enumerator is not handled.
  return "transport error";
}

}  // namespace

// description_ reads the member detail_, since the parameter has been moved from; detail_ must
// therefore be declared before description_.
URLError::URLError(Code code, std::string detail)
    : code_(code),
      detail_(std::move(detail)),
      description_(detail_.empty() ? summary(code) : std::string(summary(code)) + ": " + detail_) {}

URLError URLError::rejectedReply(int httpStatus, const std::optional<std::string>& serverMessage) {
  std::string detail = "HTTP status " + std::to_string(httpStatus);
  // Status 404 with message "gone" reads "bad server response: HTTP status 404: gone"; a missing
  // or empty message leaves no trailing colon.
  if (serverMessage && !serverMessage->empty()) detail += ": " + *serverMessage;
  URLError error(Code::badServerResponse, std::move(detail));
  error.httpStatus_ = httpStatus;
  return error;
}

std::string_view URLError::caseName() const noexcept { return rawValue(code_); }

}  // namespace velmora
