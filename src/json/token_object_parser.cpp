#include "json/token_object_parser.hpp"

namespace velmora::detail {

namespace {

using State = LLM::TokenStreamingParser::State;

}  // namespace

void TokenObjectParser::consume(JSONEvent::Kind kind, std::string_view character) {
  states_.consume(kind, character, [this](const State& state) {
    if (state.kind() == State::Kind::value && state.value().kind() == JSONItem::Kind::object) {
      onObject_(state.value());
    }
  });
}

void TokenObjectParser::consume(const JSONEvent& event) {
  consume(event.kind(), TokenStateParser::characterOf(event));
}

}  // namespace velmora::detail
