/*
 * Converts schemas to and from JSON and gives them equality and hashing. Encoding starts in the
 * Schema serializer, which writes a boolean or an empty object itself and otherwise passes its
 * enum, title and description to PropertyType::encode, so that they land in the same JSON object
 * as the type's own keywords. Decoding reads one object twice, first for those shared keywords and
 * then for the type, and recurses through items, properties and additionalProperties. A depth
 * counter per thread bounds that recursion.
 */
#include "velmora/json/schema.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "support/json_optional.hpp"

namespace velmora::LLM {

namespace {

using Kind = Schema::PropertyType::Kind;

// The JSON Schema type names.
constexpr std::array<std::pair<std::string_view, Kind>, 7> typeNames{{
    {"string", Kind::string},
    {"integer", Kind::integer},
    {"number", Kind::number},
    {"boolean", Kind::boolean},
    {"null", Kind::null},
    {"array", Kind::array},
    {"object", Kind::object},
}};

// The search result is dereferenced unchecked, so a new Kind needs a row in typeNames as well;
// without one this would read past the end of the table.
std::string_view typeName(Kind kind) {
  const auto entry = std::find_if(typeNames.begin(), typeNames.end(), [&](const auto& e) { return e.second == kind; });
  return entry->first;  // every Kind has a name
}

// Exact, case-sensitive match.
std::optional<Kind> kindNamed(std::string_view name) {
  const auto entry = std::find_if(typeNames.begin(), typeNames.end(), [&](const auto& e) { return e.first == name; });
  if (entry == typeNames.end()) return std::nullopt;
  return entry->second;
}

}  // namespace

// Returns string literals, so nothing is allocated under noexcept and the pointer outlives the
// exception object.
const char* Schema::SchemaError::what() const noexcept {
  switch (kind_) {
    case Kind::codingError: return "the JSON schema has an unknown type name or an unusable enum value";
    case Kind::additionalReasoningKeyNotFirst: return "the additional reasoning key is not the first key";
  }
  return "schema error";
}

std::string_view Schema::SchemaError::caseName() const noexcept { return rawValue(kind_); }

bool operator==(const Schema& a, const Schema& b) {
  // The pointer comparison settles a shared type and two missing types at once. Types are compared
  // by content only when both exist, which the dereferences rely on.
  const bool sameType = a.type_ == b.type_ || (a.type_ && b.type_ && *a.type_ == *b.type_);
  return sameType && a.degenerateBooleanType_ == b.degenerateBooleanType_ && a.description_ == b.description_ &&
         a.title_ == b.title_;
}

std::size_t Schema::hashValue() const {
  // The type is hashed by content, as operator== compares it; hashing its address would give equal
  // schemas different hashes. The leading flag tells a missing type from one whose own hash is 0.
  return hashOf(type_ != nullptr, type_ ? type_->hashValue() : 0, degenerateBooleanType_, title_, description_);
}

std::size_t Schema::PropertyType::hashValue() const {
  // The payload accessors are called only after the kind is known. Kinds other than array and
  // object have no payload here, so the kind alone is their hash.
  if (kind_ == Kind::array) return hashOf(kind_, array().items);
  if (kind_ == Kind::object) {
    const Object& payload = object();
    return hashOf(kind_, payload.properties, payload.requiredProperties, payload.additionalProperties);
  }
  return hashOf(kind_);
}

void Schema::PropertyType::encode(nlohmann::json& to, const std::optional<std::vector<ScalarValue>>& enumeration,
                                  const std::optional<std::string>& title,
                                  const std::optional<std::string>& description) const {
  // Built aside and moved in at the end: if a nested value fails, `to` is untouched and nothing leaks
  // (nlohmann/json does not free a value whose converting constructor is interrupted by a throw).
  auto schema = nlohmann::json::object();
  schema["type"] = typeName(kind_);
  if (kind_ == Kind::array) {
    detail::putOptional(schema, "items", array().items);
  } else if (kind_ == Kind::object) {
    const Object& payload = object();
    detail::putOptional(schema, "properties", payload.properties);
    detail::putOptional(schema, "required", payload.requiredProperties);
    detail::putOptional(schema, "additionalProperties", payload.additionalProperties);
  }
  detail::putOptional(schema, "enum", enumeration);
  detail::putOptional(schema, "title", title);
  detail::putOptional(schema, "description", description);
  to = std::move(schema);
}

}  // namespace velmora::LLM

namespace nlohmann {

using velmora::LLM::Schema;

void adl_serializer<Schema>::to_json(json& to, const Schema& schema) {
  // Tests for presence, not truth: a stored false takes this branch too and is written as false.
  // The last branch may dereference type() because the one before it has dealt with a missing
  // type.
  if (const auto boolean = schema.degenerateBooleanType()) {
    to = *boolean;
  } else if (!schema.type()) {
    to = json::object();
  } else {
    schema.type()->encode(to, schema.enumeration(), schema.title(), schema.description());
  }
}

Schema adl_serializer<Schema>::from_json(const json& from) {
  // Nested schemas decode recursively: the depth is bounded before a hostile document exhausts the stack.
  thread_local std::size_t depth = 0;
  // One Level lives for each schema being decoded on this thread, so an array schema with a string
  // schema as its items reaches depth 2. The limit is tested before the increment because a
  // constructor that throws gets no destructor call. Once built, the guard also restores the count
  // when decoding fails with an exception.
  struct Level {
    explicit Level(const json& at) {
      if (depth == Schema::maxNesting) {
        throw json::other_error::create(
            503, "a schema nested deeper than " + std::to_string(Schema::maxNesting) + " levels is refused", &at);
      }
      ++depth;
    }
    ~Level() { --depth; }
    // A copy would lower depth a second time when destroyed.
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
  } level(from);
  // Anything but an object must be a boolean schema; get<bool>() raises the decoder's own type error.
  if (!from.is_object()) return Schema(from.get<bool>());
  auto title = velmora::detail::getOptional<std::string>(from, "title");
  auto description = velmora::detail::getOptional<std::string>(from, "description");
  auto enumeration = velmora::detail::getOptional<std::vector<Schema::ScalarValue>>(from, "enum");
  // Reads the same object again, now for the type and its keywords. Nested schemas re-enter this
  // function while level is still alive, which is how their depth adds up.
  return Schema(from.get<Schema::PropertyType>(), std::move(enumeration), std::move(title), std::move(description));
}

void adl_serializer<Schema::PropertyType>::to_json(json& to, const Schema::PropertyType& type) {
  // A bare type has no enum, title or description to write; those belong to the Schema around it.
  type.encode(to, std::nullopt, std::nullopt, std::nullopt);
}

Schema::PropertyType adl_serializer<Schema::PropertyType>::from_json(const json& from) {
  using PropertyType = Schema::PropertyType;
  using velmora::detail::getOptional;
  // A missing or non-string type, such as a list of names, fails with nlohmann/json's own error.
  // An unknown name, or a known one in other case such as "String", becomes a codingError.
  const auto kind = velmora::LLM::kindNamed(from.at("type").get<std::string>());
  if (!kind) throw Schema::SchemaError(Schema::SchemaError::Kind::codingError);
  switch (*kind) {
    case PropertyType::Kind::string: return PropertyType::string();
    case PropertyType::Kind::integer: return PropertyType::integer();
    case PropertyType::Kind::number: return PropertyType::number();
    case PropertyType::Kind::boolean: return PropertyType::boolean();
    case PropertyType::Kind::null: return PropertyType::null();
    case PropertyType::Kind::array: return PropertyType::array(getOptional<Schema>(from, "items"));
    case PropertyType::Kind::object: break;
  }
  // Only the object kind gets this far. The map sorts properties by name, so their order in the
  // document is not kept.
  auto properties = getOptional<std::map<std::string, Schema>>(from, "properties");
  auto required = getOptional<std::vector<std::string>>(from, "required");
  auto additional = getOptional<Schema>(from, "additionalProperties");
  return PropertyType::object(std::move(properties), std::move(required), std::move(additional));
}

void adl_serializer<Schema::ScalarValue>::to_json(json& to, const Schema::ScalarValue& value) {
  using Kind = Schema::ScalarValue::Kind;
  switch (value.kind()) {
    case Kind::string: to = value.string(); return;
    case Kind::number:
      // The encoder would write NaN or infinity as null, which changes what the enum allows.
      if (!std::isfinite(value.number())) {
        throw json::other_error::create(502, "a non-finite number cannot be written as a JSON enum value", &to);
      }
      to = value.number();
      return;
    // Stays an integer in the output: an int_ of 3 is written as 3, a number of 3 as 3.0. Both
    // read back as number.
    case Kind::int_: to = value.int_(); return;
    case Kind::boolean: to = value.boolean(); return;
  }
}

Schema::ScalarValue adl_serializer<Schema::ScalarValue>::from_json(const json& from) {
  using ScalarValue = Schema::ScalarValue;
  // Floating point is tried before integer, so every JSON number is a `number`; `int_` values exist only
  // when built in code.
  if (from.is_string()) return ScalarValue::string(from.get<std::string>());
  if (from.is_number()) return ScalarValue::number(from.get<double>());
  if (from.is_boolean()) return ScalarValue::boolean(from.get<bool>());
  // Null, arrays and objects end up here, since an enum value must be a scalar other than null.
  throw Schema::SchemaError(Schema::SchemaError::Kind::codingError);
}

}  // namespace nlohmann
