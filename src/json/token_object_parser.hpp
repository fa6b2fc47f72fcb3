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
// hands the sink the JSON that JSONItem::decoded<T> decodes from, valid during the call; the sink
// decodes it into the caller's type with get<T>() and skips an object that does not decode. An object
// whose text is not valid UTF-8 never reaches the sink. Failures of the structure stage are thrown.
// Outside every object nothing of what completes is kept: a run over a long list of objects (that no
// object encloses) holds what its open object needs, however many came before.
class TokenObjectParser {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using ObjectSink = std::function<void(const nlohmann::json&)>;

  // `character` is the payload of a `character` event (ignored for the other kinds).
  void consume(JSONEvent::Kind kind, std::string_view character, const ObjectSink& onObject);

 private:
  TokenStateParser states_;
  TokenItemConverter converter_;
};

}  // namespace velmora::detail
