/*
 * Builds the events of a streamed model reply as JSON text. A CallEvents value holds the
 * identifiers of one function call, and its methods put them into the successive events, sharing
 * item() so that the opening and closing forms differ only in status and arguments.
 * streamedReplyEvents walks the output items in order, turns each into its events and ends with
 * the completed response.
 */
#include "testing/function_call_events.hpp"

#include "testing/sse_events.hpp"

namespace velmora::testing {

using nlohmann::json;

json CallEvents::item(const std::string& status, const std::string& arguments) const {
  return {{"id", itemID}, {"type", "function_call"}, {"status", status}, {"call_id", callID},
          {"name", name}, {"arguments", arguments}};
}

json CallEvents::added() const {
  return {{"type", "response.output_item.added"}, {"output_index", outputIndex}, {"sequence_number", 1},
          {"item", item("in_progress", "")}};
}

json CallEvents::delta(const std::string& piece) const {
  return {{"type", "response.function_call_arguments.delta"}, {"item_id", itemID}, {"output_index", outputIndex},
          {"sequence_number", 2}, {"delta", piece}};
}

json CallEvents::done(const std::string& arguments) const {
  return {{"type", "response.function_call_arguments.done"}, {"item_id", itemID}, {"name", name},
          {"output_index", outputIndex}, {"sequence_number", 3}, {"arguments", arguments}};
}

json CallEvents::itemDone(const std::string& arguments) const {
  return {{"type", "response.output_item.done"}, {"output_index", outputIndex}, {"sequence_number", 4},
          {"item", item("completed", arguments)}};
}

std::vector<std::string> streamedReplyEvents(const json& output, int n) {
  std::vector<std::string> events;
  // Counts messages as well as calls, so a call that follows one message gets output_index 1.
  int index = 0;
  for (const auto& item : output) {
    if (item.at("type") == "message") {
      for (const auto& content : item.at("content")) events.push_back(deltaEvent(content.at("text").get<std::string>()));
    } else {
      const CallEvents call{item.at("id").get<std::string>(), item.at("call_id").get<std::string>(),
                            item.at("name").get<std::string>(), index};
      const auto arguments = item.at("arguments").get<std::string>();
      events.push_back(call.added().dump());
      // Integer division puts the odd byte in the second delta: 7 bytes are cut 3 + 4, and empty
      // arguments give two empty deltas.
      events.push_back(call.delta(arguments.substr(0, arguments.size() / 2)).dump());
      events.push_back(call.delta(arguments.substr(arguments.size() / 2)).dump());
      events.push_back(call.done(arguments).dump());
      events.push_back(call.itemDone(arguments).dump());
    }
    ++index;
  }
  // completedEvent returns text, so it is parsed again to set the response id.
  json completed = json::parse(completedEvent("cost-" + std::to_string(n), output));
  completed["response"]["id"] = "resp_" + std::to_string(n);
  events.push_back(completed.dump());
  return events;
}

}  // namespace velmora::testing
