#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmora/detail/json/decoded_object.hpp"
#include "velmora/detail/json/event_driven_list_scanner.hpp"

namespace velmora::LLM {

// Delivers the items of one named JSON list while the text of the answer is still streaming in:
// hand every text fragment to process(); each time an object of the list is complete it is decoded
// as T and handed to onItemParsed, synchronously and in order. The opening of the list is the
// quoted name, a colon and "[" (whitespace allowed around the colon); from there on every complete
// object in the text counts as an item, also one that lies in a later list. An object that does not
// decode as T is skipped (and logged on velmoraLog()), so it cannot hold back the items after it;
// so is an object nested deeper than detail::EventDrivenListScanner::maxItemNesting levels. A T with a
// tryFromJSON (json/try_from_json.hpp) is decoded by it, and an object it refuses is skipped without
// an exception.
//
// One parser serves one answer. Calls must not overlap; the parser has no lock.
template <typename T>
  requires TryDecodable<T> || requires(const nlohmann::json& json) { json.get<T>(); }
class EventDrivenParser {
 public:
  EventDrivenParser(std::string listName, std::function<void(T)> itemHandler)
      : listName(std::move(listName)), onItemParsed(std::move(itemHandler)), scanner_(this->listName) {}

  EventDrivenParser(const EventDrivenParser&) = delete;
  EventDrivenParser& operator=(const EventDrivenParser&) = delete;

  // Never throws on account of the text; an exception thrown by onItemParsed reaches the caller,
  // and the objects after that item are still delivered by the next call.
  void process(std::string_view fragment) {
    scanner_.append(fragment);
    while (const auto object = scanner_.nextObject()) {
      std::optional<T> item = decode(*object);
      if (item && onItemParsed) onItemParsed(std::move(*item));
    }
  }

  const std::string listName;
  std::function<void(T)> onItemParsed;

 private:
  std::optional<T> decode(std::string_view text) const {
    try {
      auto item = detail::decodedIfMatching<T>(detail::EventDrivenListScanner::parse(text));
      if (!item) scanner_.reportUndecodable("its type's tryFromJSON refused it");
      return item;
    } catch (const std::exception& error) {
      scanner_.reportUndecodable(error.what());
      return std::nullopt;
    }
  }

  detail::EventDrivenListScanner scanner_;
};

}  // namespace velmora::LLM
