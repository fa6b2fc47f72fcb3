/*
 * Checks a JSON Schema model in both directions, from Schema to JSON text and back, along with its
 * equality, hashing and errors. Small helpers build the schemas, and encoded and decoded carry
 * them through nlohmann::json, so most tables pair a schema with its text. Equality leaves
 * enumerations out, so tests that care about enum values compare the text or the values as well.
 * The last part checks at compile time which host types satisfy SchemaDefinition, then describes
 * one such type and decodes an answer into it.
 */
#include "velmora/json/schema.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::LLM {

// Failure messages show schemas as their JSON text.
static void PrintTo(const Schema& schema, std::ostream* os) { *os << nlohmann::json(schema).dump(); }

namespace {

using PropertyType = Schema::PropertyType;
using ScalarValue = Schema::ScalarValue;
using SchemaError = Schema::SchemaError;
using Properties = std::map<std::string, Schema>;
using Names = std::vector<std::string>;
using Values = std::vector<ScalarValue>;

// The values become a present enumeration even when the list is empty: withEnum(type, {}) is
// written with "enum":[], whereas a Schema built from the type alone has no enum key.
Schema withEnum(PropertyType type, Values values) {
  return Schema(std::move(type), std::move(values), std::nullopt, std::nullopt);
}
Schema titled(PropertyType type, std::string title) {
  return Schema(std::move(type), std::nullopt, std::move(title), std::nullopt);
}
Schema described(PropertyType type, std::string description) {
  return Schema(std::move(type), std::nullopt, std::nullopt, std::move(description));
}

// name and age, both required in that order, nothing else allowed.
Schema person() {
  // Properties is a map sorted by key, so only Names carries an order. The written form therefore
  // has age before name under properties, but name before age under required.
  return Schema(PropertyType::object(
      Properties{{"name", Schema(PropertyType::string())}, {"age", Schema(PropertyType::integer())}},
      Names{"name", "age"}, Schema::degenerateFalse()));
}

// nlohmann::json sorts the keys of an object, so the text does not depend on the order in which
// fields are written and can be compared as a plain string.
std::string encoded(const Schema& schema) { return nlohmann::json(schema).dump(); }
Schema decoded(const char* text) { return nlohmann::json::parse(text).get<Schema>(); }

// The boolean constructor takes a bool and nothing that merely converts to one.
static_assert(std::is_constructible_v<Schema, bool>);
// The constructor has to stay explicit, or a plain true could be passed by accident wherever a
// Schema is expected.
static_assert(!std::is_convertible_v<bool, Schema>);
// A number or a pointer converts to bool without a cast. If these were accepted, Schema("string")
// would compile and mean the schema written as true, not a string type.
static_assert(!std::is_constructible_v<Schema, int>);
static_assert(!std::is_constructible_v<Schema, double>);
static_assert(!std::is_constructible_v<Schema, const char*>);
static_assert(!std::is_constructible_v<Schema, std::nullptr_t>);
// With no default constructor there is no empty Schema for nlohmann to fill in, so get<Schema>()
// depends on a conversion that returns the finished value.
static_assert(!std::is_default_constructible_v<Schema>);

TEST(Schema, Encodes) {
  struct Case {
    const char* name;
    Schema schema;
    const char* json;
  };
  // An absent part leaves no key, while a present but empty one is written: the bare object gives
  // just its type, the one with empty parts also gives {} and []. Enum values keep their order and
  // their case, so number(2.0) is written as 2.0 and int_(2) as 2.
  const std::vector<Case> cases{
      {"false schema", Schema::degenerateFalse(), "false"},
      {"true schema", Schema(true), "true"},
      {"person", person(),
       R"({"additionalProperties":false,"properties":{"age":{"type":"integer"},"name":{"type":"string"}},)"
       R"("required":["name","age"],"type":"object"})"},
      {"bare object", Schema(PropertyType::object(std::nullopt, std::nullopt, std::nullopt)), R"({"type":"object"})"},
      {"empty object parts", Schema(PropertyType::object(Properties{}, Names{}, Schema(true))),
       R"({"additionalProperties":true,"properties":{},"required":[],"type":"object"})"},
      {"bare array", Schema(PropertyType::array(std::nullopt)), R"({"type":"array"})"},
      {"array of false", Schema(PropertyType::array(Schema::degenerateFalse())), R"({"items":false,"type":"array"})"},
      {"string", Schema(PropertyType::string()), R"({"type":"string"})"},
      {"integer", Schema(PropertyType::integer()), R"({"type":"integer"})"},
      {"number", Schema(PropertyType::number()), R"({"type":"number"})"},
      {"boolean", Schema(PropertyType::boolean()), R"({"type":"boolean"})"},
      {"null", Schema(PropertyType::null()), R"({"type":"null"})"},
      {"empty enum", withEnum(PropertyType::string(), {}), R"({"enum":[],"type":"string"})"},
      {"enum of every kind in order",
       withEnum(PropertyType::string(), {ScalarValue::string("b"), ScalarValue::number(2.0), ScalarValue::int_(2),
                                         ScalarValue::number(-0.5), ScalarValue::boolean(false),
                                         ScalarValue::string("a")}),
       R"({"enum":["b",2.0,2,-0.5,false,"a"],"type":"string"})"},
      {"int64 extremes",
       withEnum(PropertyType::integer(), {ScalarValue::int_(std::numeric_limits<std::int64_t>::min()),
                                          ScalarValue::int_(std::numeric_limits<std::int64_t>::max())}),
       R"({"enum":[-9223372036854775808,9223372036854775807],"type":"integer"})"},
      {"title and description", Schema(PropertyType::number(), std::nullopt, "Price", "in \"euro\""),
       R"({"description":"in \"euro\"","title":"Price","type":"number"})"},
      {"nested",
       described(PropertyType::object(
                     Properties{{"tags", Schema(PropertyType::array(withEnum(PropertyType::string(),
                                                                            {ScalarValue::string("x")})))},
                                {"meta", titled(PropertyType::object(std::nullopt, std::nullopt, Schema(true)), "M")}},
                     std::nullopt, std::nullopt),
                 "root"),
       R"({"description":"root","properties":{"meta":{"additionalProperties":true,"title":"M","type":"object"},)"
       R"("tags":{"items":{"enum":["x"],"type":"string"},"type":"array"}},"type":"object"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(c.schema), c.json);
  }
}

TEST(Schema, RefusesToWriteNonFiniteEnumNumbers) {
  // nlohmann's dump writes NaN and infinity as null without an error, which would silently change
  // the enumeration. The refusal must therefore come while the schema is turned into JSON, before
  // any text is made.
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto bad = withEnum(PropertyType::number(), {ScalarValue::number(value)});
    // The bad value sits in the items of an array that is itself a property, so the refusal has to
    // work below the top level too.
    const auto deep = Schema(PropertyType::object(Properties{{"a", Schema(PropertyType::array(bad))}}, std::nullopt,
                                                 std::nullopt));
    for (const auto& schema : {bad, deep}) {
      EXPECT_THROW(encoded(schema), nlohmann::json::other_error);
      // A failed encode must leave its target as it was. On success the old content is replaced,
      // so clearing the target before the values are checked would lose "kept" here. Both schemas
      // are typed, hence type() is not null.
      nlohmann::json to = {{"kept", true}};
      EXPECT_THROW(schema.type()->encode(to, schema.enumeration(), "t", std::nullopt), nlohmann::json::other_error);
      EXPECT_EQ(to.dump(), R"({"kept":true})");
    }
  }
}

TEST(Schema, Decodes) {
  struct Case {
    const char* json;
    Schema expected;
  };
  // Only the type's own parts are read: items and properties beside a string type are dropped
  // without an error, and so is "Title", because keys are case-sensitive. The order of keys under
  // properties does not matter, but the order of required does, as the person row relies on name
  // coming before age.
  const std::vector<Case> cases{
      {"false", Schema::degenerateFalse()},
      {"true", Schema(true)},
      {R"({"type":"object"})", Schema(PropertyType::object(std::nullopt, std::nullopt, std::nullopt))},
      {R"({"type":"object","required":["name","age"],"additionalProperties":false,)"
       R"("properties":{"name":{"type":"string"},"age":{"type":"integer"}}})",
       person()},
      {R"({"type":"array","items":{"type":"null","title":"nothing"}})",
       Schema(PropertyType::array(titled(PropertyType::null(), "nothing")))},
      {R"({"type":"boolean","description":"d","title":"t"})",
       Schema(PropertyType::boolean(), std::nullopt, "t", "d")},
      // Every JSON number is a `number`, also an integral one.
      {R"({"type":"string","enum":[1,"a",true,-7,2.5]})",
       withEnum(PropertyType::string(), {ScalarValue::number(1.0), ScalarValue::string("a"), ScalarValue::boolean(true),
                                         ScalarValue::number(-7.0), ScalarValue::number(2.5)})},
      {R"({"type":"number","enum":[]})", withEnum(PropertyType::number(), {})},
      // Keys that are not the schema's own are ignored.
      {R"({"type":"integer","minimum":0,"format":"int32","$schema":"x","Title":"not a title"})",
       Schema(PropertyType::integer())},
      {R"({"type":"string","items":{"type":"string"},"properties":{}})", Schema(PropertyType::string())},
      // null counts as absent.
      {R"({"type":"object","title":null,"properties":null,"additionalProperties":null})",
       Schema(PropertyType::object(std::nullopt, std::nullopt, std::nullopt))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Schema schema = decoded(c.json);
    EXPECT_EQ(schema, c.expected);
    // Equality ignores enumerations and cannot tell number(1.0) from int_(1); the written form can.
    EXPECT_EQ(encoded(schema), encoded(c.expected));
  }
}

// What decoding `text` throws, as "codingError", nlohmann's "type_error.302" and the like, or "decoded".
std::string decodingFailure(const char* text) {
  // Parsing stays outside the try block, so malformed JSON in a row makes the test fail with the
  // parser's exception and is not mistaken for a decoding failure.
  const auto json = nlohmann::json::parse(text);
  try {
    (void)json.get<Schema>();
    return "decoded";
  } catch (const SchemaError& e) {
    return e.kind() == SchemaError::Kind::codingError ? "codingError" : "additionalReasoningKeyNotFirst";
  } catch (const nlohmann::json::exception& e) {
    const std::string what = e.what();  // "[json.exception.type_error.302] ..."
    // The name starts after the second dot. In the sample text the dots are at positions 5 and 15,
    // so begin is 16, and the bracket at 30 gives a length of 14, which is "type_error.302".
    const auto begin = what.find('.', what.find('.') + 1) + 1;
    return what.substr(begin, what.find(']') - begin);
  }
}

TEST(Schema, DecodingFailsWithTheRightError) {
  struct Case {
    const char* json;
    const char* failure;
  };
  // Type names must match exactly, with no change of case and no trimming. A missing type gives
  // out_of_range.403, but a null one gives type_error.302, since null counts as absent for
  // optional fields such as title and not for type. An error inside a nested schema comes out
  // unchanged, as the array of "text" shows. When a document has several faults, the reading order
  // decides which one is reported.
  const std::vector<Case> cases{
      // Not an object, so it must be a boolean.
      {R"("false")", "type_error.302"},
      {"0", "type_error.302"},
      {"null", "type_error.302"},
      {"[]", "type_error.302"},
      // The type name.
      {R"({"type":"text"})", "codingError"},
      {R"({"type":"String"})", "codingError"},
      {R"({"type":" string"})", "codingError"},
      {R"({"type":""})", "codingError"},
      {R"({"title":"x"})", "out_of_range.403"},
      {R"({})", "out_of_range.403"},
      {R"({"type":["string","null"]})", "type_error.302"},
      {R"({"type":null})", "type_error.302"},
      // Enumerations.
      {R"({"type":"string","enum":[null]})", "codingError"},
      {R"({"type":"string","enum":["a",[1]]})", "codingError"},
      {R"({"type":"string","enum":[{}]})", "codingError"},
      {R"({"type":"string","enum":"a"})", "type_error.302"},
      {R"({"enum":[null]})", "codingError"},  // read before the type
      // The other fields and nested schemas.
      {R"({"type":"string","title":5})", "type_error.302"},
      {R"({"type":"string","description":false})", "type_error.302"},
      {R"({"type":"array","items":"string"})", "type_error.302"},
      {R"({"type":"array","items":{"type":"text"}})", "codingError"},
      {R"({"type":"object","properties":{"a":{"type":"string"},"b":{}}})", "out_of_range.403"},
      {R"({"type":"object","properties":[{"type":"string"}]})", "type_error.302"},
      {R"({"type":"object","required":"name"})", "type_error.302"},
      {R"({"type":"object","required":["name",1]})", "type_error.302"},
      {R"({"type":"object","additionalProperties":0})", "type_error.302"},
      {R"({"type":"object","additionalProperties":{"type":"object","additionalProperties":{"type":"x"}}})",
       "codingError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(decodingFailure(c.json), c.failure);
  }
}

// A schema nested `levels` deep through `wrap` ("%" stands for the nested schema).
std::string nested(std::size_t levels, const std::string& wrap) {
  // The innermost string schema counts as a level, so each loop adds levels - 1 pieces. For levels
  // = 3 and the items wrapper the result is two openings up to "items":, the string schema, and
  // two closing braces. With levels = 1 it is the string schema alone.
  const auto at = wrap.find('%');
  std::string text;
  for (std::size_t level = 1; level < levels; ++level) text += wrap.substr(0, at);
  text += R"({"type":"string"})";
  for (std::size_t level = 1; level < levels; ++level) text += wrap.substr(at + 1);
  return text;
}

TEST(Schema, DecodingRefusesNestingBeyondItsLimitInsteadOfExhaustingTheStack) {
  // A schema can hold another one in items, in properties or in additionalProperties. Each path
  // needs its own row, because a level missed on one of them would let nesting there go on without
  // a limit.
  const std::vector<std::string> wraps{R"({"type":"array","items":%})",
                                       R"({"type":"object","properties":{"a":%}})",
                                       R"({"type":"object","additionalProperties":%})"};
  for (const auto& wrap : wraps) {
    SCOPED_TRACE(wrap);
    // This depth and the one a level deeper pin the limit from both sides: maxNesting levels
    // decode, and maxNesting + 1 gives other_error.503.
    const std::string deepest = nested(Schema::maxNesting, wrap);
    EXPECT_EQ(decodingFailure(deepest.c_str()), "decoded");
    const auto schema = nlohmann::json::parse(deepest).get<Schema>();
    // Whatever can be decoded must also survive being written, read again and compared at the full
    // depth, since those steps have to go through the nested levels too.
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(schema).dump()).get<Schema>(), schema);
    EXPECT_EQ(decodingFailure(nested(Schema::maxNesting + 1, wrap).c_str()), "other_error.503");
    // Deep enough to overflow the stack of a decoder that only recursed.
    EXPECT_EQ(decodingFailure(nested(100'000, wrap).c_str()), "other_error.503");
  }
  // The count starts afresh for every document, also after a refused one.
  EXPECT_EQ(decodingFailure(nested(Schema::maxNesting, wraps[0]).c_str()), "decoded");
}

TEST(Schema, EqualityIgnoresOnlyTheEnumeration) {
  struct Case {
    const char* name;
    Schema a;
    Schema b;
    bool equal;
  };
  const auto string = PropertyType::string;
  const auto bareObject = [] { return PropertyType::object(std::nullopt, std::nullopt, std::nullopt); };
  // Absent and empty count as different for title and properties, and absent differs from false
  // for additionalProperties. The enumeration is the one exception, at the top and in nested
  // schemas alike. A field added to Schema needs a row here that differs in that field alone.
  const std::vector<Case> cases{
      {"enum differs", withEnum(string(), {ScalarValue::string("a")}), withEnum(string(), {ScalarValue::int_(1)}),
       true},
      {"enum absent vs present", Schema(string()), withEnum(string(), {}), true},
      {"nested enum differs", Schema(PropertyType::array(withEnum(string(), {ScalarValue::string("a")}))),
       Schema(PropertyType::array(withEnum(string(), {ScalarValue::string("b")}))), true},
      {"title differs", titled(string(), "a"), titled(string(), "b"), false},
      {"title absent vs empty", Schema(string()), titled(string(), ""), false},
      {"description differs", described(string(), "a"), described(string(), "b"), false},
      {"title vs description", titled(string(), "a"), described(string(), "a"), false},
      {"type differs", Schema(PropertyType::integer()), Schema(PropertyType::number()), false},
      {"false vs false", Schema::degenerateFalse(), Schema(false), true},
      {"false vs true", Schema::degenerateFalse(), Schema(true), false},
      {"boolean vs typed", Schema(true), Schema(bareObject()), false},
      {"items absent vs present", Schema(PropertyType::array(std::nullopt)),
       Schema(PropertyType::array(Schema(string()))), false},
      {"items differ", Schema(PropertyType::array(Schema(string()))), Schema(PropertyType::array(titled(string(), "x"))),
       false},
      {"properties absent vs empty", Schema(bareObject()),
       Schema(PropertyType::object(Properties{}, std::nullopt, std::nullopt)), false},
      {"property key differs",
       Schema(PropertyType::object(Properties{{"a", Schema(string())}}, std::nullopt, std::nullopt)),
       Schema(PropertyType::object(Properties{{"b", Schema(string())}}, std::nullopt, std::nullopt)), false},
      {"property schema differs",
       Schema(PropertyType::object(Properties{{"a", Schema(string())}}, std::nullopt, std::nullopt)),
       Schema(PropertyType::object(Properties{{"a", Schema(true)}}, std::nullopt, std::nullopt)), false},
      {"required order differs", Schema(PropertyType::object(std::nullopt, Names{"a", "b"}, std::nullopt)),
       Schema(PropertyType::object(std::nullopt, Names{"b", "a"}, std::nullopt)), false},
      {"additionalProperties absent vs false", Schema(bareObject()),
       Schema(PropertyType::object(std::nullopt, std::nullopt, Schema::degenerateFalse())), false},
      {"same person", person(), person(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both orders are compared, so an equality that looks at the parts of one side only, and
    // misses what just the other side has, cannot pass.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // The hash follows equality, down to the sub-schemas.
    EXPECT_EQ(c.a.hashValue() == c.b.hashValue(), c.equal);
    // Unordered containers use std::hash, so it has to agree with hashValue(). The check before
    // this one asks more than hashing needs, because unequal values may share a hash. A new row
    // could thus fail through a mere collision, while equal schemas with different hashes would
    // break lookups.
    EXPECT_EQ(std::hash<Schema>{}(c.a), c.a.hashValue());
  }
}

TEST(Schema, RoundTripTurnsIntegerEnumValuesIntoNumbers) {
  // 2^53 is 9007199254740992, which a double holds exactly. One more would not survive the change
  // to number, as 2^53 + 1 rounds back to 2^53.
  const auto original =
      Schema(PropertyType::array(withEnum(PropertyType::integer(), {ScalarValue::int_(3), ScalarValue::int_(-40),
                                                                    ScalarValue::int_(1LL << 53)})),
             Values{ScalarValue::string("x")}, "T", "D");
  const auto back = decoded(encoded(original).c_str());

  // This holds although the nested values changed from int_ to number, because equality skips
  // enumerations. The outer enumeration holds a string, which comes back as it was, so just the
  // nested one needs its new values spelled out.
  EXPECT_EQ(back, original);
  EXPECT_EQ(back.enumeration(), original.enumeration());
  EXPECT_EQ(back.type()->array().items->enumeration(),
            (Values{ScalarValue::number(3.0), ScalarValue::number(-40.0), ScalarValue::number(9007199254740992.0)}));
}

TEST(Schema, BooleanSchemasHaveNoType) {
  const auto schema = decoded("false");
  // Callers have to test this pointer before they use it, since a boolean schema has no property
  // type to point to.
  EXPECT_EQ(schema.type(), nullptr);
  // An empty optional does not equal false, so this also proves that a value is present. Used as a
  // condition, the result would tell whether the schema is boolean, not which boolean it is.
  EXPECT_EQ(schema.degenerateBooleanType(), false);
  EXPECT_FALSE(schema.enumeration() || schema.title() || schema.description());

  const auto object = decoded(R"({"type":"object"})");
  // The next check dereferences the pointer, so a null one must end the test here.
  ASSERT_NE(object.type(), nullptr);
  EXPECT_EQ(object.type()->kind(), PropertyType::Kind::object);
  EXPECT_EQ(object.degenerateBooleanType(), std::nullopt);
}

TEST(SchemaPropertyType, EncodesAloneOrWithTheOtherFieldsOfASchema) {
  const auto type = PropertyType::array(Schema(PropertyType::null()));
  EXPECT_EQ(nlohmann::json(type).dump(), R"({"items":{"type":"null"},"type":"array"})");

  // The old key has to disappear, because encode replaces the target and does not merge into it.
  // The outcome equals the encoding of a whole Schema with the same fields, so the two ways of
  // writing cannot drift apart unnoticed.
  nlohmann::json to = {{"stale", 1}};
  const Values values{ScalarValue::boolean(true)};
  type.encode(to, values, "t", std::nullopt);
  EXPECT_EQ(to.dump(), R"({"enum":[true],"items":{"type":"null"},"title":"t","type":"array"})");
  EXPECT_EQ(to.dump(), encoded(Schema(type, values, "t", std::nullopt)));
}

TEST(SchemaPropertyType, DecodesFromASchemaObject) {
  // A property type takes just the type and its parts from the object, so the title is ignored and
  // the result equals one built without it.
  EXPECT_EQ(nlohmann::json::parse(R"({"type":"object","title":"x","required":["a"]})").get<PropertyType>(),
            PropertyType::object(std::nullopt, Names{"a"}, std::nullopt));
  EXPECT_THROW((void)nlohmann::json::parse(R"({"type":"list"})").get<PropertyType>(), SchemaError);
  EXPECT_NE(PropertyType::string(), PropertyType::array(std::nullopt));
  // Asking for the parts of another kind throws and does not return an empty value, so code must
  // look at kind() first.
  EXPECT_THROW((void)PropertyType::string().array(), std::bad_variant_access);
}

TEST(SchemaScalarValue, CasesDifferEvenWithTheSameMagnitude) {
  // The case is part of the value, which is why the round trip test has to expect number(3.0)
  // where the original had int_(3).
  EXPECT_NE(ScalarValue::number(1.0), ScalarValue::int_(1));
  EXPECT_NE(ScalarValue::boolean(true), ScalarValue::int_(1));
  EXPECT_EQ(ScalarValue::string("a"), ScalarValue::string("a"));
  EXPECT_EQ(ScalarValue::int_(7).kind(), ScalarValue::Kind::int_);
  EXPECT_THROW((void)ScalarValue::int_(7).number(), std::bad_variant_access);
}

TEST(SchemaError, IsComparableAndHashable) {
  const SchemaError coding(SchemaError::Kind::codingError);
  const SchemaError reasoning(SchemaError::Kind::additionalReasoningKeyNotFirst);
  EXPECT_EQ(coding, SchemaError(SchemaError::Kind::codingError));
  EXPECT_NE(coding, reasoning);
  // The third element equals the first, so the set keeps two. This works only if equal errors also
  // have equal hashes.
  const std::unordered_set<SchemaError> set{coding, reasoning, SchemaError(SchemaError::Kind::codingError)};
  EXPECT_EQ(set.size(), 2U);
  EXPECT_STRNE(coding.what(), reasoning.what());
  // A new kind has to be added here, in the position allCases gives it. It also needs a branch in
  // decodingFailure, which reports everything but codingError under the second name.
  EXPECT_EQ(allCases<SchemaError::Kind>(),
            (std::array{SchemaError::Kind::codingError, SchemaError::Kind::additionalReasoningKeyNotFirst}));
}

// A host's result type, written the documented way.
struct Person {
  std::string name;
  std::int64_t age = 0;
  static std::string schemaName() { return "person"; }
  static std::string defaultInstructions() { return "Describe one person."; }
  static Schema schema() { return person(); }
};
// nlohmann finds this function by argument-dependent lookup, so it must stay in the namespace of
// Person. at() throws when a key is missing, so an incomplete answer fails and does not leave age
// at 0.
void from_json(const nlohmann::json& json, Person& p) {
  json.at("name").get_to(p.name);
  json.at("age").get_to(p.age);
}

// All three static functions are present, but there is no from_json, so the lack of decoding alone
// keeps this type out.
struct NotDecodable {
  static std::string schemaName() { return "x"; }
  static std::string defaultInstructions() { return "x"; }
  static Schema schema() { return Schema(true); }
};
// The names exist as static data, so T::schema can be read but T::schema() cannot be called.
struct WithDataMembers {
  static inline const std::string schemaName = "x";
  static inline const std::string defaultInstructions = "x";
  static inline const Schema schema = Schema(true);
};
// An empty body is enough, since the function is only named in compile-time checks and never run.
// The attribute prevents a warning about an unused function.
[[maybe_unused]] void from_json(const nlohmann::json&, WithDataMembers&) {}
// These functions need an object, but a definition is described before any answer exists, when
// there is no value of the type yet.
struct WithInstanceMembers {
  std::string schemaName() const { return "x"; }
  std::string defaultInstructions() const { return "x"; }
  Schema schema() const { return Schema(true); }
};
[[maybe_unused]] void from_json(const nlohmann::json&, WithInstanceMembers&) {}

// These two decode; only the form of their members keeps them out.
static_assert(requires(const nlohmann::json& json) { json.get<WithDataMembers>(); });
static_assert(requires(const nlohmann::json& json) { json.get<WithInstanceMembers>(); });

static_assert(SchemaDefinition<Person>);
static_assert(!SchemaDefinition<NotDecodable>);
static_assert(!SchemaDefinition<WithDataMembers>);
static_assert(!SchemaDefinition<WithInstanceMembers>);
// int can be decoded from JSON but has no members, and the concept must answer false for it
// without a compile error.
static_assert(!SchemaDefinition<int>);

// What a structured operation does with a definition: describe it, then decode the answer.
template <SchemaDefinition T>
std::pair<nlohmann::json, T> describeAndDecode(const char* answer) {
  // Two pairs that start with a string make nlohmann build an object and not an array. The schema
  // is converted to JSON on the way in.
  nlohmann::json format{{"name", T::schemaName()}, {"schema", T::schema()}};
  return {format, nlohmann::json::parse(answer).get<T>()};
}

TEST(SchemaDefinition, DescribesAndDecodesAHostType) {
  const auto [format, value] = describeAndDecode<Person>(R"({"name":"Ada","age":36})");
  // The expected text puts name before schema because keys are sorted, and it reuses
  // encoded(person()) so that it follows the schema if that changes.
  EXPECT_EQ(format.dump(), R"({"name":"person","schema":)" + encoded(person()) + "}");
  EXPECT_EQ(value.name, "Ada");
  EXPECT_EQ(value.age, 36);
}

}  // namespace
}  // namespace velmora::LLM
