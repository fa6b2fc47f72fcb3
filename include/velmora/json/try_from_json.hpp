#pragma once

#include <concepts>

#include <nlohmann/json_fwd.hpp>

namespace velmora::LLM {

// The decode without exceptions that a host's type may give beside its from_json, for the parsers that
// pass over objects that are not of the type: EventDrivenParser<T>, TokenStreamingParser::parseObjects<T>
// and the typed structured streams (StreamingResponses::submitTypedResponseStructured<T>). It is found
// as from_json is, by argument-dependent lookup, so it is declared in the type's namespace:
//
//   bool tryFromJSON(const nlohmann::json& json, City& city);
//
// It answers true with `city` decoded from `json`, or false, without throwing, when `json` is not a
// City (what it left in `city` is not used). When T has one, those parsers call it on a
// value-initialized T instead of json.get<T>(): an object of another shape then costs no exception
// (with get<T>(), nlohmann/json's out_of_range or type_error is thrown and caught, a microsecond or
// two for each such object, and again for each object that holds it). A type without one is decoded
// with get<T>() and skipped on its exception, as ever; so is an object for which tryFromJSON throws.
// The parsers' results are the same either way as long as tryFromJSON accepts what from_json decodes.
// Those parsers need no from_json of a type that has a tryFromJSON; the typed structured streams do
// (their T is a SchemaDefinition).
template <typename T>
concept TryDecodable = std::default_initializable<T> && requires(const nlohmann::json& json, T& value) {
  { tryFromJSON(json, value) } -> std::same_as<bool>;
};

}  // namespace velmora::LLM
