#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/token_item_converter.hpp"
#include "json/token_state_parser.hpp"
#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// The decoding stage of the token streaming parser, synchronous: runs the structure stage over the
// events it is given and, for every completed object at any depth (in the order the objects close),
// hands the sink the JSON that JSONItem::decoded<T> decodes from; the sink decodes it into the
// caller's type with get<T>() and skips an object that does not decode. An object whose text is not
// valid UTF-8 never reaches the sink. Failures of the structure stage are thrown.
class TokenObjectParser {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using ObjectSink = std::function<void(const nlohmann::json&)>;

  explicit TokenObjectParser(ObjectSink onObject) : onObject_(std::move(onObject)) {}

  // `character` is the payload of a `character` event (ignored for the other kinds).
  void consume(JSONEvent::Kind kind, std::string_view character);
  void consume(const JSONEvent& event);

 private:
  TokenStateParser states_;
  TokenItemConverter converter_;
  ObjectSink onObject_;
};

}  // namespace velmora::detail
