/*
 * Runs the token parser's stages on text fragments and turns the outcome into short strings that
 * tests can compare. The lexer pushes its events into a sink: lexFragments collects them, while
 * structureOf passes them straight to the state parser and renders each state as it appears. Both
 * call finish after the last fragment, so input that ends too early is noticed.
 */
#include "testing/token_parser_run.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_state_parser.hpp"

namespace velmora::testing {

using ParserError = LLM::TokenStreamingParser::ParserError;
using StateStackError = LLM::TokenStreamingParser::StateStackError;

std::string render(const std::vector<TokenEvent>& events) {
  std::string out;
  for (const auto& event : events) {
    // Events are parted by single spaces: an array holding the character 1 gives "[ '1' ]".
    if (!out.empty()) out += ' ';
    switch (event.kind()) {
      case TokenEvent::Kind::character: out += "'" + event.character() + "'"; break;
      case TokenEvent::Kind::startObject: out += '{'; break;
      case TokenEvent::Kind::endObject: out += '}'; break;
      case TokenEvent::Kind::startArray: out += '['; break;
      case TokenEvent::Kind::endArray: out += ']'; break;
      case TokenEvent::Kind::startQuotedString: out += "«"; break;
      case TokenEvent::Kind::endQuotedString: out += "»"; break;
      case TokenEvent::Kind::keyValueDelimiter: out += ':'; break;
      case TokenEvent::Kind::itemDelimeter: out += ','; break;
    }
  }
  return out;
}

std::string render(const TokenState& state) {
  switch (state.kind()) {
    case TokenState::Kind::key: return "key:" + state.key();
    case TokenState::Kind::value:
      // With the replace handler a string of invalid UTF-8 is dumped with replacement characters;
      // the default handler would throw.
      return "value:" + nlohmann::json(state.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    default: return "unexpected state kind " + std::to_string(static_cast<int>(state.kind()));
  }
}

// Call it only inside a catch block: the bare throw ends the program when no exception is being
// handled. An exception of a type not caught below passes on to the caller.
std::string renderCurrentException() {
  try {
    throw;
  } catch (const ParserError& error) {
    // Indexed by the enum's numeric value, so the names must stay in the order in which the kinds
    // are declared; the same holds for the second table.
    const char* names[] = {"unexpectedEvent", "unableToDecodeData", "logicError", "unexpectedCharacter"};
    return std::string("ParserError.") + names[static_cast<int>(error.kind())];
  } catch (const StateStackError& error) {
    const char* names[] = {"unexpectedState", "unexpectedNil", "emptyStateStack", "notYetImplemented",
                           "unableToCoalesce"};
    std::string out = std::string("StateStackError.") + names[static_cast<int>(error.kind())];
    if (!error.message().empty()) out += ": " + error.message();
    return out;
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
}

// An error of the lexer leaves this function and the events so far are lost, unlike in
// structureOf.
std::vector<TokenEvent> lexFragments(const std::vector<std::string>& fragments) {
  detail::TokenEventParser lexer;
  std::vector<TokenEvent> events;
  const auto sink = [&](TokenEvent::Kind kind, std::string_view character) {
    events.push_back(detail::TokenEventParser::event(kind, character));
  };
  for (const auto& fragment : fragments) lexer.consume(fragment, sink);
  lexer.finish(sink);
  return events;
}

StructureRun structureOf(const std::vector<std::string>& fragments, bool stringRuns) {
  StructureRun run;
  detail::TokenEventParser lexer(stringRuns ? detail::TokenEventParser::Delivery::stringRuns
                                            : detail::TokenEventParser::Delivery::characters);
  detail::TokenStateParser parser;
  const auto sink = [&](TokenEvent::Kind kind, std::string_view character) {
    parser.consume(kind, character, [&](const TokenState& state) { run.states.push_back(render(state)); });
  };
  try {
    for (const auto& fragment : fragments) lexer.consume(fragment, sink);
    lexer.finish(sink);
  } catch (...) {
    // The states rendered before the error stay in the run, so a test sees how far the parser
    // came. An error from finish is caught as well.
    run.error = renderCurrentException();
  }
  return run;
}

}  // namespace velmora::testing
