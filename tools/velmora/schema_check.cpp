/*
 * Walks a JSON Schema document from the root, refusing what cannot be sent and warning about
 * keywords that are left out. checkSchemaDocument() tests the root, then Checker::check() calls
 * itself for nested schemas, adding to a JSON Pointer that places each message. The document is
 * not changed, and the first refusal ends the walk, after warnings already written.
 */
#include "schema_check.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>

#include "error_report.hpp"

namespace velmora::cli {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kEveryType{"type", "title", "description", "enum"};
constexpr std::array<std::string_view, 1> kArray{"items"};
constexpr std::array<std::string_view, 3> kObject{"properties", "required", "additionalProperties"};
constexpr std::array<std::string_view, 4> kUnsendable{"$ref", "anyOf", "oneOf", "allOf"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// JSON Pointer escaping of one key.
std::string pointerStep(std::string_view key) {
  // Working one character at a time keeps the ~ written for a slash from being escaped again:
  // "a/b~c" gives "/a~1b~0c".
  std::string step = "/";
  for (const char c : key) {
    if (c == '~') step += "~0";
    else if (c == '/') step += "~1";
    else step += c;
  }
  return step;
}

class Checker {
 public:
  Checker(const std::string& source, std::ostream& err) : source_(source), err_(err) {}

  void check(const json& schema, const std::string& at) {
    if (schema.is_boolean()) return;  // `true` and `false` are schemas of their own
    if (!schema.is_object()) refuse(at, "a schema must be an object or true or false");
    // This pass comes before the test for "type", as a schema holding only "$ref" would otherwise
    // be refused for having no type, and before the warnings, so a schema refused here gets none
    // of its own.
    for (const auto& [key, value] : schema.items()) {
      if (contains(kUnsendable, key)) {
        refuse(at, "\"" + key + "\" cannot be sent: a schema here has exactly one \"type\"; write the " +
                       (key == "$ref" ? std::string("referenced schema out in its place")
                                      : std::string("schema with one type instead of a choice")));
      }
    }
    const auto type = schema.find("type");
    // The code below dereferences the search result, which relies on refuse() never returning.
    if (type == schema.end()) refuse(at, "no \"type\": every schema needs one");
    if (type->is_array()) {
      refuse(at, "\"type\" is a list of types (" + type->dump() +
                     "), which cannot be sent: a schema here has exactly one type, so a nullable field "
                     "cannot be written as [\"...\", \"null\"]; give it one type");
    }
    const bool isArray = *type == "array";
    const bool isObject = *type == "object";
    for (const auto& [key, value] : schema.items()) {
      // A keyword counts only with its own type: "items" in a schema of type "string" is warned
      // about and not walked into.
      if (contains(kEveryType, key) || (isArray && contains(kArray, key)) || (isObject && contains(kObject, key))) {
        continue;
      }
      err_ << "velmora: warning: " << source_ << ": " << where(at) << ": \"" << key
           << "\" is dropped (not sent to the model)\n";
    }
    if (isArray) {
      if (const auto items = schema.find("items"); items != schema.end()) check(*items, at + "/items");
    }
    if (isObject) {
      if (const auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
        for (const auto& [name, property] : properties->items()) {
          // The key is a field name and not a keyword, so a property called "anyOf" is accepted;
          // only its schema is checked.
          check(property, at + "/properties" + pointerStep(name));
        }
      }
      if (const auto other = schema.find("additionalProperties"); other != schema.end()) {
        check(*other, at + "/additionalProperties");
      }
    }
  }

 private:
  static std::string where(const std::string& at) { return at.empty() ? "the root" : at; }

  [[noreturn]] void refuse(const std::string& at, const std::string& why) const {
    throw UsageError(source_ + ": " + where(at) + ": " + why);
  }

  const std::string& source_;
  std::ostream& err_;
};

}  // namespace

void checkSchemaDocument(const json& document, const std::string& source, std::ostream& err) {
  // value() throws on anything but an object, so is_object() goes first. A missing "type" reads as
  // null and fails the comparison, as does a list such as ["object", "null"].
  if (!document.is_object() || document.value("type", json()) != "object") {
    throw UsageError(source + ": the root must be an object schema ({\"type\": \"object\", ...}): structured "
                              "output answers with one JSON object");
  }
  Checker(source, err).check(document, "");
}

}  // namespace velmora::cli
