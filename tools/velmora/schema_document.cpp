/*
 * Keeps one schema document for the whole process, which use() replaces and the static getters of
 * SchemaDocument hand out as copies.
 */
#include "schema_document.hpp"

#include <stdexcept>
#include <utility>

namespace velmora::cli {

namespace {

struct Document {
  std::string name;
  LLM::Schema schema;
};

std::optional<Document>& current() {
  static std::optional<Document> document;
  return document;
}

// Both getters pass through here, so schemaName() before use() throws just as schema() does.
const Document& used() {
  if (!current()) throw std::logic_error("SchemaDocument: no schema document given");
  return *current();
}

}  // namespace

void SchemaDocument::use(std::string name, LLM::Schema schema) { current() = Document{std::move(name), std::move(schema)}; }

std::string SchemaDocument::schemaName() { return used().name; }

LLM::Schema SchemaDocument::schema() { return used().schema; }

void from_json(const nlohmann::json& json, SchemaDocument& document) { document.value = json; }

}  // namespace velmora::cli
