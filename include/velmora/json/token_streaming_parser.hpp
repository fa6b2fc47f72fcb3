#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/detail/json/decoded_object.hpp"
#include "velmora/detail/json/token_state_parser.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/error.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora::LLM {

// Turns the text fragments of a streamed JSON answer, cut at arbitrary places, into values of the
// caller's type: one per JSON object, delivered as soon as the object's closing brace has arrived.
//
// Three stages, each strictly incremental (one character or one event at a time, no look-ahead, no
// re-scanning): lexing (fragments to JSONEvent), structure (events to the completed keys and values,
// as State) and decoding (completed objects to the caller's type). The parser is tolerant: characters
// that mean nothing at their place are skipped, and only a few structural contradictions end a run
// with an error (ParserError, StateStackError).
//
// Structure is decided per Unicode scalar, so a quote next to a combining or prepended mark still opens
// or closes its string; the text itself is kept as it is. Characters are extended grapheme clusters,
// found within each fragment and never holding a structural scalar: a cluster that the producer cut
// across two fragments (say "e" and a combining accent) arrives as two characters. A UTF-8 sequence cut
// across fragments is joined again. Escapes decode as JSON has them (an escaped surrogate pair gives its
// one character).
//
// Each stage returns its output stream at once and runs where its input is produced: on the thread
// that yields into the input stream, one element at a time (elements already buffered in the input
// are handled before the call returns). Chained as parseObjects(parseEvents(fragments)) (or
// parseStateTokens), the later stage takes the lexing over and runs on the fragments: the events are
// not handed over one stream element each, and nothing else changes. The output buffers without bound and finishes when the input
// finishes; an error of the input ends the output with that same error; a failure of the stage ends
// the output with the failure and cancels the input. Cancelling or dropping the output cancels the
// input. The state of a run (lexer mode, structure stack) lives for the whole input: several JSON
// documents in a row are one sequence, and what is left open at the end is discarded.
class TokenStreamingParser {
 public:
  class JSONEvent;
  class JSONItem;
  class State;
  class ParserError;
  class StateStackError;

  TokenStreamingParser() = delete;

  // Lexing: the events of the text fragments. Never fails on malformed text; a bad "\u" escape is
  // logged and passed on as its raw characters.
  static AsyncThrowingStream<JSONEvent> parseEvents(AsyncThrowingStream<std::string> in);

  // Structure: the completed keys and values (`key` and `value` states only), nested values before
  // the ones that contain them. Ends with ParserError or StateStackError on a structural contradiction.
  static AsyncThrowingStream<State> parseStateTokens(AsyncThrowingStream<JSONEvent> in);

  // Structure and decoding: one T for every completed object, at any depth, that decodes as T
  // (JSONItem::decoded<T>), in the order the objects close; an object that does not decode is skipped
  // (without an exception when T has a tryFromJSON that refuses it, see json/try_from_json.hpp).
  // So is an object nested deeper than 512 levels of objects and arrays (with an error in the log), and
  // with it every object that holds it. T is anything nlohmann/json decodes. Fails only as
  // parseStateTokens does.
  template <typename T>
  static AsyncThrowingStream<T> parseObjects(AsyncThrowingStream<JSONEvent> in);

 private:
  class StateStack;  // the structure stack of one run (src/json)
  friend class detail::TokenStateParser;

  // Where the structure and decoding stages of parseObjects hand what they make: the decodable JSON
  // of every completed object (valid during the call), then the end (or the structure stage's error).
  struct ObjectOutput {
    std::function<void(const nlohmann::json&)> onObject;
    std::function<void(std::exception_ptr)> onEnd;
  };
  // Runs those stages over `in` (see parseObjects); answers what stops `in`.
  static std::function<void()> runObjects(AsyncThrowingStream<JSONEvent> in, ObjectOutput output);
};

// One lexical event of the lexing stage.
class TokenStreamingParser::JSONEvent {
 public:
  enum class Kind : std::uint8_t {
    character,
    startObject,
    endObject,
    startArray,
    endArray,
    startQuotedString,
    endQuotedString,
    keyValueDelimiter,
    itemDelimeter,
  };

  // A character that is not structural at its place: one extended grapheme cluster (without a
  // structural scalar), as UTF-8.
  static JSONEvent character(std::string character) { return JSONEvent(Kind::character, std::move(character)); }
  static JSONEvent startObject() { return JSONEvent(Kind::startObject); }
  static JSONEvent endObject() { return JSONEvent(Kind::endObject); }
  static JSONEvent startArray() { return JSONEvent(Kind::startArray); }
  static JSONEvent endArray() { return JSONEvent(Kind::endArray); }
  static JSONEvent startQuotedString() { return JSONEvent(Kind::startQuotedString); }
  static JSONEvent endQuotedString() { return JSONEvent(Kind::endQuotedString); }
  static JSONEvent keyValueDelimiter() { return JSONEvent(Kind::keyValueDelimiter); }
  static JSONEvent itemDelimeter() { return JSONEvent(Kind::itemDelimeter); }

  Kind kind() const noexcept { return kind_; }
  // The payload of a `character` event; throws std::bad_variant_access for the other cases.
  const std::string& character() const;

  friend bool operator==(const JSONEvent&, const JSONEvent&) = default;

 private:
  // Only `character` carries text, so the payload is one string (empty for the other cases).
  explicit JSONEvent(Kind kind, std::string character = {}) : kind_(kind), character_(std::move(character)) {}

  Kind kind_;
  std::string character_;
};

// A completed JSON value.
class TokenStreamingParser::JSONItem {
 public:
  class JSONNumber {
   public:
    enum class Kind : std::uint8_t { int_, double_ };

    static JSONNumber int_(std::int64_t value) { return JSONNumber(value); }
    static JSONNumber double_(double value) { return JSONNumber(value); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    // Payload accessors; the one of the other case throws std::bad_variant_access.
    std::int64_t int_() const { return std::get<0>(value_); }
    double double_() const { return std::get<1>(value_); }

    friend bool operator==(const JSONNumber&, const JSONNumber&) = default;

   private:
    explicit JSONNumber(std::variant<std::int64_t, double> value) : value_(value) {}
    std::variant<std::int64_t, double> value_;
  };

  using Array = std::vector<JSONItem>;
  using Object = std::map<std::string, JSONItem>;  // keys carry no order of their own

  enum class Kind : std::uint8_t { array, object, string, number, boolean, null };

  static JSONItem array(Array items);
  static JSONItem object(Object members);
  static JSONItem string(std::string text, bool isKey) {
    return JSONItem(Value(std::in_place_index<2>, Text{std::move(text), isKey}));
  }
  static JSONItem number(JSONNumber number) { return JSONItem(Value(std::in_place_index<3>, number)); }
  static JSONItem boolean(bool value) { return JSONItem(Value(std::in_place_index<4>, value)); }
  static JSONItem null() { return JSONItem(Value(std::in_place_index<5>)); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // Payload accessors; the ones of the other cases throw std::bad_variant_access.
  const Array& array() const { return std::get<0>(value_)->items; }
  const Object& object() const { return std::get<1>(value_)->members; }
  const std::string& string() const { return std::get<2>(value_).text; }
  bool isKey() const { return std::get<2>(value_).isKey; }  // of a `string`
  const JSONNumber& number() const { return std::get<3>(value_); }
  bool boolean() const { return std::get<4>(value_); }

  // The item decoded as T (anything nlohmann/json can decode: from_json of the host's type, a standard
  // container, nlohmann::json itself). Throws ParserError::Kind::unableToDecodeData when a text of the
  // item is not valid UTF-8 or a number is not finite (JSON has no such number); the decoder's own
  // error otherwise.
  template <typename T>
  T decoded() const {
    // nlohmann::json is handed over as built: copying it recurses once per nesting level.
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      return decodableJSON();
    } else {
      return decodableJSON().template get<T>();
    }
  }

  friend bool operator==(const JSONItem& a, const JSONItem& b);

 private:
  struct Text {
    std::string text;
    bool isKey;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // Arrays and objects never change once built and are shared between copies: copying a completed
  // value (the structure stage's output copies every value it emits) costs nothing. The nodes'
  // destructors release a deeply nested item without recursion (see the source).
  struct ArrayNode {
    explicit ArrayNode(Array items) : items(std::move(items)) {}
    ArrayNode(const ArrayNode&) = delete;
    ArrayNode& operator=(const ArrayNode&) = delete;
    ~ArrayNode();
    Array items;
  };
  struct ObjectNode {
    explicit ObjectNode(Object members) : members(std::move(members)) {}
    ObjectNode(const ObjectNode&) = delete;
    ObjectNode& operator=(const ObjectNode&) = delete;
    ~ObjectNode();
    Object members;
  };
  using Value = std::variant<std::shared_ptr<const ArrayNode>, std::shared_ptr<const ObjectNode>, Text, JSONNumber,
                             bool, std::monostate>;

  explicit JSONItem(Value value) : value_(std::move(value)) {}
  // The JSON that decoding this item's encoded text would give (see the source).
  nlohmann::json decodableJSON() const;

  Value value_;
};

// One entry of the structure stack, and the element of the structure stage's output (which only ever
// emits `key` and `value`).
class TokenStreamingParser::State {
 public:
  enum class Kind : std::uint8_t {
    accumulatingString,
    accumulatingNumber,
    accumulatingBool,
    accumulatingNull,
    key,
    value,
    accumulatingObject,
    accumulatingArray,
    awaitingKey,
  };

  // The text is absent until the first character arrives; isKey tells whether the string is a key.
  static State accumulatingString(std::optional<std::string> text, bool isKey) {
    return State(Value(std::in_place_index<0>, String{std::move(text), isKey}));
  }
  static State accumulatingNumber(std::optional<std::string> text) {
    return State(Value(std::in_place_index<1>, std::move(text)));
  }
  static State accumulatingBool(std::optional<std::string> text) {
    return State(Value(std::in_place_index<2>, std::move(text)));
  }
  static State accumulatingNull(std::optional<std::string> text) {
    return State(Value(std::in_place_index<3>, std::move(text)));
  }
  static State key(std::string text) { return State(Value(std::in_place_index<4>, std::move(text))); }
  static State value(JSONItem item) { return State(Value(std::in_place_index<5>, std::move(item))); }
  static State accumulatingObject() { return State(Value(std::in_place_index<6>)); }
  static State accumulatingArray() { return State(Value(std::in_place_index<7>)); }
  static State awaitingKey() { return State(Value(std::in_place_index<8>)); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // Payload accessors; the ones of the other cases throw std::bad_variant_access.
  const std::optional<std::string>& accumulatingString() const { return std::get<0>(value_).text; }
  bool isKey() const { return std::get<0>(value_).isKey; }  // of an `accumulatingString`
  const std::optional<std::string>& accumulatingNumber() const { return std::get<1>(value_); }
  const std::optional<std::string>& accumulatingBool() const { return std::get<2>(value_); }
  const std::optional<std::string>& accumulatingNull() const { return std::get<3>(value_); }
  const std::string& key() const { return std::get<4>(value_); }
  const JSONItem& value() const { return std::get<5>(value_); }

  friend bool operator==(const State&, const State&) = default;

 private:
  friend class TokenStreamingParser::StateStack;
  struct String {
    std::optional<std::string> text;
    bool isKey;
    friend bool operator==(const String&, const String&) = default;
  };
  using Value = std::variant<String, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::string, JSONItem, std::monostate, std::monostate,
                             std::monostate>;

  explicit State(Value value) : value_(std::move(value)) {}

  Value value_;
};

class TokenStreamingParser::ParserError : public std::exception, public Error {
 public:
  enum class Kind : std::uint8_t { unexpectedEvent, unableToDecodeData, logicError, unexpectedCharacter };

  // For the cases without payload.
  explicit ParserError(Kind kind) noexcept : kind_(kind) {}
  static ParserError unexpectedCharacter(std::string character) {
    ParserError error(Kind::unexpectedCharacter);
    error.character_ = std::move(character);
    return error;
  }

  Kind kind() const noexcept { return kind_; }
  // The character of `unexpectedCharacter`; empty for the other cases.
  const std::string& character() const noexcept { return character_; }
  const char* what() const noexcept override;
  std::string_view typeName() const noexcept override { return "ParserError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  friend bool operator==(const ParserError& a, const ParserError& b) noexcept {
    return a.kind_ == b.kind_ && a.character_ == b.character_;
  }

 private:
  Kind kind_;
  std::string character_;
};

constexpr auto rawValueTable(TokenStreamingParser::ParserError::Kind) {
  using enum TokenStreamingParser::ParserError::Kind;
  return makeRawValueTable<TokenStreamingParser::ParserError::Kind>("LLM::TokenStreamingParser::ParserError::Kind",
      {{unexpectedEvent, "unexpectedEvent"}, {unableToDecodeData, "unableToDecodeData"},
       {logicError, "logicError"}, {unexpectedCharacter, "unexpectedCharacter"}});
}

// The error of the structure stack (spelled StateStack::StateStackError inside the library).
class TokenStreamingParser::StateStackError : public std::exception, public Error {
 public:
  enum class Kind : std::uint8_t {
    unexpectedState,
    unexpectedNil,
    emptyStateStack,
    notYetImplemented,
    unableToCoalesce,
  };

  // For the cases without payload.
  explicit StateStackError(Kind kind) noexcept : kind_(kind) {}
  static StateStackError unexpectedState(std::string message) {
    StateStackError error(Kind::unexpectedState);
    error.message_ = std::move(message);
    return error;
  }

  Kind kind() const noexcept { return kind_; }
  // The message of `unexpectedState`; empty for the other cases.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override;
  std::string_view typeName() const noexcept override { return "StateStackError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  friend bool operator==(const StateStackError& a, const StateStackError& b) noexcept {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  Kind kind_;
  std::string message_;
};

constexpr auto rawValueTable(TokenStreamingParser::StateStackError::Kind) {
  using enum TokenStreamingParser::StateStackError::Kind;
  return makeRawValueTable<TokenStreamingParser::StateStackError::Kind>("LLM::TokenStreamingParser::StateStackError::Kind",
      {{unexpectedState, "unexpectedState"}, {unexpectedNil, "unexpectedNil"},
       {emptyStateStack, "emptyStateStack"}, {notYetImplemented, "notYetImplemented"},
       {unableToCoalesce, "unableToCoalesce"}});
}

// JSON encoding: arrays, objects, strings (isKey is not written), integers, floating-point numbers,
// booleans and null, as JSON has them.
void to_json(nlohmann::json& json, const TokenStreamingParser::JSONItem::JSONNumber& number);
void to_json(nlohmann::json& json, const TokenStreamingParser::JSONItem& item);

template <typename T>
AsyncThrowingStream<T> TokenStreamingParser::parseObjects(AsyncThrowingStream<JSONEvent> in) {
  auto made = AsyncThrowingStream<T>::makeStream();
  const auto stop = runObjects(std::move(in), ObjectOutput{[out = made.second](const nlohmann::json& object) {
                                                             if (auto value = detail::decodedObject<T>(object)) {
                                                               out.yield(std::move(*value));
                                                             }
                                                           },
                                                           [out = made.second](std::exception_ptr error) {
                                                             out.finish(std::move(error));
                                                           }});
  made.second.onTermination([stop](StreamTermination) { stop(); });
  return std::move(made.first);
}

}  // namespace velmora::LLM
