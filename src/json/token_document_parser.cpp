/*
 * Chains two stages inside feed(): lexer events go to the state stack, and each state the stack
 * completes goes to completed(), which picks out the list elements for the sink. Once closed_ or
 * failed_ is set, later pieces are not read.
 */
#include "json/token_document_parser.hpp"

#include <exception>
#include <optional>

namespace velmora::detail {

namespace {

using Kind = LLM::TokenStreamingParser::JSONEvent::Kind;
using State = LLM::TokenStreamingParser::State;
using ParserError = LLM::TokenStreamingParser::ParserError;
using StateStackError = LLM::TokenStreamingParser::StateStackError;

}  // namespace

bool TokenDocumentParser::feed(std::string_view piece, const ListItemSink& onListItem) {
  if (closed_ || failed_) return closed_;
  try {
    lexer_.consume(piece, [&](Kind kind, std::string_view character) {
      // The rest of the piece may still produce events after the closing; they are dropped here.
      if (closed_) return;
      opened_ = opened_ || kind == Kind::startObject || kind == Kind::startArray;
      states_.consume(kind, character, [&](const State& state) { completed(state, onListItem); });
      closed_ = opened_ && (kind == Kind::endObject || kind == Kind::endArray) && states_.openContainers() == 0;
    });
  } catch (const ParserError&) {
    failed_ = true;
  } catch (const StateStackError&) {
    failed_ = true;
  }
  return closed_;
}

void TokenDocumentParser::completed(const State& state, const ListItemSink& onListItem) {
  // In {"a":[1],"c":{"d":2}} both 1 and 2 complete at depth 2; the nearest container tells them
  // apart.
  const std::size_t depth = states_.openContainers();
  if (state.kind() == State::Kind::key) {
    // Keys of nested objects are ignored, so key_ still names the list while its elements are
    // read.
    if (depth == 1 && states_.outermostIsObject()) key_ = state.key();
    return;
  }
  // An element of a list one level inside the outermost object.
  if (depth != 2 || !states_.outermostIsObject() || states_.nearestContainer() != State::Kind::accumulatingArray) return;
  std::optional<nlohmann::json> item;
  try {
    item = state.value().decoded<nlohmann::json>();
  } catch (const ParserError&) {
    return;  // a text that is no UTF-8: no JSON to hand over
  }
  onListItem(key_, *item);
}

}  // namespace velmora::detail
