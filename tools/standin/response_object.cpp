/*
 * Builds the JSON objects that both the plain and the streamed answers are made of. A message item
 * is made first and then passed in the output array of a response object, so both should get the
 * same number.
 */
#include "response_object.hpp"

namespace velmora::standin {

using nlohmann::json;

json messageItem(int n, const std::string& text) {
  return {{"id", "msg_standin_" + std::to_string(n)},
          {"type", "message"},
          {"status", "completed"},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"annotations", json::array()}, {"text", text}}})}};
}

json responseObject(const json& body, int n, const std::string& status, const json& output,
                    const std::string& outputText) {
  // Usage starts as null and is filled in only past the status check below.
  json response{{"id", "resp_standin_" + std::to_string(n)},
                {"object", "response"},
                {"status", status},
                {"model", body.value("model", std::string("gpt-4.1-nano"))},
                {"output", output},
                {"usage", nullptr}};
  if (status != "completed") return response;
  // A rough count of one token per four bytes, plus one so that empty text still counts: 11 bytes
  // give 2 + 1 = 3, and a total of 15.
  const int outputTokens = static_cast<int>(outputText.size() / 4 + 1);
  response["usage"] = {{"input_tokens", 12},
                       {"input_tokens_details", {{"cached_tokens", 0}}},
                       {"output_tokens", outputTokens},
                       {"output_tokens_details", {{"reasoning_tokens", 0}}},
                       {"total_tokens", 12 + outputTokens}};
  response["cost_token"] = "standin-cost-" + std::to_string(n);
  return response;
}

}  // namespace velmora::standin
