#pragma once

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// Converts JSONItem to nlohmann::json without recursion, so that nesting depth is bounded by memory
// only.
class TokenItemConverter {
 public:
  using JSONItem = LLM::TokenStreamingParser::JSONItem;

  // The item's JSON encoding.
  static nlohmann::json encoded(const JSONItem& item);

  // The JSON that encoding the item to text and decoding that text gives: every text must be valid
  // UTF-8 (else ParserError::Kind::unableToDecodeData), a non-negative integer reads back as an
  // unsigned one and a non-finite double as null.
  static nlohmann::json decodable(const JSONItem& item);

  // The decodable JSON of each completed object of one run, in the order the objects close. The JSON
  // is kept under a stand-in, an empty object that takes the completed object's place in the structure
  // (so its content is released at once). The JSON of an object that contains stand-ins takes over
  // theirs rather than building it again: decoding every object at every depth costs time in
  // proportion to the text, not to the text times the depth, and only one tree of the text is kept.
  struct Decodable {
    JSONItem standIn;
    const nlohmann::json* json;  // none when a text in the object is not valid UTF-8; valid until the next call
  };
  Decodable decodableObject(const JSONItem& object);

 private:
  struct Built {
    JSONItem standIn;     // keeps the node, and so the address it is found by, alive
    nlohmann::json json;  // discarded when the object cannot be decoded
  };
  using BuiltObjects = std::unordered_map<const JSONItem::Object*, Built>;

  static nlohmann::json convert(const JSONItem& root, bool forDecoding, BuiltObjects* built);

  BuiltObjects built_;
};

}  // namespace velmora::detail
