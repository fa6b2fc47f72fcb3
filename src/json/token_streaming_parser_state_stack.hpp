#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/json/token_streaming_parser.hpp"

namespace velmora::LLM {

// The structure stack of one run of the structure stage; the top is the last entry.
class TokenStreamingParser::StateStack {
 public:
  using StateStackError = TokenStreamingParser::StateStackError;

  bool empty() const noexcept { return stack_.empty(); }
  const State& top() const { return stack_.back(); }
  State::Kind topKind() const { return stack_.back().kind(); }

  void push(State state);

  // Appends `text` to the accumulating state on top, which must be of the kind `expected`. Fails with
  // emptyStateStack, notYetImplemented (the top accumulates nothing) or unexpectedState.
  void appendText(std::string_view text, State::Kind expected);

  // Replaces the accumulating string on top by a `key` (unexpectedNil when it has no text) or by a
  // string `value` (absent text gives the empty string).
  void completeString();

  // Whether an object is open: only then may a value on the stack end up in an object.
  bool insideObject() const noexcept { return openObjects_ > 0; }

  // Outside every object, drops the value below a value on top: no object can take either in, and
  // an array or a stray "}" that collects them makes nothing of their number or content.
  void dropUnenclosedValueBelowTop();

  // The kind of the nearest open object or array (accumulatingObject or accumulatingArray), if any.
  std::optional<State::Kind> nearestContainer() const;
  // How many objects and arrays are open, and whether the outermost of them is an object.
  std::size_t openContainers() const noexcept { return containers_.size(); }
  bool outermostIsObject() const {
    return !containers_.empty() && stack_[containers_.front()].kind() == State::Kind::accumulatingObject;
  }

  // If the top is an accumulating number, boolean or null, replaces it by its value and answers true.
  bool coalesceScalar();

  // Replaces the `value` on top.
  void replaceTopValue(JSONItem item);

  // Replace the entries of the innermost open object (or array) by its value, which ends on top.
  void closeObject();
  void closeArray();

 private:
  // Pops every entry from `first` on and forgets the open containers among them.
  void truncate(std::size_t first);
  // The position of the nearest open container of the kind, or none.
  std::optional<std::size_t> nearestOpen(State::Kind kind) const;

  std::vector<State> stack_;
  // Positions of the open object and array markers, bottom to top: the nearest one is found at once,
  // however many keys and values an object or array has collected so far.
  std::vector<std::size_t> containers_;
  std::size_t openObjects_ = 0;  // of containers_
};

}  // namespace velmora::LLM
