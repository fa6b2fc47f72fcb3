#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// What the library's own errors share besides std::exception, which each of them also derives from:
// the name of the error's type and of its case, so that a host can catch them in one clause and still
// say which one it got.
//
//   catch (const velmora::Error& e) { std::cerr << e.typeName() << '.' << e.caseName() << ": " << e.what(); }
//
// The case names are the raw values of the errors' kinds (rawValue(OpenAIError::Kind::error) is
// "error"); allCases<Kind>() lists them.
class Error {
 public:
  // "OpenAIError", "URLError", "AuthorizationError", ...
  virtual std::string_view typeName() const noexcept = 0;
  // The name of the error's case: "rateLimitExceeded".
  virtual std::string_view caseName() const noexcept = 0;
  // The error's message, the same as its std::exception::what().
  virtual const char* what() const noexcept = 0;

  // The `x-request-id` header of the server's reply that the error was made from, which is what
  // OpenAI's support asks for to find a call. The library sets it on every error it makes from a reply
  // (a refused status, a server error object, a refusal in the answer, the end of a stream after its
  // head arrived); no value for any other error or a reply without the header. It takes no part in an
  // error's equality: the same refusal from two replies is the same error.
  const std::optional<std::string>& requestID() const noexcept { return requestID_; }
  void setRequestID(std::optional<std::string> requestID) { requestID_ = std::move(requestID); }

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() = default;

 private:
  std::optional<std::string> requestID_;
};

}  // namespace velmora
