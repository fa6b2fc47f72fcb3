/*
 * Sends text and images to the moderation endpoint and decodes the verdict. The public functions
 * turn their arguments into a list of input items and meet in the local moderate(), which
 * authorizes, builds the request and posts it. The rest is the JSON and hashing of the request and
 * response types, where the per-category values share one table of keys, so encoding and decoding
 * cannot drift apart.
 */
#include "velmora/rest/moderation.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "rest/record_call_options.hpp"
#include "rest/status_checked_call.hpp"
#include "support/json_optional.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/support/data_url.hpp"

namespace velmora::LLM {

namespace {

using Moderation = OpenAI::Moderation;
using Result = Moderation::Response::Result;

// The thirteen categories with their JSON keys, in declaration order.
template <typename T>
constexpr std::array<std::pair<const char*, T Result::PerCategory<T>::*>, 13> categoryKeys{{
    {"sexual", &Result::PerCategory<T>::sexual},
    {"sexual/minors", &Result::PerCategory<T>::sexualMinors},
    {"harassment", &Result::PerCategory<T>::harassment},
    {"harassment/threatening", &Result::PerCategory<T>::harassmentThreatening},
    {"hate", &Result::PerCategory<T>::hate},
    {"hate/threatening", &Result::PerCategory<T>::hateThreatening},
    {"illicit", &Result::PerCategory<T>::illicit},
    {"illicit/violent", &Result::PerCategory<T>::illicitViolent},
    {"self-harm", &Result::PerCategory<T>::selfHarm},
    {"self-harm/intent", &Result::PerCategory<T>::selfHarmIntent},
    {"self-harm/instructions", &Result::PerCategory<T>::selfHarmInstructions},
    {"violence", &Result::PerCategory<T>::violence},
    {"violence/graphic", &Result::PerCategory<T>::violenceGraphic},
}};

// Requests an authorization for this call, then copies the options onto the request before it is
// posted, since the headers, timeouts and retry policy travel with the request record. Whatever
// the provider, the sending or the decoding throws reaches the caller.
Moderation::Response moderate(Authorization::AuthorizationProvider& authorizationProvider,
                              std::vector<Moderation::Request::Input> input, const CallOptions& options) {
  Moderation::Request request(authorizationProvider.requestAuthorization(), std::move(input));
  detail::applyCallOptions(request, options);
  return detail::postExpectingOK<Moderation::Response>(request);
}

}  // namespace

Moderation::Response Moderation::moderateText(Authorization::AuthorizationProvider& authorizationProvider,
                                              const std::string& text) {
  // The empty braces are a default CallOptions value, so both overloads take the same path.
  return moderateText(authorizationProvider, text, {});
}

Moderation::Response Moderation::moderateText(Authorization::AuthorizationProvider& authorizationProvider,
                                              const std::string& text, const CallOptions& options) {
  // The inner braces are one item (type, text, image) and the outer ones the list holding it. The
  // image slot stays empty for text, as the text slot does for an image.
  return moderate(authorizationProvider, {{Request::Input::InputType::text, text, std::nullopt}}, options);
}

Moderation::Response Moderation::moderateImage(Authorization::AuthorizationProvider& authorizationProvider,
                                               const Bytes& imageData) {
  return moderateImage(authorizationProvider, imageData, {});
}

Moderation::Response Moderation::moderateImage(Authorization::AuthorizationProvider& authorizationProvider,
                                               const Bytes& imageData, const CallOptions& options) {
  // The image bytes are embedded in the request as a data URL, so no upload comes before the call.
  Request::Input::ImageURL url{imageDataURL(imageData)};
  return moderate(authorizationProvider, {{Request::Input::InputType::image_url, std::nullopt, std::move(url)}},
                  options);
}

Moderation::Response Moderation::moderateTextAndImages(Authorization::AuthorizationProvider& authorizationProvider,
                                                       std::vector<Request::Input> input) {
  return moderateTextAndImages(authorizationProvider, std::move(input), {});
}

Moderation::Response Moderation::moderateTextAndImages(Authorization::AuthorizationProvider& authorizationProvider,
                                                       std::vector<Request::Input> input, const CallOptions& options) {
  // The items go out as the caller built them, without a check for an empty list or for an item
  // whose type does not match its filled field.
  return moderate(authorizationProvider, std::move(input), options);
}

URL Moderation::Request::endpoint() const { return openAIEndpoint("/v1/moderations"); }

// An image counts by its URL string, and an absent one as an empty optional.
std::size_t Moderation::Request::Input::hashValue() const {
  return hashOf(type, text, image_url ? std::optional(image_url->url) : std::nullopt);
}

// Covers the authorization and the input; the extra headers and call settings that moderate() sets
// have no part in it.
std::size_t Moderation::Request::hashValue() const { return hashOf(authorization, input); }

void to_json(nlohmann::json& json, const Moderation::Request& request) {
  // The model is a constant of the Request type, so a caller cannot choose another one.
  json = nlohmann::json{{"input", request.input}, {"model", Moderation::Request::model}};
}

void to_json(nlohmann::json& json, const Moderation::Request::Input& input) {
  nlohmann::json item{{"type", input.type}};
  detail::putOptional(item, "text", input.text);
  detail::putOptional(item, "image_url", input.image_url);
  json = std::move(item);
}

void to_json(nlohmann::json& json, const Moderation::Request::Input::ImageURL& imageURL) {
  json = nlohmann::json{{"url", imageURL.url}};
}

void to_json(nlohmann::json& json, const Moderation::Response& response) {
  json = nlohmann::json{{"id", response.id}, {"model", response.model}, {"results", response.results}};
}

// The three keys are required: at() throws out_of_range for a missing one, and get throws
// type_error for a value of the wrong type.
void from_json(const nlohmann::json& json, Moderation::Response& response) {
  response.id = json.at("id").get<std::string>();
  response.model = json.at("model").get<std::string>();
  response.results = json.at("results").get<std::vector<Result>>();
}

void to_json(nlohmann::json& json, const Result& result) {
  json = nlohmann::json{{"flagged", result.flagged},
                        {"categories", result.categories},
                        {"category_scores", result.categoryScores},
                        {"category_applied_input_types", result.categoryAppliedInputTypes}};
}

// Decodes the three per-category objects with the same template below, once for each value type.
void from_json(const nlohmann::json& json, Result& result) {
  result.flagged = json.at("flagged").get<bool>();
  result.categories = json.at("categories").get<Result::Categories>();
  result.categoryScores = json.at("category_scores").get<Result::CategoryScores>();
  result.categoryAppliedInputTypes = json.at("category_applied_input_types").get<Result::CategoryAppliedInputTypes>();
}

// Writes one key per row of categoryKeys, reading the field through the row's member pointer: the
// row "hate/threatening" stores values.hateThreatening under that key. A new category needs its
// row in the table and nothing here.
template <typename T>
void to_json(nlohmann::json& json, const Result::PerCategory<T>& values) {
  auto object = nlohmann::json::object();
  for (const auto& [key, member] : categoryKeys<T>) object[key] = values.*member;
  json = std::move(object);
}

// Every key of the table must be present, or at() throws; keys the table does not know are
// ignored. The template keyword is needed because the type of key depends on T.
template <typename T>
void from_json(const nlohmann::json& json, Result::PerCategory<T>& values) {
  for (const auto& [key, member] : categoryKeys<T>) values.*member = json.at(key).template get<T>();
}

// The two templates are defined in this source file, so other sources can link only against the
// instantiations listed here. A further value type for PerCategory needs its own pair.
template void to_json(nlohmann::json&, const Result::Categories&);
template void to_json(nlohmann::json&, const Result::CategoryScores&);
template void to_json(nlohmann::json&, const Result::CategoryAppliedInputTypes&);
template void from_json(const nlohmann::json&, Result::Categories&);
template void from_json(const nlohmann::json&, Result::CategoryScores&);
template void from_json(const nlohmann::json&, Result::CategoryAppliedInputTypes&);

}  // namespace velmora::LLM
