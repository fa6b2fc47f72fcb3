/*
 * Builds the JSON of Responses answers in two steps: the item builders return json values, and
 * responsesReply takes the output made of such items and serialises the whole reply to text.
 */
#include "testing/responses_replies.hpp"

namespace velmora::testing {

using nlohmann::json;

std::string responsesReply(const json& output, int n) {
  // The token counts are fixed and add up whatever the output (5 + 7 = 12); n = 2 gives "resp_2"
  // and "cost-2".
  return json{{"id", "resp_" + std::to_string(n)},
              {"object", "response"},
              {"status", "completed"},
              {"model", "gpt-4.1-nano-2025-04-14"},
              {"output", output},
              {"usage",
               {{"input_tokens", 5},
                {"input_tokens_details", {{"cached_tokens", 0}}},
                {"output_tokens", 7},
                {"output_tokens_details", {{"reasoning_tokens", 0}}},
                {"total_tokens", 12}}},
              {"cost_token", "cost-" + std::to_string(n)}}
      .dump();
}

json messageItem(const std::string& text) {
  // json::array keeps the single content part in a list; bare braces around key-value pairs would
  // make an object.
  return {{"id", "msg_1"},
          {"type", "message"},
          {"status", "completed"},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"annotations", json::array()}, {"text", text}}})}};
}

json functionCallItem(const std::string& callID, const std::string& name, const std::string& arguments) {
  return {{"id", "fc_" + callID},
          {"type", "function_call"},
          {"status", "completed"},
          {"call_id", callID},
          {"name", name},
          {"arguments", arguments}};
}

}  // namespace velmora::testing
