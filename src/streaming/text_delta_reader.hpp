#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::detail {

// The common line of a streamed answer, a response.output_text.delta event, read by a scanner of its
// own: one pass over the text that checks it is one JSON object (with only whitespace around it) and
// takes its "delta". It settles only the shape it knows in full and answers no value for anything else,
// which the caller then reads the general way (EventLineScanner's simdjson parse), so that every text it
// settles is one that simdjson reads alike:
//  - "type" is exactly "response.output_text.delta", written without escapes, and "delta" is a string;
//    neither key occurs twice, no key holds an escape;
//  - the other values are strings, integers of at most 18 digits, true, false, null, and arrays and
//    objects of them nested at most 8 deep (no fraction or exponent, which simdjson's range rules
//    decide);
//  - strings are UTF-8 without control characters, their escapes those of JSON, no "\u" escape of a
//    surrogate (simdjson's pairing rules decide those).
// The answer views `json` or, when the delta holds escapes, `unescaped`, which receives its text.
std::optional<std::string_view> readTextDelta(std::string_view json, std::string& unescaped);

}  // namespace velmora::detail
