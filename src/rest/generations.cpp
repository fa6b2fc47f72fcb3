#include "velmora/rest/generations.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

namespace velmora::LLM {

namespace {

using Request = OpenAI::Generations::Request;

// The shortest decimal text that reads back to the same double: plain between 1e-4 and 1e16, with
// ".0" after a whole number so that a width never reads as an integer; exponential outside.
std::string shortestText(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (plain && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

double Request::Size::custom() const {
  if (kind_ != Kind::custom) throw std::bad_variant_access();
  return width_;
}

std::string Request::Size::wireString() const {
  switch (kind_) {
    case Kind::custom: return shortestText(width_);
    case Kind::square: return "1024x1024";
    case Kind::portrait: return "1024x1536";
    case Kind::landscape: return "1536x1024";
    case Kind::auto_: break;
  }
  return "auto";
}

std::size_t Request::Size::hashValue() const { return std::hash<std::string>{}(wireString()); }

void to_json(nlohmann::json& json, const Request::Size& size) { json = size.wireString(); }

}  // namespace velmora::LLM
