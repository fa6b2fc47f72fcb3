/*
 * Wraps the synchronous parsing stages as streams and implements the JSON items and errors they
 * exchange. Text fragments pass through a lexer to become events, and events pass through the
 * structure stage to become states or through the object parser to reach a sink. Each stream or
 * run owns its own parser, whose state lasts from one element to the next. Nested arrays and
 * objects live in shared nodes, whose destructors cooperate through thread-local state to limit
 * recursion.
 */
#include "velmora/json/token_streaming_parser.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "json/token_event_parser.hpp"
#include "json/token_item_converter.hpp"
#include "json/token_object_parser.hpp"
#include "json/token_state_parser.hpp"

namespace velmora::LLM {

using JSONItem = TokenStreamingParser::JSONItem;

namespace {

// Releasing the last owner of a nested array or object destroys the nesting recursively, one set of
// stack frames per level. Below a fixed depth that is what happens; deeper nodes hand their contents
// to the outermost release on the thread, which destroys them one after the other once its own
// content is gone. (Plain thread-locals, so that a release during thread or process exit finds nothing
// destroyed.)
constexpr int recursiveReleaseDepth = 64;
using PendingContent = std::variant<JSONItem::Array, JSONItem::Object>;
// Counts the release calls in progress on this thread; it is back at 0 once the outermost one
// returns.
thread_local int releaseDepth = 0;
// Points at the outermost call's local vector while that call runs, and is null otherwise.
thread_local std::vector<PendingContent>* pendingReleases = nullptr;

// With 100 nested arrays, the calls for levels 1 to 64 recurse; the call for level 65 sees a depth
// of 64 and queues its content. The outermost call then destroys that content at depth 1, which
// leaves room for levels 66 to 100.
template <typename Content>
void release(Content& content) noexcept {
  if (releaseDepth >= recursiveReleaseDepth) {
    pendingReleases->emplace_back(std::move(content));
    return;
  }
  const bool outermost = releaseDepth == 0;
  // Inner calls have a vector of their own that stays empty, so the loop below does work only in
  // the outermost call.
  std::vector<PendingContent> pending;
  if (outermost) pendingReleases = &pending;
  ++releaseDepth;
  { const Content released = std::move(content); }
  while (!pending.empty()) {
    // Moved out and popped before it is destroyed, because its destruction at the end of the loop
    // body may append to `pending`.
    const PendingContent next = std::move(pending.back());
    pending.pop_back();
  }
  --releaseDepth;
  if (outermost) pendingReleases = nullptr;
}

}  // namespace

// Only a `character` event has a payload; asking another kind is an error rather than an empty
// text.
const std::string& TokenStreamingParser::JSONEvent::character() const {
  if (kind_ != Kind::character) throw std::bad_variant_access();
  return character_;
}

JSONItem JSONItem::array(Array items) {
  return JSONItem(Value(std::in_place_index<0>, std::make_shared<const ArrayNode>(std::move(items))));
}

JSONItem JSONItem::object(Object members) {
  return JSONItem(Value(std::in_place_index<1>, std::make_shared<const ObjectNode>(std::move(members))));
}

// The children are moved out by `release` before the member's own destructor runs, so the nesting
// is taken down under the depth count.
JSONItem::ArrayNode::~ArrayNode() { release(items); }
JSONItem::ObjectNode::~ObjectNode() { release(members); }

nlohmann::json JSONItem::decodableJSON() const { return detail::TokenItemConverter::decodable(*this); }

// For arrays and objects, comparing `value_` compares node addresses, a quick answer when both
// items share a node. Different nodes are compared by content, which comes back to this operator
// for nested items.
bool operator==(const JSONItem& a, const JSONItem& b) {
  if (a.value_.index() != b.value_.index()) return false;
  switch (a.kind()) {
    case JSONItem::Kind::array: return a.value_ == b.value_ || a.array() == b.array();
    case JSONItem::Kind::object: return a.value_ == b.value_ || a.object() == b.object();
    default: return a.value_ == b.value_;
  }
}

const char* TokenStreamingParser::ParserError::what() const noexcept {
  switch (kind_) {
    case Kind::unexpectedEvent: return "unexpected JSON event";
    case Kind::unableToDecodeData: return "unable to decode data";
    case Kind::logicError: return "logic error";
    case Kind::unexpectedCharacter: return "unexpected character";
  }
  return "parser error";
}

const char* TokenStreamingParser::StateStackError::what() const noexcept {
  switch (kind_) {
    // The text belongs to the error, so the pointer is valid only as long as the error object is.
    case Kind::unexpectedState: return message_.c_str();
    case Kind::unexpectedNil: return "unexpected nil";
    case Kind::emptyStateStack: return "empty state stack";
    case Kind::notYetImplemented: return "not yet implemented";
    case Kind::unableToCoalesce: return "unable to coalesce";
  }
  return "state stack error";
}

// Keeps the two kinds apart so that an integer 1 is written as 1 and not as 1.0.
void to_json(nlohmann::json& json, const JSONItem::JSONNumber& number) {
  if (number.kind() == JSONItem::JSONNumber::Kind::int_) {
    json = number.int_();
  } else {
    json = number.double_();
  }
}

void to_json(nlohmann::json& json, const JSONItem& item) { json = detail::TokenItemConverter::encoded(item); }

AsyncThrowingStream<TokenStreamingParser::JSONEvent> TokenStreamingParser::parseEvents(
    AsyncThrowingStream<std::string> in) {
  using Continuation = AsyncThrowingStream<JSONEvent>::Continuation;
  // The lexer is shared with the end hook, which hands on a UTF-8 sequence the last fragment left open.
  const auto lexer = std::make_shared<detail::TokenEventParser>();
  // The inner callable holds `out` by reference, so it is made anew in each hook call and used
  // only within it.
  const auto emitTo = [](const Continuation& out) {
    return [&out](JSONEvent::Kind kind, std::string_view character) {
      out.yield(detail::TokenEventParser::event(kind, character));
    };
  };
  return transform<JSONEvent>(
      std::move(in),
      [lexer, emitTo](std::string fragment, const Continuation& out) { lexer->consume(fragment, emitTo(out)); },
      [lexer, emitTo](const Continuation& out) { lexer->finish(emitTo(out)); });
}

AsyncThrowingStream<TokenStreamingParser::State> TokenStreamingParser::parseStateTokens(
    AsyncThrowingStream<JSONEvent> in) {
  using Continuation = AsyncThrowingStream<State>::Continuation;
  // The parser is moved into the callback, which is mutable because every event changes the stack.
  // No end hook is given: a scalar becomes a value only at a comma or closing bracket, so a bare
  // 42 emits no state.
  return transform<State>(std::move(in),
                          [parser = detail::TokenStateParser()](JSONEvent event, const Continuation& out) mutable {
                            parser.consume(event, [&out](const State& state) { out.yield(state); });
                          });
}

TokenStreamingParser::ObjectRun TokenStreamingParser::makeObjectRun() {
  // Copies of the returned run share one parser and so advance the same structure; a separate text
  // needs a run of its own.
  return [parser = std::make_shared<detail::TokenObjectParser>()](const JSONEvent& event,
                                                                  const detail::TokenObjectParser::ObjectSink& onObject) {
    parser->consume(event, onObject);
  };
}

std::string_view TokenStreamingParser::ParserError::caseName() const noexcept { return rawValue(kind_); }

std::string_view TokenStreamingParser::StateStackError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora::LLM
