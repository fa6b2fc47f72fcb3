#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora::detail {

// The untyped half of LLM::EventDrivenParser: finds the opening of the named list in streamed text
// ("<name>" : [ , the name taken literally) and then cuts out one balanced object after another.
// The scan state of an unfinished object is carried from call to call, so every byte is looked at
// once; text that can no longer matter is dropped, so the buffer holds little more than the
// unfinished object.
class EventDrivenListScanner {
 public:
  // Objects nested deeper than this (objects and arrays together) are dropped and logged rather than
  // returned: decoding and copying such a value recurses once per level and would overflow the stack.
  static constexpr std::size_t maxItemNesting = 512;

  explicit EventDrivenListScanner(const std::string& listName);
  ~EventDrivenListScanner();
  EventDrivenListScanner(const EventDrivenListScanner&) = delete;
  EventDrivenListScanner& operator=(const EventDrivenListScanner&) = delete;

  // Adds one fragment of text. Until the list opening has been seen, looks for it.
  void append(std::string_view fragment);

  // The text of the next object completed by the text appended so far, from its "{" through its
  // "}", passing over (and logging) objects nested too deeply. The view stays valid until the next
  // call of either function.
  std::optional<std::string_view> nextObject();

  // The JSON of an object that nextObject() returned; nlohmann/json's parse_error when it is no JSON.
  // Parsed here, in the library, so that a host's EventDrivenParser<T> compiles only the decoding.
  static nlohmann::json parse(std::string_view object);

  // Logs that an object of the list was dropped because it does not decode as the item type.
  void reportUndecodable(std::string_view reason) const;

 private:
  struct Opening;
  std::unique_ptr<Opening> opening_;  // the list-opening patterns; none once the list has opened
  std::string listName_;
  std::string buffer_;  // received, not yet consumed (before the opening: only what may still start it)
  bool inItemsList_ = false;

  // Object scan state, indices into buffer_.
  static constexpr std::size_t noObject = static_cast<std::size_t>(-1);
  std::size_t scanPosition_ = 0;      // next byte to look at
  std::size_t objectStart_ = noObject;  // the "{" of the object being scanned
  std::size_t depth_ = 0;     // of braces: the object ends where it comes back to 0
  std::size_t brackets_ = 0;  // open arrays, for the nesting limit only
  bool tooDeep_ = false;
  bool inString_ = false;
  bool escape_ = false;
};

}  // namespace velmora::detail
