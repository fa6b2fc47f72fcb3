#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "velmora/openai/openai.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora::LLM {

// The image generations endpoint. Its image options (size, quality, background) are shared with the
// image generation tool of a Responses request.
struct OpenAI::Generations {
  struct Request;
};

struct OpenAI::Generations::Request {
  class Size;
  enum class Background : std::uint8_t { transparent, opaque, auto_ };
  enum class Quality : std::uint8_t { low, medium, high, auto_ };  // allCases<Quality>() lists them in this order
};

// The size of a generated image: one of the fixed sizes, "auto", or a custom width.
class OpenAI::Generations::Request::Size {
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

// The options only encode, each as its wire string.
void to_json(nlohmann::json& json, const OpenAI::Generations::Request::Size& size);
inline void to_json(nlohmann::json& json, OpenAI::Generations::Request::Background value) { rawValueToJSON(json, value); }
inline void to_json(nlohmann::json& json, OpenAI::Generations::Request::Quality value) { rawValueToJSON(json, value); }

}  // namespace velmora::LLM

template <>
struct std::hash<velmora::LLM::OpenAI::Generations::Request::Size>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Generations::Request::Size> {};
