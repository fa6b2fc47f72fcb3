/*
 * Interprets each event against the entries of the state stack, which is all that is kept between
 * calls. Outside strings a number, boolean or null gathers one character at a time, and its text
 * is converted only when a comma or closing bracket coalesces it. Quotes open and complete string
 * entries, a colon merely checks that a key precedes it, and a comma asks which container it
 * continues.
 */
#include "json/token_state_parser.hpp"

namespace velmora::detail {

namespace {

using State = LLM::TokenStreamingParser::State;
using StateStackError = LLM::TokenStreamingParser::StateStackError;
using ParserError = LLM::TokenStreamingParser::ParserError;

}  // namespace

void TokenStateParser::character(std::string_view character) {
  // Outside a string only single ASCII characters mean something; everything else is skipped.
  if (character.size() != 1) return;
  const char c = character.front();
  const bool empty = stack_.empty();
  // An empty stack has no top kind, so `value` fills in here and the branches below test `empty`
  // as well.
  const State::Kind top = empty ? State::Kind::value : stack_.topKind();
  // In {"a":1 the top is already `key` when the 1 arrives, so the number is accepted; in {1 the
  // object marker is still on top and the number is refused.
  const bool awaitingKey = !empty && (top == State::Kind::accumulatingObject || top == State::Kind::awaitingKey);
  const auto pushUnlessAwaitingKey = [&](State state, const char* message) {
    if (awaitingKey) throw StateStackError::unexpectedState(message);
    stack_.push(std::move(state));
  };
  const char* const numberMessage = "Didn't expect a number while awaiting a key";
  switch (c) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': case '-':
      if (!empty && top == State::Kind::accumulatingNumber) {
        stack_.appendText(character, State::Kind::accumulatingNumber);
      } else {
        pushUnlessAwaitingKey(State::accumulatingNumber(std::string(character)), numberMessage);
      }
      return;
    // These can only continue a number that has begun; elsewhere they are skipped.
    case 'E': case '.': case '+':
      if (!empty && top == State::Kind::accumulatingNumber) {
        stack_.appendText(character, State::Kind::accumulatingNumber);
      }
      return;
    case 't': case 'f':
      if (!empty && top == State::Kind::accumulatingBool) {
        stack_.appendText(character, State::Kind::accumulatingBool);
      } else {
        pushUnlessAwaitingKey(State::accumulatingBool(std::string(character)),
                              "Didn't expect a bool while awaiting a key");
      }
      return;
    case 'n':
      pushUnlessAwaitingKey(State::accumulatingNull(std::string(character)),
                            "Didn't expect a null while awaiting a key");
      return;
    case 'e':
    case 'a': case 'l': case 's': case 'r': case 'u':
      if (empty) return;
      // A lower-case e is both an exponent mark and a letter of true and false, so the entry on
      // top decides where it goes.
      if (c == 'e' && top == State::Kind::accumulatingNumber) {
        stack_.appendText(character, State::Kind::accumulatingNumber);
      } else if (top == State::Kind::accumulatingNull || top == State::Kind::accumulatingBool) {
        stack_.appendText(character, top);
      }
      return;
    default:
      return;  // spaces, tabs, line breaks, other letters and signs
  }
}

void TokenStateParser::startQuotedString() {
  const bool key = !stack_.empty() && (stack_.topKind() == State::Kind::accumulatingObject ||
                                       stack_.topKind() == State::Kind::awaitingKey);
  stack_.push(State::accumulatingString(std::nullopt, key));
}

// The reference is to the top entry and holds only until the stack next changes.
const TokenStateParser::State& TokenStateParser::endQuotedString() {
  if (stack_.empty() || stack_.topKind() != State::Kind::accumulatingString) {
    throw ParserError(ParserError::Kind::unexpectedEvent);
  }
  stack_.completeString();
  return stack_.top();
}

void TokenStateParser::keyValueDelimiter() const {
  if (stack_.empty() || stack_.topKind() != State::Kind::key) throw ParserError(ParserError::Kind::unexpectedEvent);
}

// Looks at the nearest open container rather than the top: in {"a":1, the top is still the number
// when the comma is handled, and the object is found beneath it.
bool TokenStateParser::itemDelimiterContinuesObject() const {
  const auto container = stack_.nearestContainer();
  if (!container) throw ParserError(ParserError::Kind::unexpectedEvent);
  return *container == State::Kind::accumulatingObject;
}

}  // namespace velmora::detail
