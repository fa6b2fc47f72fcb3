/*
 * Checks how the library's exceptions look to code that catches them by a base class instead of by
 * their own type. A table pairs a function that throws with the names its error should report. The
 * loop runs each function twice: the first catch, by the standard base, records the message, and
 * the second, by the library's base, compares names and message against the record.
 */
#include "velmora/support/error.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/velmora.hpp"

namespace velmora {
namespace {

using LLM::Authorization;
using LLM::OpenAI;
using LLM::Schema;
using LLM::TokenStreamingParser;

// One table row. The throw is wrapped in a function so that the test can repeat it and choose the
// handler each time.
struct Case {
  std::function<void()> raise;
  const char* typeName;
  const char* caseName;
};

// One error of each type the library throws, caught both as velmora::Error and as std::exception: the
// two must be the same object with the same message, and the names must be the type's and the case's.
TEST(Error, EveryLibraryErrorNamesItsTypeAndCaseAndIsAStandardException) {
  // The case name can differ from the factory's: rejectedReply(503, std::nullopt) is expected to
  // report badServerResponse.
  const std::vector<Case> cases{
      {[] { throw OpenAIError::rateLimitExceeded(); }, "OpenAIError", "rateLimitExceeded"},
      {[] { throw OpenAIError::error("c", "m"); }, "OpenAIError", "error"},
      {[] { throw URLError(URLError::Code::cannotConnectToHost, "refused"); }, "URLError", "cannotConnectToHost"},
      {[] { throw URLError::rejectedReply(503, std::nullopt); }, "URLError", "badServerResponse"},
      {[] { throw Authorization::AuthorizationError(Authorization::AuthorizationError::Kind::unableToGetAPIKey); },
       "AuthorizationError", "unableToGetAPIKey"},
      {[] { throw OpenAI::Generations::GenerationsError(OpenAI::Generations::GenerationsError::Kind::invalidModel); },
       "GenerationsError", "invalidModel"},
      {[] { throw Schema::SchemaError(Schema::SchemaError::Kind::codingError); }, "SchemaError", "codingError"},
      {[] { throw LLM::GeminiError::notImplemented(); }, "GeminiError", "notImplemented"},
      {[] { throw TokenStreamingParser::ParserError::unexpectedCharacter("x"); }, "ParserError",
       "unexpectedCharacter"},
      {[] { throw TokenStreamingParser::StateStackError::unexpectedState("m"); }, "StateStackError",
       "unexpectedState"},
      {[] { throw InvalidHeaderError(InvalidHeaderError::Kind::invalidValue, "X-Name"); }, "InvalidHeaderError",
       "invalidValue"},
      {[] { throw LLM::GeminiError::notImplemented(); }, "GeminiError", "notImplemented"},
      {[] { throw FunctionCallError::undecodableArguments("f", "/a", "m"); }, "FunctionCallError",
       "undecodableArguments"},
      {[] { throw FunctionCallError::tooManyTurns(3); }, "FunctionCallError", "tooManyTurns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typeName) + "." + c.caseName);
    std::string standardMessage;
    try {
      // Anything not derived from std::exception passes this handler by and fails the test.
      c.raise();
    } catch (const std::exception& e) {
      standardMessage = e.what();
    }
    try {
      // This second throw makes a new object, so the check below is on equal messages, not on one
      // address.
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const Error& e) {
      EXPECT_EQ(e.typeName(), c.typeName);
      EXPECT_EQ(e.caseName(), c.caseName);
      // standardMessage is a std::string, so this compares characters, not pointers.
      EXPECT_EQ(e.what(), standardMessage);
      EXPECT_FALSE(standardMessage.empty());
    }
  }
}

// A header error is also the standard exception of a broken precondition.
TEST(Error, AnInvalidHeaderIsAnInvalidArgument) {
  // EXPECT_THROW also accepts a type derived from the one named, which is what is being tested
  // here.
  EXPECT_THROW(throw InvalidHeaderError(InvalidHeaderError::Kind::invalidName, ""), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
