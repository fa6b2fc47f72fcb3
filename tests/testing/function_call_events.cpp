#include "testing/function_call_events.hpp"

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

}  // namespace velmora::testing
