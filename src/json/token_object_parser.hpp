#pragma once

#include <functional>
#include <string_view>

#include "json/token_state_parser.hpp"
#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// The decoding stage of the token streaming parser, synchronous: runs the structure stage over the
// events it is given and hands every completed object, at any depth and in the order in which the
// objects close, to its sink, which decodes it into the caller's type (JSONItem::decoded<T>) and
// skips an object that does not decode. Failures of the structure stage are thrown.
class TokenObjectParser {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using JSONItem = LLM::TokenStreamingParser::JSONItem;
  using ObjectSink = std::function<void(const JSONItem&)>;

  explicit TokenObjectParser(ObjectSink onObject) : onObject_(std::move(onObject)) {}

  // `character` is the payload of a `character` event (ignored for the other kinds).
  void consume(JSONEvent::Kind kind, std::string_view character);
  void consume(const JSONEvent& event);

 private:
  TokenStateParser states_;
  ObjectSink onObject_;
};

}  // namespace velmora::detail
