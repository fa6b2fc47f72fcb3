#include "streaming/event_line_scanner.hpp"

#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include <simdjson.h>

#include "streaming/text_delta_reader.hpp"
#include "support/json_document.hpp"

namespace velmora::detail {

namespace {

std::optional<std::string_view> stringValue(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) return std::nullopt;
  return text;
}

std::optional<std::int64_t> int64Value(simdjson::dom::element value) {
  std::int64_t number = 0;
  if (!value.is_int64() || value.get_int64().get(number)) return std::nullopt;
  return number;
}

// What of an event's object a record reads: members copied whole, or objects (or lists of them) of
// which only some members are read. Constant tables: nothing here is destroyed at exit while a stream
// may still decode.
struct Shape {
  std::string_view key;
  std::span<const Shape> members;  // none: copied whole
  bool list = false;               // a list of objects of `members`
};

nlohmann::json pruned(simdjson::dom::element value, std::span<const Shape> members);

nlohmann::json prunedMember(simdjson::dom::element value, const Shape& shape) {
  if (shape.members.empty()) return toJSON(value);
  if (!shape.list) return pruned(value, shape.members);
  if (value.type() != simdjson::dom::element_type::ARRAY) return toJSON(value);
  auto array = nlohmann::json::array();
  for (const auto item : simdjson::dom::array(value)) array.push_back(pruned(item, shape.members));
  return array;
}

// Anything but an object is copied whole, so that the record fails on it as on the whole line.
nlohmann::json pruned(simdjson::dom::element value, std::span<const Shape> members) {
  if (value.type() != simdjson::dom::element_type::OBJECT) return toJSON(value);
  auto object = nlohmann::json::object();
  for (const auto field : simdjson::dom::object(value)) {
    for (const auto& shape : members) {
      if (field.key == shape.key) object[std::string(field.key)] = prunedMember(field.value, shape);
    }
  }
  return object;
}

// The members that each record decoded with nlohmann/json reads (see its from_json).
constexpr Shape kOutputItem[] = {{"quality", {}}, {"size", {}}};
constexpr Shape kCompletedResponse[] = {
    {"id", {}}, {"usage", {}}, {"cost_token", {}}, {"output", kOutputItem, true}, {"model", {}}};
constexpr Shape kCompleted[] = {{"type", {}}, {"response", kCompletedResponse}};
constexpr Shape kErrorDetails[] = {{"type", {}}, {"code", {}}, {"message", {}}};
// "code" and "message" at the top: the flat form (StreamingEvent::setDecodesFlatErrorEvents).
constexpr Shape kError[] = {{"type", {}}, {"error", kErrorDetails}, {"code", {}}, {"message", {}}};
constexpr Shape kFailedResponseError[] = {{"code", {}}, {"message", {}}};
constexpr Shape kFailedResponse[] = {{"error", kFailedResponseError}};
constexpr Shape kFailed[] = {{"type", {}}, {"response", kFailedResponse}};
constexpr Shape kIncompleteDetails[] = {{"reason", {}}};
constexpr Shape kIncompleteResponse[] = {{"incomplete_details", kIncompleteDetails}};
constexpr Shape kIncomplete[] = {{"type", {}}, {"response", kIncompleteResponse}};
constexpr Shape kArgumentsDelta[] = {{"type", {}}, {"output_index", {}}, {"item_id", {}}, {"delta", {}}};
constexpr Shape kFunctionCallItem[] = {{"type", {}}, {"id", {}}, {"call_id", {}}, {"name", {}}, {"arguments", {}}};
constexpr Shape kOutputItemEvent[] = {{"type", {}}, {"output_index", {}}, {"item", kFunctionCallItem}};

std::optional<std::span<const Shape>> recordShape(EventLineScanner::EventType type) {
  using EventType = EventLineScanner::EventType;
  switch (type) {
    case EventType::responseCompleted: return kCompleted;
    case EventType::error: return kError;
    case EventType::failed: return kFailed;
    case EventType::incomplete: return kIncomplete;
    case EventType::responseFunctionCallArgumentsDelta: return kArgumentsDelta;
    case EventType::responseOutputItemAdded:
    case EventType::responseOutputItemDone: return kOutputItemEvent;
    default: return std::nullopt;
  }
}

// simdjson picks its kernel on first use and keeps it in statics of its own. Picked while the
// library is loaded, they are destroyed after every stream has stopped.
[[maybe_unused]] const bool kKernelPicked = !simdjson::get_active_implementation()->name().empty();

}  // namespace

static_assert(EventLineScanner::kPadding == simdjson::SIMDJSON_PADDING);

struct EventLineScanner::State {
  simdjson::dom::parser parser;
  std::string padded;     // the line, then simdjson's padding
  std::string unescaped;  // the text of a delta with escapes
};

EventLineScanner::EventLineScanner() : state_(std::make_unique<State>()) {}
EventLineScanner::~EventLineScanner() = default;

std::optional<EventLineScanner::ScannedLine> EventLineScanner::scan(std::string_view text) {
  if (!prepare(text.size())) return std::nullopt;
  if (auto delta = textDelta(text)) return delta;
  auto& padded = state_->padded;
  if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING) padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(padded.data(), text.data(), text.size());
  return scanPadded(padded.data(), text.size());
}

std::optional<EventLineScanner::ScannedLine> EventLineScanner::scanInPlace(std::string& text) {
  if (!prepare(text.size())) return std::nullopt;
  if (auto delta = textDelta(text)) return delta;
  const std::size_t size = text.size();
  text.resize(size + simdjson::SIMDJSON_PADDING);
  std::optional<ScannedLine> line;
  try {
    line = scanPadded(text.data(), size);
  } catch (...) {
    text.resize(size);
    throw;
  }
  text.resize(size);
  return line;
}

bool EventLineScanner::prepare(std::size_t size) {
  if (size > kRetainedBytes) {
    shortLinesSinceLong_ = 0;
  } else if ((state_->parser.capacity() > kRetainedBytes ||
              state_->padded.size() > kRetainedBytes + simdjson::SIMDJSON_PADDING) &&
             ++shortLinesSinceLong_ >= kShortLinesBeforeRelease) {
    state_ = std::make_unique<State>();
  }
  // Grown in powers of two, so that lines that grow a little at a time do not reallocate each time.
  // Memory that cannot be had fails the stream: the line is not passed over as if it were not JSON.
  auto& parser = state_->parser;
  if (parser.capacity() < size) {
    const auto error = parser.allocate(std::bit_ceil(size));
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error) return false;  // past simdjson's largest document
  }
  return true;
}

std::optional<EventLineScanner::ScannedLine> EventLineScanner::textDelta(std::string_view text) {
  const auto delta = readTextDelta(text, state_->unescaped);
  if (!delta) return std::nullopt;
  ScannedLine line;
  line.type = EventType::responseOutputTextDelta;
  line.delta = delta;
  return line;
}

std::optional<EventLineScanner::ScannedLine> EventLineScanner::scanPadded(const char* data, std::size_t size) {
  simdjson::dom::element root;
  if (const auto error = state_->parser.parse(data, size, false).get(root)) {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    return std::nullopt;
  }
  simdjson::dom::object object;
  if (root.get_object().get(object)) return std::nullopt;

  ScannedLine line;
  std::optional<std::string_view> typeText;
  for (const auto field : object) {
    if (field.key == "type") {
      typeText = stringValue(field.value);
    } else if (field.key == "delta") {
      line.delta = stringValue(field.value);
    } else if (field.key == "partial_image_index") {
      line.partialImageIndex = int64Value(field.value);
    } else if (field.key == "partial_image_b64") {
      line.partialImageB64 = stringValue(field.value);
    }
  }
  if (typeText) line.type = fromRawValue<EventType>(*typeText);
  if (line.type) {
    if (const auto shape = recordShape(*line.type)) line.record = pruned(root, *shape);
  }
  return line;
}

}  // namespace velmora::detail
