#include "json/token_object_parser.hpp"

namespace velmora::detail {

namespace {

using State = LLM::TokenStreamingParser::State;
using JSONItem = LLM::TokenStreamingParser::JSONItem;

}  // namespace

void TokenObjectParser::consume(JSONEvent::Kind kind, std::string_view character, const ObjectSink& onObject) {
  states_.consume(kind, character, [this, &onObject](const State& state) {
    if (state.kind() != State::Kind::value || state.value().kind() != JSONItem::Kind::object) return;
    auto [standIn, json] = converter_.decodableObject(state.value(), states_.insideObject());
    states_.replaceEmittedValue(std::move(standIn));  // `state` is gone from here on
    // Still valid after the replacement, since the JSON belongs to the converter.
    if (json) onObject(*json);
  });
  states_.forgetUnenclosedValues();
}

}  // namespace velmora::detail
