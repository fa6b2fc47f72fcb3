#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// The body of a completed Responses reply "resp_<n>" with the given output items, usage and the cost
// token "cost-<n>".
std::string responsesReply(const nlohmann::json& output, int n = 1);

// A completed assistant message item holding one output text.
nlohmann::json messageItem(const std::string& text);

// A completed function_call output item "fc_<callID>", shaped as the server writes one.
nlohmann::json functionCallItem(const std::string& callID, const std::string& name, const std::string& arguments);

}  // namespace velmora::testing
