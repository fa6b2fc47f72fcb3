/*
 * Decodes a Responses reply and answers questions about it. The text accessors walk the output
 * items and their content entries: one joins the completed texts, another takes the first message
 * text, and answerText builds on that one to report function calls that came in place of a text.
 * processReply passes on the cost token and rejects a refusal. The JSON functions at the end
 * mirror the nesting of the reply, from the response down to the token details.
 */
#include "velmora/rest/responses_response.hpp"

#include "json/json_int64.hpp"
#include "support/json_optional.hpp"
#include "velmora/rest/function_call_error.hpp"
#include "velmora/support/logging.hpp"
#include "velmora/support/utf8.hpp"

namespace velmora::LLM {

namespace {

using Response = OpenAI::Responses::Response;
using Output = Response::Output;
using Content = Output::Content;
using Usage = Response::Usage;

}  // namespace

// Joins the texts in output order with no separator: "ab" and "cd" give "abcd". An item with a
// status other than completed, or with none, is skipped, and with no text at all the result is
// empty.
std::string Response::allCompletedTextOutput() const {
  std::string result;
  for (const auto& item : output) {
    if (item.status != Status::completed || !item.content) continue;
    for (const auto& entry : *item.content) {
      if (entry.type == Content::ContentType::outputText && entry.text) result += *entry.text;
    }
  }
  return result;
}

nlohmann::json Response::outputJSON() const {
  const std::string text = allCompletedTextOutput();
  // Checked before parsing, so bytes that are not UTF-8 are reported as an OpenAIError. Text that
  // is valid UTF-8 but not JSON, an empty one included, makes parse throw its own error instead.
  if (!isValidUTF8(text)) throw OpenAIError::unableToDecodeData();
  // Returned as parsed, never copied: copying a value recurses once per nesting level, and the
  // server's answer may nest deep enough to overflow the stack (parsing and destroying do not recurse).
  return nlohmann::json::parse(text);
}

namespace {

// The text firstMessageText answers, in `response`'s own output.
const std::optional<std::string>* firstMessageTextIn(const Response& response) {
  // Unlike allCompletedTextOutput, this does not look at the status, so the text of an unfinished
  // message counts. An entry with an empty string also counts as found. The pointer leads into the
  // response and lasts no longer than its output.
  for (const auto& item : response.output) {
    if (!item.isMessage() || !item.content) continue;
    for (const auto& entry : *item.content) {
      if (entry.type == Content::ContentType::outputText && entry.text) return &entry.text;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> Response::firstMessageText() const& {
  // Copies the text, since the response stays in use.
  if (const auto* text = firstMessageTextIn(*this)) return *text;
  return std::nullopt;
}

// For a response about to be discarded: the text is moved out, which spares a copy but leaves the
// entry with a moved-from string. The result should be taken once.
std::optional<std::string> Response::firstMessageText() && {
  // The entry is this response's own, which is not const here.
  if (const auto* text = firstMessageTextIn(*this)) return std::move(*const_cast<std::optional<std::string>*>(text));
  return std::nullopt;
}

// Returns copies in output order; a reply without calls gives an empty vector.
std::vector<OpenAI::Responses::FunctionCall> Response::functionCalls() const {
  std::vector<FunctionCall> calls;
  for (const auto& item : output) {
    if (item.functionCall) calls.push_back(*item.functionCall);
  }
  return calls;
}

namespace {

// answerText's refusal of a reply that holds function calls and no text.
void throwCallsInsteadOfMissingText(const Response& response, const std::optional<std::string>& text) {
  // A text wins over calls: if both are present, the calls are not reported here.
  if (text) return;
  // With neither text nor calls this returns normally, and answerText gives no value.
  if (auto calls = response.functionCalls(); !calls.empty()) throw FunctionCallError::callsInsteadOfText(std::move(calls));
}

}  // namespace

// Has three outcomes: the first message text, a thrown FunctionCallError holding the calls, or no
// value when the reply has neither.
std::optional<std::string> Response::answerText() const& {
  auto text = firstMessageText();
  throwCallsInsteadOfMissingText(*this, text);
  return text;
}

std::optional<std::string> Response::answerText() && {
  // Without a text nothing was moved out: the calls are still there.
  auto text = std::move(*this).firstMessageText();
  throwCallsInsteadOfMissingText(*this, text);
  return text;
}

// The cost token is submitted before the refusal check, so the provider receives it even when this
// then throws unsafeContent. A missing token is a debug message if none was expected, and a logged
// assertion failure if one was.
void Response::processReply(Authorization::AuthorizationProvider& provider, bool costTokenExpected) const {
  if (costToken) {
    provider.submit(*costToken);
  } else if (!costTokenExpected) {
    velmoraLog().debug("Warning! No cost token received in response.");
  } else {
    // Named after the transport step that runs this, which is what the message has always said.
    logAssertionFailure("Warning! No cost token received in response.", {},
                        "process(data:response:request:authorizationProvider:)", __FILE__, __LINE__);
  }
  // The check concerns the first content entry of the first output item; when there is none, the
  // reply passes.
  if (output.empty() || !output.front().content || output.front().content->empty()) return;
  if (output.front().content->front().type == Content::ContentType::refusal) throw OpenAIError::unsafeContent();
}

// JSON.

void from_json(const nlohmann::json& json, Response& response) {
  // Fields read with at() are required, "usage" among them, and a missing one throws. The fields
  // are filled in turn, so after a throw the response may be partly set.
  response.id = json.at("id").get<std::string>();
  response.status = json.at("status").get<Response::Status>();
  response.model = json.at("model").get<std::string>();
  response.output = json.at("output").get<std::vector<Output>>();
  detail::getOptional(json, "error", response.error);
  detail::getOptional(json, "incomplete_details", response.incompleteDetails);
  response.usage = json.at("usage").get<Usage>();
  detail::getOptional(json, "cost_token", response.costToken);
}

void to_json(nlohmann::json& json, const Output& output) {
  json = {{"id", output.id}};
  detail::putOptional(json, "status", output.status);
  detail::putOptional(json, "content", output.content);
  detail::putOptional(json, "type", output.type);
  // The call's keys are merged into the item's own object, not nested under it. update()
  // overwrites, so "type" ends up as "function_call" whatever was put before.
  if (output.functionCall) json.update(nlohmann::json(*output.functionCall));
}

void from_json(const nlohmann::json& json, Output& output) {
  output.id = json.at("id").get<std::string>();
  detail::getOptional(json, "status", output.status);
  detail::getOptional(json, "content", output.content);
  detail::getOptional(json, "type", output.type);
  // Depends on the type having been read just above. The call is decoded from the same object as
  // the item, so an item of this type must also have "call_id", "name" and "arguments".
  if (output.type == "function_call") output.functionCall = json.get<OpenAI::Responses::FunctionCall>();
}

void to_json(nlohmann::json& json, const Content& content) {
  json = {{"type", content.type}};
  detail::putOptional(json, "text", content.text);
  detail::putOptional(json, "annotations", content.annotations);
  detail::putOptional(json, "refusal", content.refusal);
}

void from_json(const nlohmann::json& json, Content& content) {
  // The type is the required key; text, annotations and refusal are optional because an entry need
  // not carry all of them.
  content.type = json.at("type").get<Content::ContentType>();
  detail::getOptional(json, "text", content.text);
  detail::getOptional(json, "annotations", content.annotations);
  detail::getOptional(json, "refusal", content.refusal);
}

void to_json(nlohmann::json& json, const Content::Annotation& annotation) {
  json = nlohmann::json::object();
  detail::putOptional(json, "type", annotation.type);
  detail::putOptional(json, "title", annotation.title);
  detail::putOptional(json, "url", annotation.url);
}

// No key is required, so an annotation with none of the three still decodes.
void from_json(const nlohmann::json& json, Content::Annotation& annotation) {
  detail::getOptional(json, "type", annotation.type);
  detail::getOptional(json, "title", annotation.title);
  detail::getOptional(json, "url", annotation.url);
}

void to_json(nlohmann::json& json, const Response::ResponseError& error) {
  json = {{"code", error.code}, {"message", error.message}};
}

// Both strings are required once an error object is there.
void from_json(const nlohmann::json& json, Response::ResponseError& error) {
  error.code = json.at("code").get<std::string>();
  error.message = json.at("message").get<std::string>();
}

void to_json(nlohmann::json& json, const Response::IncompleteDetails& details) { json = {{"reason", details.reason}}; }

void from_json(const nlohmann::json& json, Response::IncompleteDetails& details) {
  details.reason = json.at("reason").get<std::string>();
}

void to_json(nlohmann::json& json, const Usage& usage) {
  // The two details values are encoded by their own functions below, as nested objects.
  json = {{"input_tokens", usage.inputTokens},
          {"input_tokens_details", usage.inputTokensDetails},
          {"output_tokens", usage.outputTokens},
          {"output_tokens_details", usage.outputTokensDetails},
          {"total_tokens", usage.totalTokens}};
}

// The counts are read through int64Field, and the two details objects must be present, or at()
// throws.
void from_json(const nlohmann::json& json, Usage& usage) {
  usage.inputTokens = detail::int64Field(json, "input_tokens");
  usage.inputTokensDetails = json.at("input_tokens_details").get<Usage::InputDetails>();
  usage.outputTokens = detail::int64Field(json, "output_tokens");
  usage.outputTokensDetails = json.at("output_tokens_details").get<Usage::OutputDetails>();
  usage.totalTokens = detail::int64Field(json, "total_tokens");
}

void to_json(nlohmann::json& json, const Usage::InputDetails& details) {
  json = {{"cached_tokens", details.cachedTokens}};
}
void from_json(const nlohmann::json& json, Usage::InputDetails& details) {
  details.cachedTokens = detail::int64Field(json, "cached_tokens");
}

void to_json(nlohmann::json& json, const Usage::OutputDetails& details) {
  json = {{"reasoning_tokens", details.reasoningTokens}};
}
void from_json(const nlohmann::json& json, Usage::OutputDetails& details) {
  details.reasoningTokens = detail::int64Field(json, "reasoning_tokens");
}

}  // namespace velmora::LLM
