#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/error.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The image generations endpoint: one call sends a prompt and gets back the finished images with the
// token usage. Its image options (size, quality, background) are shared with the image generation tool
// of a Responses request.
struct OpenAI::Generations {
  struct Request;
  struct Response;
  class GenerationsError;

  // Sends `request` (which holds its credential) and returns the decoded reply. Any status but 200
  // throws URLError badServerResponse, whatever the body holds; the error carries the status and the
  // server's error message (see URLError::httpStatus). Transport failures throw URLError, a body that
  // is not a Response throws nlohmann's error.
  static Response submitImageGeneration(const Request& request);
};

// The body of one generations call: {"background"?, "model", "prompt", "quality", "size"}.
struct OpenAI::Generations::Request {
  // The size of a generated image: one of the fixed sizes, "auto", or a custom width.
  class Size {
   public:
    enum class Kind : std::uint8_t { custom, square, portrait, landscape, auto_ };

    static Size custom(double width) noexcept { return Size(Kind::custom, width); }
    static Size square() noexcept { return Size(Kind::square); }
    static Size portrait() noexcept { return Size(Kind::portrait); }
    static Size landscape() noexcept { return Size(Kind::landscape); }
    static Size auto_() noexcept { return Size(Kind::auto_); }

    Kind kind() const noexcept { return kind_; }
    // The width of a custom size; throws std::bad_variant_access for the other cases.
    double custom() const;

    // "1024x1024", "1024x1536", "1536x1024", "auto", or the custom width as the shortest decimal text
    // that reads back to the same double, whole numbers with ".0": "512.0", "1000.5", "1e+16".
    std::string wireString() const;

    // By case and width.
    friend bool operator==(const Size& a, const Size& b) noexcept {
      return a.kind_ == b.kind_ && (a.kind_ != Kind::custom || a.width_ == b.width_);
    }
    // By wire string.
    std::size_t hashValue() const;

   private:
    explicit Size(Kind kind, double width = 0) noexcept : kind_(kind), width_(width) {}
    Kind kind_;
    double width_;
  };
  enum class Background : std::uint8_t { transparent, opaque, auto_ };
  enum class Quality : std::uint8_t { low, medium, high, auto_ };  // allCases<Quality>() lists them in this order

  // `background` is transparent when `transparentBackgound` is true and absent otherwise. Any model
  // string is accepted.
  Request(Authorization authorization, std::string prompt, std::string model, Size size, Quality quality,
          bool transparentBackgound);

  std::string prompt;
  std::string model;  // a model identifier such as "gpt-image-1"
  Size size;
  std::optional<Background> background;
  Quality quality;
  Authorization authorization;  // not in the body: it becomes the request headers
  // Headers of the caller's for this call (CallOptions::headers) and how it is sent; not part of the
  // body, of equality or of the hash.
  std::optional<std::map<std::string, std::string>> extraHeaders;
  CallSettings callSettings;
  std::optional<std::map<std::string, std::string>> additionalHeaders() const { return extraHeaders; }

  // The base address followed by "/v1/images/generations".
  URL endpoint() const;

  // Both go by model, prompt and the size's wire string only: requests that differ in quality,
  // background or credential are the same request.
  friend bool operator==(const Request& a, const Request& b);
  std::size_t hashValue() const;
};

// The reply of a generations call. Every key is required; others are ignored.
struct OpenAI::Generations::Response {
  struct ImageData {
    Bytes b64_json;  // the image; Base64 text on the wire, decoded strictly
    friend bool operator==(const ImageData&, const ImageData&) = default;
  };

  struct Usage {
    struct Details {
      std::int64_t image_tokens = 0;
      std::int64_t text_tokens = 0;
      friend bool operator==(const Details&, const Details&) = default;
    };

    std::int64_t input_tokens = 0;
    Details input_tokens_details;
    std::int64_t output_tokens = 0;
    std::int64_t total_tokens = 0;

    // The estimated price of the call, "$%.2f" of image input tokens at $10, text input tokens at $5
    // and output tokens at $40 per million: "$1.00" for 25,000 output tokens.
    std::string costString() const;

    friend bool operator==(const Usage&, const Usage&) = default;
  };

  std::int64_t created = 0;
  std::vector<ImageData> data;
  Usage usage;

  friend bool operator==(const Response&, const Response&) = default;
};

class OpenAI::Generations::GenerationsError : public std::exception, public Error {
 public:
  enum class Kind { invalidModel };

  explicit GenerationsError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  std::string_view typeName() const noexcept override { return "GenerationsError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  friend bool operator==(const GenerationsError& a, const GenerationsError& b) noexcept { return a.kind_ == b.kind_; }
  std::size_t hashValue() const noexcept { return hashOf(kind_); }

 private:
  Kind kind_;
};

constexpr auto rawValueTable(OpenAI::Generations::GenerationsError::Kind) {
  using enum OpenAI::Generations::GenerationsError::Kind;
  return makeRawValueTable<OpenAI::Generations::GenerationsError::Kind>("LLM::OpenAI::Generations::GenerationsError::Kind",
      {{invalidModel, "invalidModel"}});
}

constexpr auto rawValueTable(OpenAI::Generations::Request::Background) {
  using enum OpenAI::Generations::Request::Background;
  return makeRawValueTable<OpenAI::Generations::Request::Background>(
      "LLM::OpenAI::Generations::Request::Background", {{transparent, "transparent"}, {opaque, "opaque"}, {auto_, "auto"}});
}

constexpr auto rawValueTable(OpenAI::Generations::Request::Quality) {
  using enum OpenAI::Generations::Request::Quality;
  return makeRawValueTable<OpenAI::Generations::Request::Quality>(
      "LLM::OpenAI::Generations::Request::Quality", {{low, "low"}, {medium, "medium"}, {high, "high"}, {auto_, "auto"}});
}

// The request and its options only encode, each option as its wire string.
void to_json(nlohmann::json& json, const OpenAI::Generations::Request::Size& size);
inline void to_json(nlohmann::json& json, OpenAI::Generations::Request::Background value) { rawValueToJSON(json, value); }
inline void to_json(nlohmann::json& json, OpenAI::Generations::Request::Quality value) { rawValueToJSON(json, value); }
void to_json(nlohmann::json& json, const OpenAI::Generations::Request& request);

// The reply decodes; of its records only the usage encodes back (same keys).
void from_json(const nlohmann::json& json, OpenAI::Generations::Response& response);
void from_json(const nlohmann::json& json, OpenAI::Generations::Response::ImageData& image);
void from_json(const nlohmann::json& json, OpenAI::Generations::Response::Usage& usage);
void from_json(const nlohmann::json& json, OpenAI::Generations::Response::Usage::Details& details);
void to_json(nlohmann::json& json, const OpenAI::Generations::Response::Usage& usage);
void to_json(nlohmann::json& json, const OpenAI::Generations::Response::Usage::Details& details);

}  // namespace velmora::LLM

template <>
struct std::hash<velmora::LLM::OpenAI::Generations::Request::Size>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Generations::Request::Size> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Generations::Request>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Generations::Request> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Generations::GenerationsError>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Generations::GenerationsError> {};

// The options of image generation and of the image streams, which are made of these records' options.
#include "velmora/rest/image_generation_options.hpp"
#include "velmora/rest/image_stream_options.hpp"
