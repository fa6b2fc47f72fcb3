#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/support/error.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora::LLM {

// A JSON Schema document: the shape of the structured output asked of a model. Covers the subset that
// structured output needs (the seven type keywords, items, properties, required, additionalProperties,
// enum, title, description) and the boolean schemas `true` and `false`.
//
// Exactly one of type() and degenerateBooleanType() is present. Values are immutable; copies share
// their sub-schemas, which is safe because nothing can change them.
//
//   using PropertyType = Schema::PropertyType;
//   const Schema person(PropertyType::object(
//       std::map<std::string, Schema>{{"name", Schema(PropertyType::string())}, {"age", Schema(PropertyType::integer())}},
//       std::vector<std::string>{"name", "age"}, Schema::degenerateFalse()));
//   nlohmann::json(person).dump();  // {"additionalProperties":false,"properties":{...},...}
//
// JSON: nlohmann::json(schema) encodes, json.get<Schema>() decodes (both via the adl_serializer
// specialisations at the end of this header).
class Schema {
 public:
  class PropertyType;

  // One allowed value of an `enum`.
  class ScalarValue {
    // Alternatives in the order of Kind.
    using Value = std::variant<std::string, double, std::int64_t, bool>;

   public:
    enum class Kind { string, number, int_, boolean };

    static ScalarValue string(std::string value) { return ScalarValue(std::in_place_index<0>, std::move(value)); }
    static ScalarValue number(double value) { return ScalarValue(std::in_place_index<1>, value); }
    static ScalarValue int_(std::int64_t value) { return ScalarValue(std::in_place_index<2>, value); }
    static ScalarValue boolean(bool value) { return ScalarValue(std::in_place_index<3>, value); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    // Payload accessors; the one of another case throws std::bad_variant_access.
    const std::string& string() const { return std::get<0>(value_); }
    double number() const { return std::get<1>(value_); }
    std::int64_t int_() const { return std::get<2>(value_); }
    bool boolean() const { return std::get<3>(value_); }

    // Same case and equal payload: number(1.0) and int_(1) differ.
    friend bool operator==(const ScalarValue&, const ScalarValue&) = default;

   private:
    // Built in place: the case is chosen by index, never by conversion of the payload.
    template <std::size_t index, typename T>
    ScalarValue(std::in_place_index_t<index> tag, T&& value) : value_(tag, std::forward<T>(value)) {}
    Value value_;
  };

  class SchemaError : public std::exception, public Error {
   public:
    enum class Kind {
      // Decoding met a type name outside the seven, or an enum element that is no scalar.
      codingError,
      // Part of the public error set; nothing here raises it.
      additionalReasoningKeyNotFirst,
    };

    explicit SchemaError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;
    std::string_view typeName() const noexcept override { return "SchemaError"; }
    // The name of the case: rawValue(kind()).
    std::string_view caseName() const noexcept override;

    friend bool operator==(const SchemaError& a, const SchemaError& b) noexcept { return a.kind_ == b.kind_; }
    std::size_t hashValue() const noexcept { return hashOf(kind_); }

   private:
    Kind kind_;
  };

  // A schema of the given type. Every argument is required; pass std::nullopt for an absent one.
  Schema(PropertyType type, std::optional<std::vector<ScalarValue>> enumeration, std::optional<std::string> title,
         std::optional<std::string> description);
  // A schema of the given type alone: no enumeration, title or description.
  explicit Schema(PropertyType type);

  // The boolean schema `true` (any value) or `false` (no value). Takes a bool and nothing that merely
  // converts to one, so Schema(0), Schema(1.5) or Schema("x") do not compile.
  template <std::same_as<bool> Bool>
  explicit Schema(Bool degenerateBooleanType) : degenerateBooleanType_(degenerateBooleanType) {}

  // The schema that admits no value; mostly an object's additionalProperties.
  static Schema degenerateFalse() { return Schema(false); }
  // The schema in which every field is absent (no type, no boolean value, no enumeration, title or
  // description). It is written as {}, which admits any value; decoding never makes one.
  static Schema empty() { return Schema(); }

  // The deepest nesting that decoding accepts (the outermost schema is level 1): every level costs a
  // few stack frames in decoding, encoding, comparing and hashing, so a deeper document fails to
  // decode instead of exhausting the stack. Real schemas stay far below it.
  static constexpr std::size_t maxNesting = 256;

  // Absent (nullptr) for a boolean schema and for the schema without fields.
  const PropertyType* type() const noexcept { return type_.get(); }
  std::optional<bool> degenerateBooleanType() const noexcept { return degenerateBooleanType_; }
  const std::optional<std::vector<ScalarValue>>& enumeration() const noexcept { return enumeration_; }
  const std::optional<std::string>& title() const noexcept { return title_; }
  const std::optional<std::string>& description() const noexcept { return description_; }

  // Compares type, degenerateBooleanType, title and description; the enumeration takes no part, so
  // schemas that differ only in their allowed values are equal.
  friend bool operator==(const Schema& a, const Schema& b);
  // Hashes what equality compares (the enumeration takes no part), the sub-schemas included: request
  // records that carry a schema are told apart by their hash.
  std::size_t hashValue() const;

 private:
  Schema() = default;

  // Behind a pointer because PropertyType holds Schemas; shared because both are immutable.
  std::shared_ptr<const PropertyType> type_;
  std::optional<bool> degenerateBooleanType_;
  std::optional<std::vector<ScalarValue>> enumeration_;
  std::optional<std::string> title_;
  std::optional<std::string> description_;
};

constexpr auto rawValueTable(Schema::SchemaError::Kind) {
  using enum Schema::SchemaError::Kind;
  return makeRawValueTable<Schema::SchemaError::Kind>("LLM::Schema::SchemaError::Kind",
      {{codingError, "codingError"}, {additionalReasoningKeyNotFirst, "additionalReasoningKeyNotFirst"}});
}

// The JSON Schema `type` of a schema with its sub-schemas: array items; object properties, required
// names and the schema of other properties.
class Schema::PropertyType {
 public:
  enum class Kind { array, object, string, integer, number, boolean, null };

  struct Array {
    std::optional<Schema> items;
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct Object {
    std::optional<std::map<std::string, Schema>> properties;
    std::optional<std::vector<std::string>> requiredProperties;  // order kept: ["b","a"] != ["a","b"]
    std::optional<Schema> additionalProperties;                  // usually Schema::degenerateFalse()
    friend bool operator==(const Object&, const Object&) = default;
  };

  static PropertyType array(std::optional<Schema> items) { return PropertyType(Kind::array, Array{std::move(items)}); }
  static PropertyType object(std::optional<std::map<std::string, Schema>> properties,
                             std::optional<std::vector<std::string>> requiredProperties,
                             std::optional<Schema> additionalProperties) {
    return PropertyType(Kind::object,
                        Object{std::move(properties), std::move(requiredProperties), std::move(additionalProperties)});
  }
  static PropertyType string() { return PropertyType(Kind::string, {}); }
  static PropertyType integer() { return PropertyType(Kind::integer, {}); }
  static PropertyType number() { return PropertyType(Kind::number, {}); }
  static PropertyType boolean() { return PropertyType(Kind::boolean, {}); }
  static PropertyType null() { return PropertyType(Kind::null, {}); }

  Kind kind() const noexcept { return kind_; }
  // Payload accessors; the one of another case throws std::bad_variant_access.
  const Array& array() const { return std::get<Array>(payload_); }
  const Object& object() const { return std::get<Object>(payload_); }

  // Replaces `to` with the JSON object of a schema of this type carrying the given other fields.
  // Absent fields are left out; an empty enumeration is written as []. A non-finite `number` in the
  // enumeration has no JSON form and throws nlohmann::json::other_error.
  void encode(nlohmann::json& to, const std::optional<std::vector<ScalarValue>>& enumeration,
              const std::optional<std::string>& title, const std::optional<std::string>& description) const;

  // Same case with equal payloads (sub-schemas by Schema equality).
  friend bool operator==(const PropertyType&, const PropertyType&) = default;
  std::size_t hashValue() const;

 private:
  PropertyType(Kind kind, std::variant<std::monostate, Array, Object> payload)
      : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::variant<std::monostate, Array, Object> payload_;
};

inline Schema::Schema(PropertyType type, std::optional<std::vector<ScalarValue>> enumeration,
                      std::optional<std::string> title, std::optional<std::string> description)
    : type_(std::make_shared<const PropertyType>(std::move(type))),
      enumeration_(std::move(enumeration)),
      title_(std::move(title)),
      description_(std::move(description)) {}

inline Schema::Schema(PropertyType type) : Schema(std::move(type), std::nullopt, std::nullopt, std::nullopt) {}

// A host's result type for structured output: decodable from JSON (json.get<T>() works, through a
// from_json or an adl_serializer) and describing itself with three static functions.
//
//   struct Person {
//     std::string name;
//     std::int64_t age;
//     static std::string schemaName() { return "person"; }
//     static std::string defaultInstructions() { return "Describe one person."; }
//     static LLM::Schema schema() { return ...; }  // see the example at LLM::Schema
//   };
//   void from_json(const nlohmann::json& json, Person& person);
template <typename T>
concept SchemaDefinition = requires(const nlohmann::json& json) {
  { json.get<T>() } -> std::same_as<T>;
  { T::schemaName() } -> std::convertible_to<std::string>;
  { T::defaultInstructions() } -> std::convertible_to<std::string>;
  { T::schema() } -> std::convertible_to<Schema>;
};

}  // namespace velmora::LLM

// JSON encoding and decoding. Decoding errors: SchemaError::Kind::codingError for a type name outside
// the seven or an enum element that is no scalar; nlohmann/json's own exceptions for a missing "type",
// a value of the wrong JSON kind or a malformed nested schema, and its other_error 503 for a schema
// nested deeper than Schema::maxNesting levels. Keys other than the schema's own are
// ignored; null counts as absent.
namespace nlohmann {

// `true`/`false` for a boolean schema, otherwise an object. Decodes an object, else a bool.
template <>
struct adl_serializer<velmora::LLM::Schema> {
  static void to_json(json& to, const velmora::LLM::Schema& schema);
  static velmora::LLM::Schema from_json(const json& from);
};

// As a schema of that type with no enumeration, title or description; decodes from a schema object.
template <>
struct adl_serializer<velmora::LLM::Schema::PropertyType> {
  static void to_json(json& to, const velmora::LLM::Schema::PropertyType& type);
  static velmora::LLM::Schema::PropertyType from_json(const json& from);
};

// Decoding tries string, then number, then boolean: every JSON number, also 3, becomes `number`.
template <>
struct adl_serializer<velmora::LLM::Schema::ScalarValue> {
  static void to_json(json& to, const velmora::LLM::Schema::ScalarValue& value);
  static velmora::LLM::Schema::ScalarValue from_json(const json& from);
};

}  // namespace nlohmann

template <>
struct std::hash<velmora::LLM::Schema> : velmora::HashByHashValue<velmora::LLM::Schema> {};
template <>
struct std::hash<velmora::LLM::Schema::PropertyType> : velmora::HashByHashValue<velmora::LLM::Schema::PropertyType> {};
template <>
struct std::hash<velmora::LLM::Schema::SchemaError> : velmora::HashByHashValue<velmora::LLM::Schema::SchemaError> {};
