#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_state_parser.hpp"

namespace velmora::detail {

// Follows one JSON document given piece by piece (a function call's arguments) through the lexing and
// structure stages of the token streaming parser: tells when its outermost object or array has closed,
// and hands over every element of a list that is the value of a key of the outermost object the
// moment that element has completed. What comes after the closing is not looked at. A structural
// contradiction ends the following for good: nothing more is handed over and the document never
// counts as closed.
class TokenDocumentParser {
 public:
  // A list's key, and one of its elements as the JSON it decodes to (valid during the call).
  using ListItemSink = std::function<void(const std::string& key, const nlohmann::json& item)>;

  // Reads `piece`, handing `onListItem` the list elements it completes; answers whether the document
  // has closed (with this piece or before). An exception of `onListItem` reaches the caller.
  bool feed(std::string_view piece, const ListItemSink& onListItem);

 private:
  using State = LLM::TokenStreamingParser::State;

  void completed(const State& state, const ListItemSink& onListItem);

  TokenEventParser lexer_{TokenEventParser::Delivery::stringRuns};
  TokenStateParser states_;
  std::string key_;  // the outermost object's key whose value is being read
  bool opened_ = false;  // an object or array has begun (a stray closing brace closes nothing)
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace velmora::detail
