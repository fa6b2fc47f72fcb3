#include "velmora/openai/openai.hpp"

#include <stdexcept>

#include "rest/prompt_call.hpp"
#include "streaming/image_data_stream.hpp"
#include "streaming/text_stream.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/make_input.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {

using detail::promptRequest;
using Request = OpenAI::Responses::Request;
using Response = OpenAI::Responses::Response;
using Tool = Request::Tool;

namespace {

// A streamed request as every stream operation sends it: the instructions left out of the stored
// response.
Request streamedRequest(Authorization authorization, std::optional<OpenAI::Model> model) {
  Request request(std::move(authorization), model);
  request.stream = true;
  request.exclude = std::vector{Request::Exclude::instructions};
  return request;
}

}  // namespace

constinit Synchronized<std::optional<std::string>> OpenAI::costToken;
constinit detail::SynchronizedUsage OpenAI::usage;
constinit Synchronized<std::optional<OpenAI::ImageGenerationCompletionData>> OpenAI::imageGenerationParametersUsed;

Authorization::AuthorizationProvider& OpenAI::requireProvider() const {
  if (!authorizationProvider) throw std::invalid_argument("LLM::OpenAI has no authorization provider");
  return *authorizationProvider;
}

std::string OpenAI::prompt(const std::string& prompt, const std::string& instructions,
                           const std::optional<std::vector<Bytes>>& images) const {
  return promptResponse(prompt, instructions, images, std::nullopt).answerText().value_or("Oops");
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

RequestStream<std::string> OpenAI::stream(const std::string& prompt, const std::string& instructions,
                                          const std::optional<std::vector<Bytes>>& images) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), model.value_or(Model::gpt41nano));
  request.input = makeInput(prompt, images);
  request.instructions = instructions;
  return detail::openTextStream(request, {}, nullptr);
}

RequestStream<std::string> OpenAI::structuredStream(const std::string& prompt, std::string schemaName, Schema schema,
                                                    std::string instructions,
                                                    const std::optional<std::vector<Bytes>>& images,
                                                    DeltaFeed feed) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), model.value_or(Model::gpt41nano));
  request.input = makeInput(prompt, images);
  request.instructions = std::move(instructions);
  request.text = Responses::Text::jsonSchema(std::move(schemaName), std::move(schema), true);
  return detail::openTextStream(request, std::move(feed), nullptr);
}

RequestStream<std::string> OpenAI::templateStream(const std::string& promptID, const std::string& version,
                                                  const std::map<std::string, std::string>& variables,
                                                  const std::optional<std::vector<Bytes>>& images,
                                                  DeltaFeed feed) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), std::nullopt);
  request.input = makeInput(std::nullopt, images);
  request.prompt = Request::Prompt(promptID, version, variables);
  return detail::openTextStream(request, std::move(feed), authorizationProvider);
}

template <std::same_as<OpenAI::Generations> Scope>
AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration(
    const std::string& prompt, const std::optional<std::vector<Bytes>>& images, std::optional<std::int64_t> partialImages,
    std::optional<typename Scope::Request::Quality> quality, std::optional<typename Scope::Request::Background> background,
    const std::optional<typename Scope::Request::Size>& size, const std::string& instructions,
    const std::optional<std::string>& imageModel) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), model.value_or(Model::gpt41));
  request.tools = std::vector{
      Tool::imageGeneration(Tool::ImageGenerationOptions(partialImages, quality, background, size, imageModel))};
  request.input = makeInput(prompt, images);
  request.instructions = instructions;
  return makeImageDataStream(request);
}

template AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration<OpenAI::Generations>(
    const std::string&, const std::optional<std::vector<Bytes>>&, std::optional<std::int64_t>,
    std::optional<Generations::Request::Quality>, std::optional<Generations::Request::Background>,
    const std::optional<Generations::Request::Size>&, const std::string&, const std::optional<std::string>&) const;

template <std::same_as<OpenAI::Generations> Scope>
AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration(
    const std::string& promptID, const std::string& version, const std::map<std::string, std::string>& variables,
    const std::optional<std::vector<Bytes>>& images, std::optional<std::int64_t> partialImages,
    std::optional<typename Scope::Request::Quality> quality, std::optional<typename Scope::Request::Background> background,
    const std::optional<typename Scope::Request::Size>& size, [[maybe_unused]] const std::string& instructions,
    const std::optional<std::string>& imageModel) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), std::nullopt);
  request.prompt = Request::Prompt(promptID, version, variables);
  if (images) {
    // The images ask for the tool; without them the stored prompt decides what is drawn and how.
    request.tools = std::vector{
        Tool::imageGeneration(Tool::ImageGenerationOptions(partialImages, quality, background, size, imageModel))};
    request.input = makeInput(std::nullopt, images);
  }
  return makeImageDataStream(request);
}

template AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration<OpenAI::Generations>(
    const std::string&, const std::string&, const std::map<std::string, std::string>&,
    const std::optional<std::vector<Bytes>>&, std::optional<std::int64_t>, std::optional<Generations::Request::Quality>,
    std::optional<Generations::Request::Background>, const std::optional<Generations::Request::Size>&,
    const std::string&, const std::optional<std::string>&) const;

template <std::same_as<OpenAI::Responses> Scope>
AsyncThrowingStream<Bytes> OpenAI::makeImageDataStream(const typename Scope::Request& request) const {
  return detail::openImageDataStream(request, authorizationProvider);
}

template AsyncThrowingStream<Bytes> OpenAI::makeImageDataStream<OpenAI::Responses>(const Request&) const;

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
