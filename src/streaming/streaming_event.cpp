/*
 * Decodes the lines of an event stream and converts event payloads to and from JSON. decodeLine
 * strips the data prefix and leaves the rest to decodeEventData, lending it the scanner held by
 * the caller's Decoder. The from_json functions read values through small helpers that put the key
 * in front of nlohmann's message; as nested objects are read by nested calls, the keys add up to a
 * path to the bad value. The to_json functions write the same keys back.
 */
#include "velmora/streaming/streaming_event.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "json/json_int64.hpp"
#include "streaming/event_data_decoder.hpp"
#include "streaming/event_line_scanner.hpp"
#include "support/json_optional.hpp"

namespace velmora::LLM {

namespace {

using StreamingEvent = OpenAI::StreamingResponses::StreamingEvent;
using EventType = StreamingEvent::EventType;
using DeltaPayload = StreamingEvent::OutputText::DeltaPayload;
using Created = StreamingEvent::Created;
using Completed = StreamingEvent::Completed;
using CompletedResponse = Completed::CompletedResponse;
using PartialImagePayload = StreamingEvent::ImageGeneration::PartialImagePayload;
using CompletePayload = StreamingEvent::ImageGeneration::CompletePayload;
using Error = StreamingEvent::Error;
using Failed = StreamingEvent::Failed;
using Incomplete = StreamingEvent::Incomplete;

// nlohmann's message without its "[json.exception.<name>.<id>] " prefix.
std::string bareMessage(const nlohmann::json::exception& error) {
  const std::string text = error.what();
  // nlohmann's create() puts a new prefix on, so the old one has to come off first:
  // "[json.exception.type_error.302] type must be string, but is null" becomes "type must be
  // string, but is null".
  const auto end = text.find("] ");
  return end == std::string::npos ? text : text.substr(end + 2);
}

// The message with the key in front, as a JSON pointer the way nlohmann's diagnostics write it:
// "(/response/usage) type must be object, but is null".
std::string locatedMessage(const char* key, const nlohmann::json::exception& error) {
  const std::string message = bareMessage(error);
  // An inner call has already put its key there. With key "response", "(/id) type must be string"
  // loses its parenthesis and becomes "(/response/id) type must be string".
  if (message.starts_with("(/")) return "(/" + std::string(key) + message.substr(1);
  return "(/" + std::string(key) + ") " + message;
}

// Runs `read` for the value under `key`; an error of nlohmann that comes from inside that value is
// thrown again, of the same type, with the key in its message.
template <typename Read>
auto located(const char* key, Read&& read) {
  try {
    return read();
  } catch (const nlohmann::json::type_error& error) {
    // The id survives, so a caller can still tell errors apart by it; the null context keeps
    // nlohmann from adding a path of its own.
    throw nlohmann::json::type_error::create(error.id, locatedMessage(key, error), nullptr);
  } catch (const nlohmann::json::out_of_range& error) {
    throw nlohmann::json::out_of_range::create(error.id, locatedMessage(key, error), nullptr);
  } catch (const nlohmann::json::other_error& error) {
    throw nlohmann::json::other_error::create(error.id, locatedMessage(key, error), nullptr);
  }
}

// A missing key is nlohmann's out_of_range 403, which names it already.
template <typename T>
T required(const nlohmann::json& json, const char* key) {
  // Looked up outside located(), so that a missing key is not named twice.
  const auto& value = json.at(key);
  // get<T>() fills a fresh T: when a from_json throws half way, the caller's field keeps its old
  // value.
  return located(key, [&] { return value.template get<T>(); });
}

// A whole number that fits (see detail::int64Value), the key named in the error.
std::int64_t requiredInt64(const nlohmann::json& json, const char* key) {
  const auto& value = json.at(key);
  return located(key, [&] { return detail::int64Value(value); });
}

template <typename T>
std::optional<T> optional(const nlohmann::json& json, const char* key) {
  // The lookup runs inside located() here, so a type_error, out_of_range or other_error raised by
  // getOptional gets the key in front.
  return located(key, [&] { return detail::getOptional<T>(json, key); });
}

}  // namespace

// The special members are defined in this file because deleting through a unique_ptr needs
// EventLineScanner to be a complete type.
StreamingEvent::Decoder::Decoder() : scanner_(std::make_unique<detail::EventLineScanner>()) {}
StreamingEvent::Decoder::~Decoder() = default;
// A moved-from decoder has no scanner until decodeLine makes it a new one.
StreamingEvent::Decoder::Decoder(Decoder&&) noexcept = default;
StreamingEvent::Decoder& StreamingEvent::Decoder::operator=(Decoder&&) noexcept = default;

namespace {

// One switch for the whole process, off at the start. It is atomic, so one thread may set it while
// others read it.
std::atomic<bool> flatErrorEvents{false};

}  // namespace

void StreamingEvent::setDecodesFlatErrorEvents(bool decode) noexcept { flatErrorEvents = decode; }

bool StreamingEvent::decodesFlatErrorEvents() noexcept { return flatErrorEvents; }

std::optional<StreamingEvent> StreamingEvent::decodeLine(std::string_view line, Decoder& decoder) {
  constexpr std::string_view prefix = "data: ";
  // Other lines of the stream, such as blank ones and "event: " lines, lack the prefix and give
  // nothing.
  if (!line.starts_with(prefix)) return std::nullopt;
  if (!decoder.scanner_) decoder.scanner_ = std::make_unique<detail::EventLineScanner>();  // moved from
  return detail::decodeEventData(line.substr(prefix.size()), *decoder.scanner_);
}

// JSON.

// A delta carries "item_id" and "delta"; an item added or done its call under "item".
void to_json(nlohmann::json& json, const StreamingEvent::FunctionCallPayload& value) {
  // A braced list of pairs that start with a string becomes a JSON object in nlohmann, not an
  // array of arrays.
  json = {{"type", value.type}, {"output_index", value.outputIndex}};
  if (value.type == EventType::responseFunctionCallArgumentsDelta) {
    json["item_id"] = value.itemID;
    json["delta"] = value.arguments;
  } else {
    // The item's own "type" is a constant on the way out and is not looked at on the way in.
    json["item"] = {{"type", "function_call"}, {"id", value.itemID}, {"call_id", value.callID},
                    {"name", value.name}, {"arguments", value.arguments}};
  }
}
void from_json(const nlohmann::json& json, StreamingEvent::FunctionCallPayload& value) {
  // Read first, since it decides which of the two shapes the rest has.
  value.type = required<EventType>(json, "type");
  value.outputIndex = requiredInt64(json, "output_index");
  if (value.type == EventType::responseFunctionCallArgumentsDelta) {
    value.itemID = required<std::string>(json, "item_id");
    value.arguments = required<std::string>(json, "delta");
    // A delta is read without a call ID or name, so those two fields keep whatever `value` held.
    return;
  }
  // Taken without located(), so an error further in names the inner key alone, as in "(/call_id)
  // type must be string, but is number".
  const auto& item = json.at("item");
  value.itemID = required<std::string>(item, "id");
  value.callID = required<std::string>(item, "call_id");
  value.name = required<std::string>(item, "name");
  value.arguments = required<std::string>(item, "arguments");
}

void to_json(nlohmann::json& json, const StreamingEvent::DataPayload& value) { json = {{"type", value.type}}; }
void from_json(const nlohmann::json& json, StreamingEvent::DataPayload& value) {
  // Other keys of the event are not kept, so writing the value back gives the type alone.
  value.type = required<EventType>(json, "type");
}

void to_json(nlohmann::json& json, const DeltaPayload& value) {
  json = {{"type", value.type}, {"delta", value.delta}};
}
void from_json(const nlohmann::json& json, DeltaPayload& value) {
  value.type = required<EventType>(json, "type");
  value.delta = required<std::string>(json, "delta");
}

void to_json(nlohmann::json& json, const Created& value) {
  json = {{"type", value.type}, {"response", value.response}};
}
void from_json(const nlohmann::json& json, Created& value) {
  value.type = required<EventType>(json, "type");
  value.response = required<Created::Response>(json, "response");
}

void to_json(nlohmann::json& json, const Created::Response& value) { json = {{"id", value.id}}; }
void from_json(const nlohmann::json& json, Created::Response& value) { value.id = required<std::string>(json, "id"); }

void to_json(nlohmann::json& json, const Completed& value) {
  json = {{"type", value.type}, {"response", value.response}};
}
void from_json(const nlohmann::json& json, Completed& value) {
  value.type = required<EventType>(json, "type");
  value.response = required<CompletedResponse>(json, "response");
}

void to_json(nlohmann::json& json, const CompletedResponse& value) {
  json = {{"id", value.id}, {"usage", value.usage}, {"model", value.model}};
  detail::putOptional(json, "cost_token", value.costToken);
  detail::putOptional(json, "output", value.output);
}
void from_json(const nlohmann::json& json, CompletedResponse& value) {
  value.id = required<std::string>(json, "id");
  value.usage = required<OpenAI::Responses::Response::Usage>(json, "usage");
  // A reply without a cost token still reads; EventText decides later how to report that.
  value.costToken = optional<std::string>(json, "cost_token");
  value.output = optional<std::vector<CompletedResponse::OutputItem>>(json, "output");
  value.model = required<std::string>(json, "model");
}

void to_json(nlohmann::json& json, const CompletedResponse::OutputItem& value) {
  // Starts as an empty object, so an item with neither value is written as {} and not as null.
  json = nlohmann::json::object();
  detail::putOptional(json, "quality", value.quality);
  detail::putOptional(json, "size", value.size);
}
void from_json(const nlohmann::json& json, CompletedResponse::OutputItem& value) {
  // Both keys are optional, so an output item that carries neither can be read as well.
  value.quality = optional<std::string>(json, "quality");
  value.size = optional<std::string>(json, "size");
}

void to_json(nlohmann::json& json, const PartialImagePayload& value) {
  json = {{"type", value.type},
          {"partial_image_index", value.partialImageIndex},
          {"partial_image_b64", value.partialImageB64}};
}
void from_json(const nlohmann::json& json, PartialImagePayload& value) {
  value.type = required<EventType>(json, "type");
  value.partialImageIndex = requiredInt64(json, "partial_image_index");
  // Left as base64 text; ImageDataSink decodes it when it handles the event.
  value.partialImageB64 = required<std::string>(json, "partial_image_b64");
}

void to_json(nlohmann::json& json, const CompletePayload& value) {
  json = {{"type", value.type}, {"image_b64", value.imageB64}};
}
void from_json(const nlohmann::json& json, CompletePayload& value) {
  value.type = required<EventType>(json, "type");
  value.imageB64 = required<std::string>(json, "image_b64");
}

void to_json(nlohmann::json& json, const Error& value) { json = {{"type", value.type}, {"error", value.error}}; }
// Reads the nested form, with the details under "error"; the flat-event switch is not consulted
// here.
void from_json(const nlohmann::json& json, Error& value) {
  value.type = required<EventType>(json, "type");
  value.error = required<Error::ErrorDetails>(json, "error");
}

void to_json(nlohmann::json& json, const Error::ErrorDetails& value) {
  json = {{"type", value.type}, {"code", value.code}, {"message", value.message}};
}
void from_json(const nlohmann::json& json, Error::ErrorDetails& value) {
  value.type = required<std::string>(json, "type");
  // Has to be a string: a null raises type_error 302, which leaves the enclosing Error as
  // "(/error/code) type must be string, but is null".
  value.code = required<std::string>(json, "code");
  value.message = required<std::string>(json, "message");
}

void to_json(nlohmann::json& json, const Failed& value) {
  json = {{"type", value.type}, {"response", value.response}};
}
void from_json(const nlohmann::json& json, Failed& value) {
  value.type = required<EventType>(json, "type");
  value.response = required<Failed::FailedResponse>(json, "response");
}

void to_json(nlohmann::json& json, const Failed::FailedResponse& value) { json = {{"error", value.error}}; }
void from_json(const nlohmann::json& json, Failed::FailedResponse& value) {
  value.error = required<Failed::FailedResponse::FailedResponseError>(json, "error");
}

void to_json(nlohmann::json& json, const Failed::FailedResponse::FailedResponseError& value) {
  json = {{"code", value.code}, {"message", value.message}};
}
void from_json(const nlohmann::json& json, Failed::FailedResponse::FailedResponseError& value) {
  // Three nested calls build the path here: a code of the wrong type is reported under
  // "(/response/error/code)".
  value.code = required<std::string>(json, "code");
  value.message = required<std::string>(json, "message");
}

void to_json(nlohmann::json& json, const Incomplete& value) {
  json = {{"type", value.type}, {"response", value.response}};
}
void from_json(const nlohmann::json& json, Incomplete& value) {
  value.type = required<EventType>(json, "type");
  value.response = required<Incomplete::IncompleteResponse>(json, "response");
}

void to_json(nlohmann::json& json, const Incomplete::IncompleteResponse& value) {
  json = {{"incomplete_details", value.incompleteDetails}};
}
void from_json(const nlohmann::json& json, Incomplete::IncompleteResponse& value) {
  value.incompleteDetails = required<Incomplete::IncompleteResponse::IncompleteDetails>(json, "incomplete_details");
}

void to_json(nlohmann::json& json, const Incomplete::IncompleteResponse::IncompleteDetails& value) {
  json = {{"reason", value.reason}};
}
void from_json(const nlohmann::json& json, Incomplete::IncompleteResponse::IncompleteDetails& value) {
  // Kept as free text, so a reason unknown to this code still reads; a missing one throws
  // out_of_range 403.
  value.reason = required<std::string>(json, "reason");
}

}  // namespace velmora::LLM
