#pragma once

#include <exception>
#include <string>

namespace velmora {

// A transport failure: the request did not get a usable HTTP reply. `detail()` is libcurl's own
// description when libcurl reported the failure (empty for badServerResponse, which the library raises
// itself for a reply whose status is not the expected one).
class URLError : public std::exception {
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
  };

  explicit URLError(Code code, std::string detail = {});

  Code code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const URLError& a, const URLError& b) noexcept {
    return a.code_ == b.code_ && a.detail_ == b.detail_;
  }

 private:
  Code code_;
  std::string detail_;
  std::string description_;
};

}  // namespace velmora
