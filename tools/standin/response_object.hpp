#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::standin {

// The assistant's message item "msg_standin_<n>" holding `text`.
nlohmann::json messageItem(int n, const std::string& text);

// The response object "resp_standin_<n>" answering `body` (its model, else gpt-4.1-nano): `status`
// with `output`. A completed one carries usage and the cost token "standin-cost-<n>", where
// `outputText` sets the output token count; an in-progress one has "usage" null, as the server sends.
nlohmann::json responseObject(const nlohmann::json& body, int n, const std::string& status,
                              const nlohmann::json& output, const std::string& outputText);

}  // namespace velmora::standin
