#include "json/token_item_converter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmora/support/logging.hpp"
#include "velmora/support/utf8.hpp"

namespace velmora::detail {

namespace {

using JSONItem = LLM::TokenStreamingParser::JSONItem;
using ParserError = LLM::TokenStreamingParser::ParserError;

}  // namespace

// Dereferencing needs no check: without decoding rules and without a map of built objects, nothing
// in convert() clears its valid flag.
nlohmann::json TokenItemConverter::encoded(const JSONItem& item) { return *convert(item, false, nullptr); }

nlohmann::json TokenItemConverter::decodable(const JSONItem& item) {
  auto json = convert(item, true, nullptr);
  if (!json) throw ParserError(ParserError::Kind::unableToDecodeData);
  return std::move(*json);
}

TokenItemConverter::Decodable TokenItemConverter::decodableObject(const JSONItem& object, bool enclosed) {
  std::size_t nesting = 0;
  auto json = convert(object, true, &built_, &nesting);
  if (json && nesting > maxObjectNesting) {
    // Logged once: the objects that hold this one are deeper still and skipped without a word.
    velmoraLog().error("TokenStreamingParser: skipped an object nested deeper than {} levels", maxObjectNesting);
    json.reset();
  }
  if (!enclosed) {
    if (!json) return {JSONItem::null(), nullptr};
    unenclosed_ = std::move(*json);
    return {JSONItem::null(), &unenclosed_};
  }
  const bool valid = json.has_value();
  // A discarded value marks an object that did not decode, for the object that takes it in.
  if (!valid) json.emplace(nlohmann::json::value_t::discarded);
  // The map entry holds a second handle on the same node, so the address used as key stays in use
  // until the entry is erased. The returned pointer into the entry survives a rehash, as
  // unordered_map does not move its elements.
  auto standIn = JSONItem::object({});
  auto& entry = built_.emplace(&standIn.object(), Built{standIn, std::move(*json), nesting}).first->second;
  return {std::move(standIn), valid ? &entry.json : nullptr};
}

std::optional<nlohmann::json> TokenItemConverter::convert(const JSONItem& root, bool forDecoding,
                                                          BuiltObjects* built, std::size_t* nesting) {
  nlohmann::json result;
  bool valid = true;  // once false, the walk goes on only to let go of the objects taken over
  struct Work {
    const JSONItem* item;
    nlohmann::json* target;
    std::size_t depth;  // the levels of objects and arrays down to and including the item
  };
  // Each entry writes only to its own target, so the order in which the list is worked off does
  // not affect the result.
  std::vector<Work> work{{&root, &result, 1}};
  std::size_t deepest = 0;
  const auto checkedText = [forDecoding, &valid](const std::string& text) -> const std::string& {
    if (forDecoding && !isValidUTF8(text)) valid = false;
    return text;
  };
  while (!work.empty()) {
    const auto [item, target, depth] = work.back();
    work.pop_back();
    switch (item->kind()) {
      case JSONItem::Kind::array: {
        deepest = std::max(deepest, depth);
        const auto& items = item->array();
        *target = nlohmann::json::array();
        auto& elements = target->get_ref<nlohmann::json::array_t&>();
        // Sized before any element's address is taken: growing the array later would leave the
        // targets in the work list dangling.
        elements.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) work.push_back({&items[i], &elements[i], depth + 1});
        break;
      }
      case JSONItem::Kind::object: {
        if (built) {
          if (const auto found = built->find(&item->object()); found != built->end()) {
            if (found->second.json.is_discarded()) valid = false;
            deepest = std::max(deepest, depth - 1 + found->second.nesting);
            *target = std::move(found->second.json);
            built->erase(found);
            break;
          }
        }
        deepest = std::max(deepest, depth);
        *target = nlohmann::json::object();
        auto& members = target->get_ref<nlohmann::json::object_t&>();
        for (const auto& [key, value] : item->object()) {
          // Later insertions leave this address valid, because the default object type is a
          // std::map.
          work.push_back({&value, &members[checkedText(key)], depth + 1});
        }
        break;
      }
      case JSONItem::Kind::string:
        *target = checkedText(item->string());
        break;
      case JSONItem::Kind::number: {
        const auto& number = item->number();
        const bool isDouble = number.kind() == JSONItem::JSONNumber::Kind::double_;
        if (forDecoding && isDouble && !std::isfinite(number.double_())) {
          // For decoding, an infinity or NaN makes the whole item invalid, while 5 is stored as
          // unsigned and -5 goes through to_json() below.
          valid = false;
        } else if (forDecoding && !isDouble && number.int_() >= 0) {
          *target = static_cast<std::uint64_t>(number.int_());
        } else {
          to_json(*target, number);
        }
        break;
      }
      case JSONItem::Kind::boolean:
        *target = item->boolean();
        break;
      case JSONItem::Kind::null:
        *target = nullptr;
        break;
    }
  }
  // Written even when no value is returned, since decodableObject() stores it with the discarded
  // entry too.
  if (nesting) *nesting = deepest;
  if (!valid) return std::nullopt;
  return std::optional<nlohmann::json>(std::move(result));  // moved: a copy would recurse per level
}

}  // namespace velmora::detail
