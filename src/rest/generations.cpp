/*
 * Encodes image generation requests, posts them and decodes the replies into image bytes and token
 * usage. submitImageGeneration hands the request to postExpectingOK, and the from_json functions
 * nest from the reply down to the token details. A size has a single text form, made by
 * wireString, and JSON, equality and hashing all go by it. costString turns the decoded usage into
 * a dollar amount.
 */
#include "velmora/rest/generations.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "json/json_int64.hpp"
#include "rest/status_checked_call.hpp"
#include "support/json_optional.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/support/base64.hpp"

namespace velmora::LLM {

namespace {

using Request = OpenAI::Generations::Request;
using Response = OpenAI::Generations::Response;

// The shortest decimal text that reads back to the same double: plain between 1e-4 and 1e16, with
// ".0" after a whole number so that a width never reads as an integer; exponential outside.
std::string shortestText(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is tested separately because it lies below 1e-4 and would otherwise come out in
  // exponential form. NaN fails every comparison and infinity the upper bound, so neither gets a
  // ".0".
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // 1024 is first written as "1024" and becomes "1024.0"; 0.5 already has its point and stays
  // "0.5"; 1e16 takes the exponential form and is left as "1e+16".
  if (plain && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

double Request::Size::custom() const {
  // The width has meaning only for a custom size, so asking any other kind for it throws instead
  // of returning a number.
  if (kind_ != Kind::custom) throw std::bad_variant_access();
  return width_;
}

std::string Request::Size::wireString() const {
  switch (kind_) {
    case Kind::custom: return shortestText(width_);
    case Kind::square: return "1024x1024";
    case Kind::portrait: return "1024x1536";
    case Kind::landscape: return "1536x1024";
    // Leaves the switch for the shared return below, which also gives any value outside the
    // enumerators a defined result.
    case Kind::auto_: break;
  }
  return "auto";
}

// The hash of the wire string itself, as a string hashes.
std::size_t Request::Size::hashValue() const { return std::hash<std::string>{}(wireString()); }

void to_json(nlohmann::json& json, const Request::Size& size) { json = size.wireString(); }

// A false flag leaves the background unset; it does not ask for an opaque one.
Request::Request(Authorization authorization, std::string prompt, std::string model, Size size, Quality quality,
                 bool transparentBackgound)
    : prompt(std::move(prompt)),
      model(std::move(model)),
      size(size),
      background(transparentBackgound ? std::optional(Background::transparent) : std::nullopt),
      quality(quality),
      authorization(std::move(authorization)) {}

URL Request::endpoint() const { return openAIEndpoint("/v1/images/generations"); }

// Quality, background and authorization are not compared, so two requests that differ only in
// quality are equal and share one slot in a hashed container. hashValue covers the same three
// fields; hashing one that is not compared here would let equal requests have different hashes.
bool operator==(const Request& a, const Request& b) {
  return a.model == b.model && a.prompt == b.prompt && a.size.wireString() == b.size.wireString();
}

std::size_t Request::hashValue() const { return hashOf(model, prompt, size.wireString()); }

void to_json(nlohmann::json& json, const Request& request) {
  nlohmann::json body{
      {"prompt", request.prompt}, {"model", request.model}, {"size", request.size}, {"quality", request.quality}};
  detail::putOptional(body, "background", request.background);
  json = std::move(body);
}

std::string Response::Usage::costString() const {
  constexpr double perMillion = 1'000'000;
  // The factors are dollars per million tokens: 10 for image input, 5 for text input and 40 for
  // output. With 200 text tokens, no image input and 4160 output tokens the sum is 0.001 + 0.1664
  // = 0.1674, printed as "$0.17".
  const double cost = static_cast<double>(input_tokens_details.image_tokens) / perMillion * 10 +
                      static_cast<double>(input_tokens_details.text_tokens) / perMillion * 5 +
                      static_cast<double>(output_tokens) / perMillion * 40;
  char text[64];
  std::snprintf(text, sizeof text, "$%.2f", cost);
  return text;
}

Response OpenAI::Generations::submitImageGeneration(const Request& request) {
  return detail::postExpectingOK<Response>(request);
}

const char* OpenAI::Generations::GenerationsError::what() const noexcept {
  return "the model cannot generate images";
}

void from_json(const nlohmann::json& json, Response& response) {
  response.created = detail::int64Field(json, "created");
  response.data = json.at("data").get<std::vector<Response::ImageData>>();
  response.usage = json.at("usage").get<Response::Usage>();
}

void from_json(const nlohmann::json& json, Response::ImageData& image) {
  // get_ref borrows the string, which spares a copy of a possibly large text, and throws if the
  // member is not a string.
  const auto& text = json.at("b64_json");
  auto bytes = base64Decode(text.get_ref<const nlohmann::json::string_t&>());
  // Invalid Base64 is raised as a JSON exception, so it reaches the caller in the same family as a
  // missing or mistyped member.
  if (!bytes) throw nlohmann::json::other_error::create(501, "b64_json is not canonical standard Base64", &text);
  image.b64_json = std::move(*bytes);
}

void from_json(const nlohmann::json& json, Response::Usage& usage) {
  usage.input_tokens = detail::int64Field(json, "input_tokens");
  usage.input_tokens_details = json.at("input_tokens_details").get<Response::Usage::Details>();
  usage.output_tokens = detail::int64Field(json, "output_tokens");
  usage.total_tokens = detail::int64Field(json, "total_tokens");
}

void from_json(const nlohmann::json& json, Response::Usage::Details& details) {
  details.image_tokens = detail::int64Field(json, "image_tokens");
  details.text_tokens = detail::int64Field(json, "text_tokens");
}

void to_json(nlohmann::json& json, const Response::Usage& usage) {
  json = nlohmann::json{{"input_tokens", usage.input_tokens},
                        {"input_tokens_details", usage.input_tokens_details},
                        {"output_tokens", usage.output_tokens},
                        {"total_tokens", usage.total_tokens}};
}

void to_json(nlohmann::json& json, const Response::Usage::Details& details) {
  json = nlohmann::json{{"image_tokens", details.image_tokens}, {"text_tokens", details.text_tokens}};
}

std::string_view OpenAI::Generations::GenerationsError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora::LLM
