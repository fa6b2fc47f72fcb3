#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/token_streaming_parser_state_stack.hpp"
#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::detail {

// The structure stage of the token streaming parser, synchronous: takes one JSONEvent at a time and
// hands every state it completes (a `key` or a `value`, nested values before the ones that contain
// them) to a sink, as `const State&` valid during the call. A failure is thrown (ParserError or
// StateStackError) and ends the run: the parser is not fed again after it.
class TokenStateParser {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using State = LLM::TokenStreamingParser::State;

  // `character` is the payload of a `character` event (ignored for the other kinds).
  template <typename Sink>
  void consume(JSONEvent::Kind kind, std::string_view character, Sink&& emit);

  template <typename Sink>
  void consume(const JSONEvent& event, Sink&& emit) {
    consume(event.kind(), characterOf(event), emit);
  }

  // Only while a `value` is being emitted: replaces it on the stack, so that the container that
  // receives it later receives `item` instead.
  void replaceEmittedValue(LLM::TokenStreamingParser::JSONItem item) { stack_.replaceTopValue(std::move(item)); }

  // Whether a value completed now may still end up in an object (one is open).
  bool insideObject() const noexcept { return stack_.insideObject(); }

  // For a consumer that only needs the objects (the decoding stage): lets go of values that no object
  // can take in any more; what the run emits from here on does not change.
  void forgetUnenclosedValues() { stack_.dropUnenclosedValueBelowTop(); }

  // Where the structure stands: the open objects and arrays, the kind of the innermost one, and whether
  // the outermost one is an object.
  std::size_t openContainers() const noexcept { return stack_.openContainers(); }
  std::optional<State::Kind> nearestContainer() const { return stack_.nearestContainer(); }
  bool outermostIsObject() const { return stack_.outermostIsObject(); }

  // The payload of a `character` event; empty for the other kinds.
  static std::string_view characterOf(const JSONEvent& event) {
    return event.kind() == JSONEvent::Kind::character ? std::string_view(event.character()) : std::string_view();
  }

 private:
  void character(std::string_view character);
  void startQuotedString();
  const State& endQuotedString();
  void keyValueDelimiter() const;
  // Whether a "," continues an object (else an array); fails when neither is open.
  bool itemDelimiterContinuesObject() const;

  LLM::TokenStreamingParser::StateStack stack_;
};

template <typename Sink>
void TokenStateParser::consume(JSONEvent::Kind kind, std::string_view character, Sink&& emit) {
  using Kind = JSONEvent::Kind;
  switch (kind) {
    case Kind::character:
      if (!stack_.empty() && stack_.topKind() == State::Kind::accumulatingString) {
        stack_.appendText(character, State::Kind::accumulatingString);
      } else {
        this->character(character);
      }
      return;
    case Kind::startObject: stack_.push(State::accumulatingObject()); return;
    case Kind::startArray: stack_.push(State::accumulatingArray()); return;
    case Kind::startQuotedString: startQuotedString(); return;
    case Kind::endQuotedString: emit(endQuotedString()); return;
    case Kind::keyValueDelimiter: keyValueDelimiter(); return;
    case Kind::itemDelimeter: {
      const bool object = itemDelimiterContinuesObject();
      if (stack_.coalesceScalar()) emit(stack_.top());
      if (object) stack_.push(State::awaitingKey());
      return;
    }
    case Kind::endObject:
      if (stack_.coalesceScalar()) emit(stack_.top());
      stack_.closeObject();
      emit(stack_.top());
      return;
    case Kind::endArray:
      if (stack_.coalesceScalar()) emit(stack_.top());
      stack_.closeArray();
      emit(stack_.top());
      return;
  }
}

}  // namespace velmora::detail
