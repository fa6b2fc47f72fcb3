#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The events of one streamed function call, as the server writes them.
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

}  // namespace velmora::testing
