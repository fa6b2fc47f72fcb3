#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/fragments.hpp"
#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::testing {

using TokenEvent = LLM::TokenStreamingParser::JSONEvent;
using TokenItem = LLM::TokenStreamingParser::JSONItem;
using TokenState = LLM::TokenStreamingParser::State;

// Compact forms for tables: events as `{ } [ ] : , « »` and 'c' for a character; states as key:k or
// value:<JSON text> (integers without, doubles with a decimal point); errors as
// "ParserError.<case>" or "StateStackError.<case>[: message]".
std::string render(const std::vector<TokenEvent>& events);
std::string render(const TokenState& state);
std::string renderCurrentException();

// Runs the lexing stage over the fragments (and its end of input).
std::vector<TokenEvent> lexFragments(const std::vector<std::string>& fragments);

// Runs lexing and structure over the fragments: the states emitted, then the error if one ended the run.
// `stringRuns`: the lexer hands the structure stage the characters of a string in runs.
struct StructureRun {
  std::vector<std::string> states;
  std::string error;
  friend bool operator==(const StructureRun&, const StructureRun&) = default;
};
StructureRun structureOf(const std::vector<std::string>& fragments, bool stringRuns = false);

}  // namespace velmora::testing
