#include "velmora/openai/openai.hpp"

#include <stdexcept>

#include "rest/prompt_call.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/make_input.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {

using detail::promptRequest;
using Request = OpenAI::Responses::Request;
using Response = OpenAI::Responses::Response;

constinit Synchronized<std::optional<std::string>> OpenAI::costToken;
constinit detail::SynchronizedUsage OpenAI::usage;
constinit Synchronized<std::optional<OpenAI::ImageGenerationCompletionData>> OpenAI::imageGenerationParametersUsed;

Authorization::AuthorizationProvider& OpenAI::requireProvider() const {
  if (!authorizationProvider) throw std::invalid_argument("LLM::OpenAI has no authorization provider");
  return *authorizationProvider;
}

std::string OpenAI::prompt(const std::string& prompt, const std::string& instructions,
                           const std::optional<std::vector<Bytes>>& images) const {
  return promptResponse(prompt, instructions, images, std::nullopt).firstMessageText().value_or("Oops");
}

nlohmann::json OpenAI::structuredAnswer(const std::string& prompt, std::string schemaName, Schema schema,
                                        std::string instructions,
                                        const std::optional<std::vector<Bytes>>& images) const {
  return promptResponse(prompt, std::move(instructions), images,
                        Responses::Text::jsonSchema(std::move(schemaName), std::move(schema), true))
      .decodedOutput<nlohmann::json>();
}

template <std::same_as<OpenAI::Responses> Scope>
typename Scope::Response OpenAI::promptResponse(const std::optional<std::string>& prompt,
                                                const std::optional<std::string>& instructions,
                                                const std::optional<std::vector<Bytes>>& images,
                                                std::optional<typename Scope::Text> format) const {
  auto& provider = requireProvider();
  auto authorization = provider.requestAuthorization();
  const auto request = promptRequest(std::move(authorization), model.value_or(Model::gpt41nano),
                                     makeInput(prompt, images), instructions, std::move(format), std::nullopt);
  return submit<Response>(request, provider);
}

template OpenAI::Responses::Response OpenAI::promptResponse<OpenAI::Responses>(
    const std::optional<std::string>&, const std::optional<std::string>&, const std::optional<std::vector<Bytes>>&,
    std::optional<Responses::Text>) const;

template <std::same_as<OpenAI::Generations> Scope>
std::optional<Bytes> OpenAI::generateImage(const std::string& prompt, const typename Scope::Request::Size& size,
                                           typename Scope::Request::Quality quality,
                                           bool transparentBackground) const {
  const Generations::Request request(requireProvider().requestAuthorization(), prompt,
                                     std::string(rawValue(Model::gptImage1)), size, quality, transparentBackground);
  auto response = Generations::submitImageGeneration(request);
  if (response.data.empty()) return std::nullopt;
  return std::move(response.data.front().b64_json);
}

template std::optional<Bytes> OpenAI::generateImage<OpenAI::Generations>(const std::string&,
                                                                         const Generations::Request::Size&,
                                                                         Generations::Request::Quality, bool) const;

template <std::same_as<OpenAI::Responses> Scope>
typename Scope::Response OpenAI::submit(const typename Scope::Request::Prompt& prompt,
                                        Authorization::AuthorizationProvider& authorizationProvider) {
  const auto request = promptRequest(authorizationProvider.requestAuthorization(), std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, prompt);
  return submit<Response>(request, authorizationProvider);
}

template OpenAI::Responses::Response OpenAI::submit<OpenAI::Responses>(const Request::Prompt&,
                                                                        Authorization::AuthorizationProvider&);

}  // namespace velmora::LLM
