#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/call_options.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The moderation endpoint: whether texts and images violate content policy, with the verdict and
// score of each of thirteen categories.
struct OpenAI::Moderation {
  // The body of one moderation call: {"input":[...],"model":"omni-moderation-latest"}.
  struct Request {
    // One item to check: a text, or an image given by URL (a data URL for image bytes).
    struct Input {
      enum class InputType : std::uint8_t { text, image_url };
      struct ImageURL {
        std::string url;
        friend bool operator==(const ImageURL&, const ImageURL&) = default;
      };

      InputType type;
      std::optional<std::string> text;    // written only when present
      std::optional<ImageURL> image_url;  // written only when present

      friend bool operator==(const Input&, const Input&) = default;
      std::size_t hashValue() const;
    };

    static constexpr std::string_view model = "omni-moderation-latest";

    Request(Authorization authorization, std::vector<Input> input)
        : authorization(std::move(authorization)), input(std::move(input)) {}

    Authorization authorization;  // not in the body: it becomes the request headers
    std::vector<Input> input;
    // Headers of the caller's for this call (CallOptions::headers) and how it is sent; not part of the
    // body, of equality or of the hash.
    std::optional<std::map<std::string, std::string>> extraHeaders;
    CallSettings callSettings;
    std::optional<std::map<std::string, std::string>> additionalHeaders() const { return extraHeaders; }

    // The base address followed by "/v1/moderations".
    URL endpoint() const;

    friend bool operator==(const Request&, const Request&) = default;
    std::size_t hashValue() const;
  };

  struct Response;

  // Each operation asks `authorizationProvider` for one credential, sends one request and returns the
  // decoded verdict. Any status but 200 throws URLError badServerResponse whatever the body holds (no
  // OpenAIError, no credential handed back, no cost token); the error carries the status and the
  // server's error message (see URLError::httpStatus). Errors of the provider, the transport
  // (URLError) and the decoder (nlohmann's) pass through unchanged. Each has a form that takes the
  // call's own settings (CallOptions) after its items:
  //
  //   Moderation::moderateText(provider, text, {.inactivityTimeout = std::chrono::seconds(20)});

  // One text item.
  static Response moderateText(Authorization::AuthorizationProvider& authorizationProvider, const std::string& text);
  static Response moderateText(Authorization::AuthorizationProvider& authorizationProvider, const std::string& text,
                               const CallOptions& options);
  // One image item, sent as a data URL: "data:<mimeType(imageData)>;base64,<Base64 of the bytes>".
  static Response moderateImage(Authorization::AuthorizationProvider& authorizationProvider, const Bytes& imageData);
  static Response moderateImage(Authorization::AuthorizationProvider& authorizationProvider, const Bytes& imageData,
                                const CallOptions& options);
  // The items as given (an empty list is sent as an empty list).
  static Response moderateTextAndImages(Authorization::AuthorizationProvider& authorizationProvider,
                                        std::vector<Request::Input> input);
  static Response moderateTextAndImages(Authorization::AuthorizationProvider& authorizationProvider,
                                        std::vector<Request::Input> input, const CallOptions& options);
};

// The verdict. Every key of every level is required when decoding; unknown keys are ignored.
struct OpenAI::Moderation::Response {
  struct Result {
    // One value per category; Categories, CategoryScores and CategoryAppliedInputTypes are its three
    // uses, with the same thirteen JSON keys ("sexual/minors", "self-harm/intent", ...).
    template <typename T>
    struct PerCategory {
      T sexual{};
      T sexualMinors{};
      T harassment{};
      T harassmentThreatening{};
      T hate{};
      T hateThreatening{};
      T illicit{};
      T illicitViolent{};
      T selfHarm{};
      T selfHarmIntent{};
      T selfHarmInstructions{};
      T violence{};
      T violenceGraphic{};

      friend bool operator==(const PerCategory&, const PerCategory&) = default;
    };
    using Categories = PerCategory<bool>;
    using CategoryScores = PerCategory<double>;
    using CategoryAppliedInputTypes = PerCategory<std::vector<std::string>>;  // "text", "image"

    bool flagged = false;
    Categories categories;
    CategoryScores categoryScores;
    CategoryAppliedInputTypes categoryAppliedInputTypes;

    friend bool operator==(const Result&, const Result&) = default;
  };

  std::string id;
  std::string model;
  std::vector<Result> results;

  friend bool operator==(const Response&, const Response&) = default;
};

constexpr auto rawValueTable(OpenAI::Moderation::Request::Input::InputType) {
  using enum OpenAI::Moderation::Request::Input::InputType;
  return makeRawValueTable<OpenAI::Moderation::Request::Input::InputType>(
      "LLM::OpenAI::Moderation::Request::Input::InputType", {{text, "text"}, {image_url, "image_url"}});
}

inline void to_json(nlohmann::json& json, OpenAI::Moderation::Request::Input::InputType value) {
  rawValueToJSON(json, value);
}
inline void from_json(const nlohmann::json& json, OpenAI::Moderation::Request::Input::InputType& value) {
  rawValueFromJSON(json, value);
}

// The request only encodes.
void to_json(nlohmann::json& json, const OpenAI::Moderation::Request& request);
void to_json(nlohmann::json& json, const OpenAI::Moderation::Request::Input& input);
void to_json(nlohmann::json& json, const OpenAI::Moderation::Request::Input::ImageURL& imageURL);

// The verdict encodes and decodes with the same keys. PerCategory is defined for bool, double and
// std::vector<std::string>.
void to_json(nlohmann::json& json, const OpenAI::Moderation::Response& response);
void from_json(const nlohmann::json& json, OpenAI::Moderation::Response& response);
void to_json(nlohmann::json& json, const OpenAI::Moderation::Response::Result& result);
void from_json(const nlohmann::json& json, OpenAI::Moderation::Response::Result& result);
template <typename T>
void to_json(nlohmann::json& json, const OpenAI::Moderation::Response::Result::PerCategory<T>& values);
template <typename T>
void from_json(const nlohmann::json& json, OpenAI::Moderation::Response::Result::PerCategory<T>& values);

}  // namespace velmora::LLM

template <>
struct std::hash<velmora::LLM::OpenAI::Moderation::Request>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Moderation::Request> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Moderation::Request::Input>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Moderation::Request::Input> {};
