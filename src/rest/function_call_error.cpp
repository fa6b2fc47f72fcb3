/*
 * Builds the errors of function calling and gives access to what they carry. Four factories
 * compose the description from their arguments and pass kind, payload and description to one
 * constructor. The accessors read the payload variant by type, so asking for a part that the
 * error's kind does not carry throws std::bad_variant_access.
 */
#include "velmora/rest/function_call_error.hpp"

#include <utility>

namespace velmora {

FunctionCallError::FunctionCallError(Kind kind, Payload payload, std::string description)
    : kind_(kind), payload_(std::move(payload)), description_(std::move(description)) {}

FunctionCallError FunctionCallError::undecodableArguments(std::string functionName, std::string key,
                                                          std::string detail) {
  // The text is composed before the strings are moved into the payload. With name "f", key "/a"
  // and detail "x" it reads "the arguments of f do not decode at /a: x"; an empty key drops the "
  // at " part.
  std::string description = "the arguments of " + functionName + " do not decode";
  if (!key.empty()) description += " at " + key;
  description += ": " + detail;
  return FunctionCallError(Kind::undecodableArguments,
                           Arguments{std::move(functionName), std::move(key), std::move(detail)},
                           std::move(description));
}

FunctionCallError FunctionCallError::callsInsteadOfText(std::vector<FunctionCall> calls) {
  std::string description = "the answer holds no text but calls of";
  // Calls of a and b end the text with "calls of a, b".
  for (std::size_t i = 0; i < calls.size(); ++i) description += (i == 0 ? " " : ", ") + calls[i].name;
  return FunctionCallError(Kind::callsInsteadOfText, std::move(calls), std::move(description));
}

FunctionCallError FunctionCallError::unknownFunction(std::string functionName) {
  std::string description = "the model called " + functionName + ", which has no handler";
  return FunctionCallError(Kind::unknownFunction, Name{std::move(functionName)}, std::move(description));
}

FunctionCallError FunctionCallError::tooManyTurns(std::int64_t maxTurns) {
  return FunctionCallError(Kind::tooManyTurns, maxTurns,
                           "the model still called functions after " + std::to_string(maxTurns) + " turns");
}

// Answers for two payloads, Name and Arguments; the payloads of the other kinds make std::get
// throw.
const std::string& FunctionCallError::functionName() const {
  if (const auto* name = std::get_if<Name>(&payload_)) return name->functionName;
  return std::get<Arguments>(payload_).functionName;
}

const std::string& FunctionCallError::key() const { return std::get<Arguments>(payload_).key; }

const std::string& FunctionCallError::detail() const { return std::get<Arguments>(payload_).detail; }

const std::vector<FunctionCallError::FunctionCall>& FunctionCallError::calls() const {
  return std::get<std::vector<FunctionCall>>(payload_);
}

std::int64_t FunctionCallError::maxTurns() const { return std::get<std::int64_t>(payload_); }

std::string_view FunctionCallError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora
