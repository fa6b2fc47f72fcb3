#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/json/schema.hpp"
#include "velmora/rest/responses_function_call.hpp"
#include "velmora/rest/responses_request.hpp"

namespace velmora::LLM {

// What a function handler may answer: text, sent as it is, or JSON, sent as its compact text.
template <typename R>
concept FunctionOutput = std::convertible_to<R, std::string> || std::same_as<std::remove_cvref_t<R>, nlohmann::json>;

// The host's functions that a model may call, each declared as a function tool and run by its
// handler. A handler takes the decoded arguments (a SchemaDefinition type, or the JSON document for
// a function declared with a run-time schema) and returns a string or JSON.
//
//   FunctionSet functions;
//   functions.add<WeatherQuery>("get_weather", "The forecast of a city.",
//                               [](const WeatherQuery& query) { return forecast(query.city); });
class FunctionSet {
 public:
  using FunctionCall = OpenAI::Responses::FunctionCall;
  using Tool = OpenAI::Responses::Request::Tool;

  // A function with arguments of type T (its schema, sent strict). Replaces a function of that name.
  template <SchemaDefinition T, typename Handler>
    requires std::invocable<Handler&, const T&> && FunctionOutput<std::invoke_result_t<Handler&, const T&>>
  FunctionSet& add(std::string name, std::optional<std::string> description, Handler handler) {
    return add(Tool::function<T>(name, std::move(description)),
               [handler = std::move(handler)](const FunctionCall& call) mutable {
                 return outputText(std::invoke(handler, call.decodedArguments<T>()));
               });
  }

  // A function whose arguments are described by a run-time schema; the handler gets their JSON.
  template <typename Handler>
    requires std::invocable<Handler&, const nlohmann::json&> &&
             FunctionOutput<std::invoke_result_t<Handler&, const nlohmann::json&>>
  FunctionSet& add(std::string name, std::optional<std::string> description, Schema parameters, bool strict,
                   Handler handler) {
    return add(Tool::function(name, std::move(description), std::move(parameters), strict),
               [handler = std::move(handler)](const FunctionCall& call) mutable {
                 return outputText(std::invoke(handler, call.decodedArguments<nlohmann::json>()));
               });
  }

  // The function tools to send, in the order of their names.
  std::vector<Tool> tools() const;
  bool empty() const noexcept { return functions_.empty(); }

  // The output of `call`: its handler's answer. Throws FunctionCallError::unknownFunction for a name
  // without a function, FunctionCallError::undecodableArguments, or what the handler throws. A handler
  // is called on the thread that asks, and may be called from several threads at once.
  std::string run(const FunctionCall& call) const;

 private:
  struct Entry {
    Tool tool;
    std::function<std::string(const FunctionCall&)> handler;
  };

  template <typename R>
  static std::string outputText(R&& result) {
    if constexpr (std::same_as<std::remove_cvref_t<R>, nlohmann::json>) {
      return result.dump();
    } else {
      return std::string(std::forward<R>(result));
    }
  }

  FunctionSet& add(Tool tool, std::function<std::string(const FunctionCall&)> handler);

  std::map<std::string, Entry> functions_;
};

}  // namespace velmora::LLM
