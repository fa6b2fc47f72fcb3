#pragma once

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::cli {

// A command line that parsed but cannot be carried out as given (exit status 2, like a parse error).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the tool was doing when an error came: thrown with std::throw_with_nested around that error,
// so the report names both ("schema file s.json: SchemaError.codingError: ...").
class FailureContext : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply that does not decode is the server's doing, not the user's: said so, with the decoder's
// own message. The requests themselves always encode: their texts are checked UTF-8 beforehand.
template <typename Call>
auto readingReply(Call&& call) {
  try {
    return call();
  } catch (const nlohmann::json::exception&) {
    std::throw_with_nested(FailureContext("the server's reply could not be read"));
  }
}

// Writes "velmora: <kind>: <message>" to `err` for a failed operation: the kind names the library's
// error type and case ("OpenAIError.rateLimitExceeded", "URLError.cannotConnectToHost",
// "AuthorizationError.unableToGetAPIKey", ...), the message is its what(), followed by
// " (request id <id>)" for an error made from a reply that had one. A hint line follows where one helps.
void reportFailure(std::ostream& err, const std::exception_ptr& error);

}  // namespace velmora::cli
