#include "velmora/llm/function_set.hpp"

#include "velmora/rest/function_call_error.hpp"

namespace velmora::LLM {

FunctionSet& FunctionSet::add(Tool tool, std::function<std::string(const FunctionCall&)> handler) {
  std::string name = tool.function().name;
  functions_.insert_or_assign(std::move(name), Entry{std::move(tool), std::move(handler)});
  return *this;
}

std::vector<FunctionSet::Tool> FunctionSet::tools() const {
  std::vector<Tool> tools;
  tools.reserve(functions_.size());
  for (const auto& [_, entry] : functions_) tools.push_back(entry.tool);
  return tools;
}

std::string FunctionSet::run(const FunctionCall& call) const {
  const auto entry = functions_.find(call.name);
  if (entry == functions_.end()) throw FunctionCallError::unknownFunction(call.name);
  return entry->second.handler(call);
}

}  // namespace velmora::LLM
