#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// Converts JSONItem to nlohmann::json without recursion, so that nesting depth is bounded by memory
// only.
class TokenItemConverter {
 public:
  using JSONItem = LLM::TokenStreamingParser::JSONItem;

  // The deepest nesting of objects and arrays that the decoding stage decodes (an empty object has
  // one level); deeper objects are skipped, which keeps a host's recursive decoding and copying of the
  // result within its stack.
  static constexpr std::size_t maxObjectNesting = 512;

  // The item's JSON encoding.
  static nlohmann::json encoded(const JSONItem& item);

  // The JSON that encoding the item to text and decoding that text gives: every text must be valid
  // UTF-8 and every number finite (else ParserError::Kind::unableToDecodeData), and a non-negative
  // integer reads back as an unsigned one.
  static nlohmann::json decodable(const JSONItem& item);

  // The decodable JSON of each completed object of one run, in the order the objects close. The JSON
  // of an object that an enclosing one may still take in (`enclosed`) is kept under a stand-in, an
  // empty object that takes the completed object's place in the structure (so its content is released
  // at once); the JSON of an object that contains stand-ins takes over theirs rather than building it
  // again: decoding every object at every depth costs time in proportion to the text, not to the text
  // times the depth, and only one tree of the text is kept. Of an object that no object encloses
  // nothing is kept: its stand-in is null. An object that does not decode is found so without an
  // exception, and so is every object that holds it.
  struct Decodable {
    JSONItem standIn;
    // None when the object does not decode (a text not UTF-8, a number not finite, nesting deeper than
    // maxObjectNesting; the first object found too deep is logged); valid until the next call.
    const nlohmann::json* json;
  };
  Decodable decodableObject(const JSONItem& object, bool enclosed);

 private:
  struct Built {
    JSONItem standIn;     // keeps the node, and so the address it is found by, alive
    nlohmann::json json;  // discarded when the object cannot be decoded
    std::size_t nesting;
  };
  using BuiltObjects = std::unordered_map<const JSONItem::Object*, Built>;

  // `nesting`, if given, receives the item's levels of objects and arrays. For decoding, no value when
  // a text is not UTF-8, a number not finite or an object taken over did not decode; the objects
  // taken over are let go of either way.
  static std::optional<nlohmann::json> convert(const JSONItem& root, bool forDecoding, BuiltObjects* built,
                                               std::size_t* nesting = nullptr);

  BuiltObjects built_;
  nlohmann::json unenclosed_;  // the JSON of the last object that no object encloses
};

}  // namespace velmora::detail
