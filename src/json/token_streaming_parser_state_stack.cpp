#include "json/token_streaming_parser_state_stack.hpp"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <locale.h>

namespace velmora::LLM {

namespace {

using State = TokenStreamingParser::State;
using JSONItem = TokenStreamingParser::JSONItem;
using StateStackError = TokenStreamingParser::StateStackError;

// Supplies the state name for the error message of `appendText`.
const char* kindName(State::Kind kind) {
  switch (kind) {
    case State::Kind::accumulatingString: return "accumulatingString";
    case State::Kind::accumulatingNumber: return "accumulatingNumber";
    case State::Kind::accumulatingBool: return "accumulatingBool";
    case State::Kind::accumulatingNull: return "accumulatingNull";
    case State::Kind::key: return "key";
    case State::Kind::value: return "value";
    case State::Kind::accumulatingObject: return "accumulatingObject";
    case State::Kind::accumulatingArray: return "accumulatingArray";
    case State::Kind::awaitingKey: return "awaitingKey";
  }
  return "unknown";
}

bool isContainer(State::Kind kind) {
  return kind == State::Kind::accumulatingObject || kind == State::Kind::accumulatingArray;
}

// The whole text as a 64-bit integer (optional sign), else as a double (C locale, no whitespace).
JSONItem numberItem(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::int64_t integer = 0;
  // The integer counts only if all of the text was read: 12 passes, 1.5 stops at the point, and
  // 9223372036854775808 is out of range, so the last two are tried as doubles.
  if (const auto [last, error] = std::from_chars(begin, end, integer); error == std::errc() && last == end) {
    return JSONItem::number(JSONItem::JSONNumber::int_(integer));
  }
  double value = 0;
  const auto [last, error] = std::from_chars(begin, end, value);
  if (last == end && error == std::errc()) return JSONItem::number(JSONItem::JSONNumber::double_(value));
  // For example, 1e999 becomes infinity and 1e-999 becomes zero.
  if (last == end && error == std::errc::result_out_of_range) {
    // Well-formed but beyond the range of a double: infinity or zero, as strtod gives them (an object
    // holding an infinity does not decode).
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // `strtod_l` reads up to a terminating null, which the std::string behind `begin` provides.
    // The fixed locale keeps the point as decimal sign whatever the process locale is.
    return JSONItem::number(JSONItem::JSONNumber::double_(strtod_l(begin, nullptr, cLocale)));
  }
  // Reached when some text is left over or there are no digits, as with 1-2 or a lone minus sign.
  throw StateStackError::unexpectedState("Unable to convert string to integer or double.");
}

// Only the complete words match: the letters were gathered without checking their order, so tru or
// ture is found out here.
JSONItem boolItem(const std::string& text) {
  if (text == "true") return JSONItem::boolean(true);
  if (text == "false") return JSONItem::boolean(false);
  throw StateStackError::unexpectedState("Unable to convert string to bool.");
}

JSONItem nullItem(const std::string& text) {
  if (text == "null") return JSONItem::null();
  throw StateStackError::unexpectedState("Should have been 'null'");
}

const std::string& presentText(const std::optional<std::string>& text) {
  if (!text) throw StateStackError(StateStackError::Kind::unexpectedNil);
  return *text;
}

}  // namespace

void TokenStreamingParser::StateStack::push(State state) {
  if (isContainer(state.kind())) containers_.push_back(stack_.size());
  if (state.kind() == State::Kind::accumulatingObject) ++openObjects_;
  stack_.push_back(std::move(state));
}

void TokenStreamingParser::StateStack::dropUnenclosedValueBelowTop() {
  const std::size_t size = stack_.size();
  if (openObjects_ > 0 || size < 2 || stack_[size - 1].kind() != State::Kind::value ||
      stack_[size - 2].kind() != State::Kind::value) {
    return;
  }
  stack_[size - 2] = std::move(stack_[size - 1]);
  stack_.pop_back();
}

void TokenStreamingParser::StateStack::appendText(std::string_view text, State::Kind expected) {
  if (stack_.empty()) throw StateStackError(StateStackError::Kind::emptyStateStack);
  auto& top = stack_.back().value_;
  std::optional<std::string>* accumulated = nullptr;
  // Alternatives 0 to 3 hold gathered text, and 0 keeps it beside the `isKey` flag. Finished keys,
  // values and markers fall to the default.
  switch (top.index()) {
    case 0: accumulated = &std::get<0>(top).text; break;
    case 1: accumulated = &std::get<1>(top); break;
    case 2: accumulated = &std::get<2>(top); break;
    case 3: accumulated = &std::get<3>(top); break;
    default: throw StateStackError(StateStackError::Kind::notYetImplemented);
  }
  // Checked before anything is written, so a mismatch leaves the gathered text as it was.
  if (stack_.back().kind() != expected) {
    throw StateStackError::unexpectedState(std::string("Expected incoming state to be .") +
                                           kindName(stack_.back().kind()) + ".");
  }
  if (!*accumulated) accumulated->emplace();
  (*accumulated)->append(text);
}

// The top must be an accumulating string, which `endQuotedString` checks before calling.
void TokenStreamingParser::StateStack::completeString() {
  auto& top = stack_.back().value_;
  auto& string = std::get<0>(top);
  if (string.isKey && !string.text) throw StateStackError(StateStackError::Kind::unexpectedNil);
  // The text is moved out first because either `emplace` below destroys the alternative that
  // `string` refers to.
  std::string text = std::move(string.text).value_or(std::string());
  if (string.isKey) {
    top.emplace<4>(std::move(text));
  } else {
    top.emplace<5>(JSONItem::string(std::move(text), false));
  }
}

std::optional<TokenStreamingParser::State::Kind> TokenStreamingParser::StateStack::nearestContainer() const {
  if (containers_.empty()) return std::nullopt;
  return stack_[containers_.back()].kind();
}

// Answers false for a string or container that is already a `value`, so the caller does not emit
// it a second time at the following comma or bracket. If the conversion throws, the entry is left
// unchanged.
bool TokenStreamingParser::StateStack::coalesceScalar() {
  if (stack_.empty()) return false;
  State& top = stack_.back();
  std::optional<JSONItem> item;
  switch (top.kind()) {
    case State::Kind::accumulatingNumber: item = numberItem(presentText(top.accumulatingNumber())); break;
    case State::Kind::accumulatingBool: item = boolItem(presentText(top.accumulatingBool())); break;
    case State::Kind::accumulatingNull: item = nullItem(presentText(top.accumulatingNull())); break;
    default: return false;
  }
  // The converted item is held apart until now, since this destroys the text it was read from.
  top.value_.emplace<5>(std::move(*item));
  return true;
}

// The top must be a `value`, else `std::get` throws. Its position does not change, so
// `containers_` needs no update.
void TokenStreamingParser::StateStack::replaceTopValue(JSONItem item) {
  std::get<5>(stack_.back().value_) = std::move(item);
}

void TokenStreamingParser::StateStack::closeObject() {
  // Entries are taken from the top down, as popping would: a value waits for the key below it, and of
  // two values under one key the one nearer the bottom (the first in the text) is stored last and wins.
  const auto open = nearestOpen(State::Kind::accumulatingObject);
  // With no object open, the whole stack is taken as the content. An array still open above the
  // object's marker is passed over, and its marker goes with the rest.
  const std::size_t first = open ? *open : 0;
  JSONItem::Object members;
  State* pending = nullptr;
  // The test compares before decrementing, so the entry at `first` is visited and the unsigned
  // index does not wrap when `first` is 0.
  for (std::size_t i = stack_.size(); i-- > first;) {
    State& entry = stack_[i];
    if (entry.kind() == State::Kind::value) {
      pending = &entry;
    } else if (entry.kind() == State::Kind::key && pending) {
      // For {"a":1,"a":2} the pair with 2 is met first and stored, then the pair with 1 overwrites
      // it, so a is 1. A key with no value above it is left out.
      members.insert_or_assign(std::get<4>(std::move(entry.value_)), std::get<5>(std::move(pending->value_)));
      pending = nullptr;
    }
  }
  // `pending` and `entry` point into the stack, so entries are removed only after the loop.
  truncate(first);
  push(State::value(JSONItem::object(std::move(members))));
}

void TokenStreamingParser::StateStack::closeArray() {
  const auto open = nearestOpen(State::Kind::accumulatingArray);
  const std::size_t first = open ? *open : 0;
  JSONItem::Array items;
  std::size_t values = 0;
  // Counts the values first so that the array is allocated once at its final size; each comparison
  // adds 0 or 1.
  for (std::size_t i = first; i < stack_.size(); ++i) values += stack_[i].kind() == State::Kind::value;
  items.reserve(values);
  // Goes from the bottom up to keep the order of the text; the array's marker is not a value and
  // is skipped.
  for (std::size_t i = first; i < stack_.size(); ++i) {
    if (stack_[i].kind() == State::Kind::value) items.push_back(std::get<5>(std::move(stack_[i].value_)));
  }
  truncate(first);
  push(State::value(JSONItem::array(std::move(items))));
}

void TokenStreamingParser::StateStack::truncate(std::size_t first) {
  while (!containers_.empty() && containers_.back() >= first) {
    if (stack_[containers_.back()].kind() == State::Kind::accumulatingObject) --openObjects_;
    containers_.pop_back();
  }
  stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
}

// Walks the open markers from the innermost outwards, so the cost depends on the nesting and not
// on the number of entries.
std::optional<std::size_t> TokenStreamingParser::StateStack::nearestOpen(State::Kind kind) const {
  for (auto it = containers_.rbegin(); it != containers_.rend(); ++it) {
    if (stack_[*it].kind() == kind) return *it;
  }
  return std::nullopt;
}

}  // namespace velmora::LLM
