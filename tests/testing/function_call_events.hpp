#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The events of streamed replies with function calls, as the server writes them.
namespace velmora::testing {

struct CallEvents {
  std::string itemID;
  std::string callID;
  std::string name;
  int outputIndex = 0;

  nlohmann::json item(const std::string& status, const std::string& arguments) const;
  // response.output_item.added of the call (arguments empty).
  nlohmann::json added() const;
  // response.function_call_arguments.delta and .done.
  nlohmann::json delta(const std::string& piece) const;
  nlohmann::json done(const std::string& arguments) const;
  // response.output_item.done of the call with its whole arguments.
  nlohmann::json itemDone(const std::string& arguments) const;
};

// The events of the streamed reply "resp_<n>" whose output is `output` (message and function_call
// items, as responsesReply takes them): a message's text in one delta, a call's events with its
// arguments in two deltas cut in the middle, then the completed response with the cost token "cost-<n>".
std::vector<std::string> streamedReplyEvents(const nlohmann::json& output, int n);

}  // namespace velmora::testing
