/*
 * Checks a JSON value by walking it and its schema together, collecting fault lines instead of
 * stopping at the first. openAPIViolations() looks up the component and starts check(), which
 * calls itself for members, items and combined schemas and extends the path on the way down.
 * checkBranches() tries alternatives on scratch lists, so failed attempts don't leak into the
 * result. resolve() follows references into the single document that components() holds. The
 * closedObjects flag travels along and tells whether undeclared keys are judged at this level or
 * by an enclosing schema.
 */
#include "testing/openapi_check.hpp"

#include <algorithm>
#include <cstddef>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>

#include "testing/reference_files.hpp"

namespace velmora::testing {

namespace {

using nlohmann::json;
using Faults = std::vector<std::string>;

// Parsed on the first call and kept until the program ends, so the references that resolve() hands
// out stay valid.
const json& components() {
  static const json schemas = json::parse(readReferenceFile("openai-openapi/responses-components.json"));
  return schemas;
}

// Calls itself because the target may be a reference too. "#/components/schemas/Foo" loses its
// 21-character prefix and "Foo" is looked up; a missing name throws. Keywords beside a $ref are
// not looked at.
const json& resolve(const json& schema) {
  constexpr std::string_view prefix = "#/components/schemas/";
  if (!schema.is_object() || !schema.contains("$ref")) return schema;
  const auto ref = schema.at("$ref").get<std::string>();
  if (!ref.starts_with(prefix)) throw std::runtime_error("unsupported reference " + ref);
  return resolve(components().at(ref.substr(prefix.size())));
}

// The properties an object schema names, its allOf members' included; false when it leaves other keys
// open (additionalProperties of any kind, or no properties at all).
bool declaredProperties(const json& schema, std::set<std::string>& names) {
  const json& resolved = resolve(schema);
  // Even `additionalProperties: false` counts as open here: check() applies that keyword itself,
  // and treating it as closed would report the same key twice.
  if (!resolved.is_object() || resolved.contains("additionalProperties")) return false;
  bool closed = false;
  if (const auto properties = resolved.find("properties"); properties != resolved.end()) {
    for (const auto& [name, _] : properties->items()) names.insert(name);
    closed = true;
  }
  if (const auto members = resolved.find("allOf"); members != resolved.end()) {
    for (const auto& member : *members) {
      // One open member opens the whole schema. `names` may be partly filled by then, so it means
      // something only when the result is true.
      if (!declaredProperties(member, names)) return false;
    }
    closed = true;
  }
  return closed;
}

bool hasType(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "number") return value.is_number();
  if (type == "integer") {
    // A float without a fraction is an integer too: 3.0 survives the round trip through long long,
    // 3.5 comes back as 3 and fails.
    return value.is_number_integer() ||
           (value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())));
  }
  // An unknown type name is a problem of the schema, not of the value, so it throws instead of
  // adding a fault.
  throw std::runtime_error("unknown type " + type);
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), because schema lengths are in
// characters. "é" is C3 A9: C3 counts, A9 is skipped, which gives 1.
std::size_t codePoints(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// Declared ahead because checkBranches() and check() call each other.
void check(const json& value, const json& schemaIn, const std::string& path, bool closedObjects, Faults& faults);

// anyOf and oneOf alike: the value must match one branch; otherwise the faults of the closest.
void checkBranches(const json& value, const json& branches, const std::string& path, bool closedObjects,
                   Faults& faults) {
  Faults closest;
  bool first = true;
  for (const auto& branch : branches) {
    Faults branchFaults;
    check(value, branch, path, closedObjects, branchFaults);
    // One match is enough, and the faults of the branches tried before it are dropped.
    if (branchFaults.empty()) return;
    // `first` is needed because `closest` starts empty and no count is below 0. On a tie the
    // earlier branch stays: with 3, 1 and 1 faults, the second is reported.
    if (first || branchFaults.size() < closest.size()) closest = std::move(branchFaults);
    first = false;
  }
  faults.push_back(path + ": matches none of " + std::to_string(branches.size()) + " alternatives");
  faults.insert(faults.end(), closest.begin(), closest.end());
}

void check(const json& value, const json& schemaIn, const std::string& path, bool closedObjects, Faults& faults) {
  if (schemaIn.is_object() && schemaIn.contains("$recursiveRef")) return;  // the filters' recursion: not used here
  const json& schema = resolve(schemaIn);
  // `true` accepts any value and `false` none. `additionalProperties: false` ends up here once for
  // each extra key.
  if (schema.is_boolean()) {
    if (!schema.get<bool>()) faults.push_back(path + ": no value allowed");
    return;
  }
  if (const auto type = schema.find("type"); type != schema.end()) {
    // A single type name is wrapped in an array so that "string" and ["string", "null"] take the
    // same path.
    const auto types = type->is_array() ? *type : json::array({*type});
    if (std::none_of(types.begin(), types.end(), [&](const json& t) { return hasType(value, t.get<std::string>()); })) {
      faults.push_back(path + ": " + std::string(value.type_name()) + " where " + type->dump() + " is expected");
      // With the wrong type, the remaining checks would only add noise.
      return;
    }
  }
  if (const auto values = schema.find("enum"); values != schema.end()) {
    if (std::find(values->begin(), values->end(), value) == values->end()) {
      faults.push_back(path + ": " + value.dump() + " is not one of " + values->dump());
    }
  }
  if (const auto members = schema.find("allOf"); members != schema.end()) {
    // Members are checked as open objects because each declares only part of the keys. With {a}
    // and {b} as members, the value {a, b} would otherwise fail both; the union is judged further
    // down, at the level that holds the allOf.
    for (const auto& member : *members) check(value, member, path, false, faults);
  }
  if (const auto branches = schema.find("anyOf"); branches != schema.end()) {
    // A branch describes the same value, not a nested one, so the flag is passed on unchanged.
    checkBranches(value, *branches, path, closedObjects, faults);
  }
  if (const auto branches = schema.find("oneOf"); branches != schema.end()) {
    checkBranches(value, *branches, path, closedObjects, faults);
  }
  if (value.is_object()) {
    const auto properties = schema.find("properties");
    for (const auto& [key, member] : value.items()) {
      if (properties != schema.end() && properties->contains(key)) {
        // A nested value starts afresh as closed, even below an allOf member that was itself
        // checked as open.
        check(member, properties->at(key), path + "/" + key, true, faults);
      } else if (const auto others = schema.find("additionalProperties"); others != schema.end()) {
        check(member, *others, path + "/" + key, true, faults);
      }
    }
    if (const auto required = schema.find("required"); required != schema.end()) {
      for (const auto& name : *required) {
        if (!value.contains(name.get<std::string>())) faults.push_back(path + ": lacks " + name.dump());
      }
    }
    std::set<std::string> declared;
    // A schema made only of anyOf or oneOf declares nothing itself, so this is false for it and
    // its branches do the judging.
    if (closedObjects && declaredProperties(schema, declared)) {
      for (const auto& [key, _] : value.items()) {
        if (!declared.contains(key)) faults.push_back(path + ": unknown key \"" + key + "\"");
      }
    }
  }
  if (value.is_array()) {
    if (const auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) check(value[i], *items, path + "/" + std::to_string(i), true, faults);
    }
    if (schema.contains("minItems") && value.size() < schema.at("minItems").get<std::size_t>()) {
      faults.push_back(path + ": too few items");
    }
    if (schema.contains("maxItems") && value.size() > schema.at("maxItems").get<std::size_t>()) {
      faults.push_back(path + ": too many items");
    }
  }
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    if (schema.contains("minLength") && codePoints(text) < schema.at("minLength").get<std::size_t>()) {
      faults.push_back(path + ": shorter than " + schema.at("minLength").dump());
    }
    if (schema.contains("maxLength") && codePoints(text) > schema.at("maxLength").get<std::size_t>()) {
      faults.push_back(path + ": longer than " + schema.at("maxLength").dump());
    }
    // Searches instead of matching the whole text, since schema patterns are not anchored: "b"
    // accepts "abc".
    if (schema.contains("pattern") && !std::regex_search(text, std::regex(schema.at("pattern").get<std::string>()))) {
      faults.push_back(path + ": does not match " + schema.at("pattern").dump());
    }
  }
  if (value.is_number()) {
    // Both bounds are inclusive: a value equal to the minimum or maximum passes.
    if (schema.contains("minimum") && value.get<double>() < schema.at("minimum").get<double>()) {
      faults.push_back(path + ": below " + schema.at("minimum").dump());
    }
    if (schema.contains("maximum") && value.get<double>() > schema.at("maximum").get<double>()) {
      faults.push_back(path + ": above " + schema.at("maximum").dump());
    }
  }
}

}  // namespace

std::vector<std::string> openAPIViolations(const nlohmann::json& value, const std::string& component) {
  Faults faults;
  // The empty path is the JSON pointer of the whole value, so a fault at the top reads ": lacks
  // \"name\"". An unknown component name throws instead of being reported.
  check(value, components().at(component), "", true, faults);
  return faults;
}

}  // namespace velmora::testing
