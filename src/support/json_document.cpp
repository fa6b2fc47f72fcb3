#include "support/json_document.hpp"

#include <cstdint>
#include <string>

namespace velmora::detail {

nlohmann::json toJSON(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::OBJECT: {
      auto object = nlohmann::json::object();
      for (const auto field : simdjson::dom::object(value)) object[std::string(field.key)] = toJSON(field.value);
      return object;
    }
    case simdjson::dom::element_type::ARRAY: {
      auto array = nlohmann::json::array();
      for (const auto item : simdjson::dom::array(value)) array.push_back(toJSON(item));
      return array;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(value));
    case simdjson::dom::element_type::INT64: {
      const auto number = std::int64_t(value);
      if (number >= 0) return static_cast<std::uint64_t>(number);
      return number;
    }
    case simdjson::dom::element_type::UINT64:
      return std::uint64_t(value);
    case simdjson::dom::element_type::DOUBLE:
      return double(value);
    case simdjson::dom::element_type::BOOL:
      return bool(value);
    case simdjson::dom::element_type::NULL_VALUE:
      return nullptr;
  }
  return nullptr;
}

nlohmann::json parseJSONDocument(std::string_view text, std::size_t readableBeyond) {
  // One parser per thread keeps its buffers for documents up to this size; a larger one gets a parser
  // of its own, whose buffers go with it.
  constexpr std::size_t keptCapacity = std::size_t{4} << 20;
  thread_local simdjson::dom::parser kept;
  simdjson::dom::parser own;
  auto& parser = text.size() <= keptCapacity ? kept : own;
  // An empty body may come without a buffer, which simdjson would copy from: it is no JSON anyway.
  if (text.empty()) return nlohmann::json::parse(text, nullptr, false);
  simdjson::dom::element root;
  const bool copy = readableBeyond < simdjson::SIMDJSON_PADDING;
  if (!parser.parse(text.data(), text.size(), copy).get(root)) return toJSON(root);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace velmora::detail
