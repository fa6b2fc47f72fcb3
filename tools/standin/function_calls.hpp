#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "streamed_answer.hpp"

namespace velmora::standin {

// The function_call items answering a first turn that offers function tools: one call of every
// function ("parallel_tool_calls" false: of the first only), its arguments a sample of its parameters
// schema. No value when the request offers no function, or when it hands back function outputs.
std::optional<nlohmann::json> functionCallItems(const nlohmann::json& body, int n);

// The text answering a turn of function_call_output items, naming their outputs; no value for any
// other input.
std::optional<std::string> functionOutputsAnswer(const nlohmann::json& body);

// The events of a streamed answer made of the function calls `items`, as the server sends them: for
// each call its item added with empty arguments, the arguments in deltas cut at awkward places
// (inside strings, escapes and numbers, one to five bytes at a time, never inside a UTF-8 sequence),
// the arguments done and the item done; then completed with the calls, usage and a cost token.
std::vector<StreamedEvent> functionCallEvents(const nlohmann::json& body, int n, const nlohmann::json& items);

}  // namespace velmora::standin
