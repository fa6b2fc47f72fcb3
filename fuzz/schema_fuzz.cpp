// The JSON Schema decoder takes any JSON document without crashing, fails only with its documented
// errors, and what it accepts encodes to a document that decodes to the same schema (unless the
// encoder refuses it: a non-finite enum number has no JSON form).
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "velmora/json/schema.hpp"

namespace {

using velmora::LLM::Schema;

std::optional<Schema> decoded(const nlohmann::json& document) {
  try {
    return document.get<Schema>();
  } catch (const nlohmann::json::exception&) {
  } catch (const Schema::SchemaError&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  const auto schema = decoded(document);
  if (!schema) return 0;
  nlohmann::json encoded;
  try {
    encoded = *schema;
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  const auto again = decoded(encoded);
  if (!again || !(*again == *schema) || again->hashValue() != schema->hashValue()) std::abort();
  if (nlohmann::json(*again) != encoded) std::abort();
  return 0;
}
