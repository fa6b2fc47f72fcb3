#include "tool_command.hpp"

#include <cstdlib>

#include <velmora/llm/gemini.hpp>

#include "credentials.hpp"
#include "error_report.hpp"
#include "options.hpp"

namespace velmora::cli {

CLI::Option* addModelOption(CLI::App& command, std::optional<LLM::OpenAI::Model>& model,
                            const std::string& description) {
  return addRawValueOption<LLM::OpenAI::Model>(command, "--model", model, description);
}

CLI::Option* addImagesOption(CLI::App& command, std::vector<std::string>& files, const std::string& description) {
  return command.add_option("--image", files, description)->type_name("FILE")->check(imageFile());
}

void checkBaseURLVariable(const GlobalOptions& global) {
  if (global.baseURL) return;
  const char* value = std::getenv("OPENAI_BASE_URL");
  if (!value || !*value) return;
  if (const auto problem = baseURLProblem(value); !problem.empty()) {
    throw UsageError("OPENAI_BASE_URL: " + problem);
  }
}

LLM::ModelProvider modelProvider(const GlobalOptions& global, std::optional<LLM::OpenAI::Model> model) {
  if (global.provider == "gemini") return LLM::ModelProvider::gemini(LLM::Gemini{});
  return LLM::ModelProvider::openAI(LLM::OpenAI(model, makeAuthorizationProvider()));
}

}  // namespace velmora::cli
