#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/rest/responses_function_call.hpp"
#include "velmora/support/error.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora {

// The errors of calling the host's functions. Payload accessors of a case the error is not throw
// std::bad_variant_access.
class FunctionCallError : public std::exception, public Error {
 public:
  using FunctionCall = LLM::OpenAI::Responses::FunctionCall;

  enum class Kind {
    // A call's arguments do not decode into the function's argument type.
    undecodableArguments,
    // A text operation's reply holds function calls and no text: the calls are handed over.
    callsInsteadOfText,
    // The model called a function the host registered no handler for.
    unknownFunction,
    // A conversation with functions had not ended in text after the allowed number of turns.
    tooManyTurns,
  };

  // `key`: the JSON pointer of the offending value, empty when no one key is to blame.
  static FunctionCallError undecodableArguments(std::string functionName, std::string key, std::string detail);
  static FunctionCallError callsInsteadOfText(std::vector<FunctionCall> calls);
  static FunctionCallError unknownFunction(std::string functionName);
  static FunctionCallError tooManyTurns(std::int64_t maxTurns);

  Kind kind() const noexcept { return kind_; }
  // undecodableArguments and unknownFunction.
  const std::string& functionName() const;
  // undecodableArguments.
  const std::string& key() const;
  const std::string& detail() const;
  // callsInsteadOfText.
  const std::vector<FunctionCall>& calls() const;
  // tooManyTurns.
  std::int64_t maxTurns() const;

  const char* what() const noexcept override { return description_.c_str(); }
  std::string_view typeName() const noexcept override { return "FunctionCallError"; }
  std::string_view caseName() const noexcept override;

  friend bool operator==(const FunctionCallError& a, const FunctionCallError& b) noexcept {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  struct Arguments {
    std::string functionName;
    std::string key;
    std::string detail;
    friend bool operator==(const Arguments&, const Arguments&) = default;
  };
  struct Name {
    std::string functionName;
    friend bool operator==(const Name&, const Name&) = default;
  };
  using Payload = std::variant<Arguments, std::vector<FunctionCall>, Name, std::int64_t>;

  FunctionCallError(Kind kind, Payload payload, std::string description);

  Kind kind_;
  Payload payload_;
  std::string description_;
};

constexpr auto rawValueTable(FunctionCallError::Kind) {
  using enum FunctionCallError::Kind;
  return makeRawValueTable<FunctionCallError::Kind>(
      "FunctionCallError::Kind", {{undecodableArguments, "undecodableArguments"},
                                  {callsInsteadOfText, "callsInsteadOfText"},
                                  {unknownFunction, "unknownFunction"},
                                  {tooManyTurns, "tooManyTurns"}});
}

}  // namespace velmora
