#pragma once

#include <string_view>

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

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() = default;
};

}  // namespace velmora
