#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/support/error.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora {

// A transport failure: the request did not get a usable HTTP reply. `detail()` is libcurl's own
// description when libcurl reported the failure. For a reply whose HTTP status the call does not
// accept (badServerResponse), `httpStatus()` holds that status and `detail()` says it, followed by the
// server's own error message when the body carried one: "HTTP status 401: Incorrect API key provided".
class URLError : public std::exception, public Error {
 public:
  enum class Code {
    unknown,
    cancelled,
    badURL,
    unsupportedURL,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    secureConnectionFailed,
    serverCertificateUntrusted,
    cannotDecodeContentData,
    badServerResponse,
    // The reply went past a limit: its body past HTTPLimits::maximumBodyBytes, a streamed line past
    // HTTPLimits::maximumLineBytes, a stream's unread elements past HTTPLimits::maximumBufferedBytes,
    // or its header past libcurl's size limits. The detail says which.
    dataLengthExceedsMaximum,
  };

  explicit URLError(Code code, std::string detail = {});

  // badServerResponse for a reply with the given HTTP status, carrying the server's error message
  // when there is one.
  static URLError rejectedReply(int httpStatus, const std::optional<std::string>& serverMessage);

  Code code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  // The HTTP status of the refused reply; no value when no HTTP reply was read.
  std::optional<int> httpStatus() const noexcept { return httpStatus_; }
  const char* what() const noexcept override { return description_.c_str(); }
  std::string_view typeName() const noexcept override { return "URLError"; }
  // The name of the case: rawValue(code()).
  std::string_view caseName() const noexcept override;

  friend bool operator==(const URLError& a, const URLError& b) noexcept {
    return a.code_ == b.code_ && a.detail_ == b.detail_ && a.httpStatus_ == b.httpStatus_;
  }

 private:
  Code code_;
  std::string detail_;
  std::optional<int> httpStatus_;
  std::string description_;
};

constexpr auto rawValueTable(URLError::Code) {
  using enum URLError::Code;
  return makeRawValueTable<URLError::Code>("URLError::Code",
      {{unknown, "unknown"}, {cancelled, "cancelled"}, {badURL, "badURL"},
       {unsupportedURL, "unsupportedURL"}, {timedOut, "timedOut"}, {cannotFindHost, "cannotFindHost"},
       {cannotConnectToHost, "cannotConnectToHost"}, {networkConnectionLost, "networkConnectionLost"},
       {secureConnectionFailed, "secureConnectionFailed"},
       {serverCertificateUntrusted, "serverCertificateUntrusted"},
       {cannotDecodeContentData, "cannotDecodeContentData"}, {badServerResponse, "badServerResponse"},
       {dataLengthExceedsMaximum, "dataLengthExceedsMaximum"}});
}

}  // namespace velmora
