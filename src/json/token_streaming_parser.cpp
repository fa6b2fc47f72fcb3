#include "velmora/json/token_streaming_parser.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "json/token_event_stage.hpp"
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

namespace {

using Kind = TokenStreamingParser::JSONEvent::Kind;

// The structure stage over the events, its states yielded.
class StateRun final : public detail::TokenEventStage::Consumer {
 public:
  explicit StateRun(AsyncThrowingStream<TokenStreamingParser::State>::Continuation out) : out_(std::move(out)) {}
  void consume(Kind kind, std::string_view character) override {
    parser_.consume(kind, character, [this](const TokenStreamingParser::State& state) { out_.yield(state); });
  }
  void end(std::exception_ptr error) noexcept override { out_.finish(std::move(error)); }

 private:
  detail::TokenStateParser parser_;
  AsyncThrowingStream<TokenStreamingParser::State>::Continuation out_;
};

// The structure and decoding stages over the events.
class ObjectRun final : public detail::TokenEventStage::Consumer {
 public:
  ObjectRun(detail::TokenObjectParser::ObjectSink onObject, std::function<void(std::exception_ptr)> onEnd)
      : onObject_(std::move(onObject)), onEnd_(std::move(onEnd)) {}
  void consume(Kind kind, std::string_view character) override { parser_.consume(kind, character, onObject_); }
  void end(std::exception_ptr error) noexcept override { onEnd_(std::move(error)); }

 private:
  detail::TokenObjectParser parser_;
  detail::TokenObjectParser::ObjectSink onObject_;
  std::function<void(std::exception_ptr)> onEnd_;
};

}  // namespace

AsyncThrowingStream<TokenStreamingParser::JSONEvent> TokenStreamingParser::parseEvents(
    AsyncThrowingStream<std::string> in) {
  return detail::TokenEventStage::lex(std::move(in));
}

AsyncThrowingStream<TokenStreamingParser::State> TokenStreamingParser::parseStateTokens(
    AsyncThrowingStream<JSONEvent> in) {
  auto made = AsyncThrowingStream<State>::makeStream();
  const auto stop = detail::TokenEventStage::run(std::move(in), std::make_shared<StateRun>(made.second));
  made.second.onTermination([stop](StreamTermination) { stop(); });
  return std::move(made.first);
}

std::function<void()> TokenStreamingParser::runObjects(AsyncThrowingStream<JSONEvent> in, ObjectOutput output) {
  return detail::TokenEventStage::run(std::move(in), std::make_shared<ObjectRun>(std::move(output.onObject), std::move(output.onEnd)));
}

std::string_view TokenStreamingParser::ParserError::caseName() const noexcept { return rawValue(kind_); }

std::string_view TokenStreamingParser::StateStackError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora::LLM
