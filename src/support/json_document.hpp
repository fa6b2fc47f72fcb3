#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

// Whole JSON documents read by simdjson, handed on as nlohmann/json values (what the records decode
// from), about ten times faster than nlohmann/json's own parser.
namespace velmora::detail {

// A parsed value as nlohmann/json has it when it parses the same text: a non-negative integer is
// unsigned, a negative one signed, the last of repeated keys counts. Recurses once per nesting level:
// simdjson's documents nest at most 1,024 deep.
nlohmann::json toJSON(simdjson::dom::element value);

// What nlohmann::json::parse(text, nullptr, false) gives: the value of `text`, or a discarded value
// when `text` is not JSON. Text that simdjson refuses (more deeply nested than it reads, an integer
// beyond 64 bits, not JSON at all) goes to nlohmann/json's parser, which decides. When at least
// SIMDJSON_PADDING bytes past the end of `text` are readable (`readableBeyond`, e.g. the zeroed room
// a collected body keeps), simdjson reads `text` in place instead of copying it first.
nlohmann::json parseJSONDocument(std::string_view text, std::size_t readableBeyond = 0);

}  // namespace velmora::detail
