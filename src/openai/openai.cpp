#include "velmora/openai/openai.hpp"

#include <stdexcept>

#include "rest/record_call_options.hpp"
#include "rest/prompt_call.hpp"
#include "rest/request_options_fields.hpp"
#include "streaming/image_data_stream.hpp"
#include "streaming/text_stream.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/image_generation_options.hpp"
#include "velmora/rest/image_stream_options.hpp"
#include "velmora/rest/make_input.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {

using detail::addRequestOptions;
using detail::promptRequest;
using Request = OpenAI::Responses::Request;
using Response = OpenAI::Responses::Response;
using Tool = Request::Tool;

namespace {

// A streamed request as every stream operation sends it: the instructions left out of the stored
// response.
Request streamedRequest(Authorization authorization, std::optional<OpenAI::ModelName> model,
                        const RequestOptions& options) {
  Request request(std::move(authorization), std::move(model));
  request.stream = true;
  request.exclude = std::vector{Request::Exclude::instructions};
  addRequestOptions(request, options);
  return request;
}

Tool imageTool(const ImageStreamOptions& options) {
  return Tool::imageGeneration(Tool::ImageGenerationOptions(options.partialImages, options.quality, options.background,
                                                            options.size, options.imageModel));
}

}  // namespace

// constinit has these shared objects initialized before any dynamic initialization runs, so a
// static object elsewhere can use them in its constructor whatever the link order. The build fails
// if an initializer stops being a constant expression.
constinit Synchronized<std::optional<std::string>> OpenAI::costToken;
constinit detail::SynchronizedUsage OpenAI::usage;
constinit Synchronized<std::optional<OpenAI::ImageGenerationCompletionData>> OpenAI::imageGenerationParametersUsed;

// The prompt, image and stream operations call this before anything is sent, so an absent provider
// surfaces as std::invalid_argument and not as a null dereference.
Authorization::AuthorizationProvider& OpenAI::requireProvider() const {
  if (!authorizationProvider) throw std::invalid_argument("LLM::OpenAI has no authorization provider");
  return *authorizationProvider;
}

std::string OpenAI::prompt(const std::string& prompt, const std::string& instructions,
                           const std::optional<std::vector<Bytes>>& images) const {
  return this->prompt(prompt, {.instructions = instructions, .images = images});
}

template <std::same_as<PromptOptions> Options>
std::string OpenAI::prompt(const std::string& prompt, const Options& options) const {
  return promptResponse(prompt, std::nullopt, options).answerText().value_or("Oops");
}

template std::string OpenAI::prompt<PromptOptions>(const std::string&, const PromptOptions&) const;

nlohmann::json OpenAI::answerJSON(const std::string& prompt, const std::string& schemaName, const Schema& schema,
                                  const std::optional<std::string>& instructions,
                                  const PromptOptions& options) const {
  auto& provider = requireProvider();
  auto request = promptRequest(provider.requestAuthorization(), model.value_or(Model::gpt41nano),
                               makeInput(prompt, options.images), instructions,
                               Responses::Text::jsonSchema(schemaName, schema, true), std::nullopt);
  addRequestOptions(request, options.request);
  return submit<Response>(request, provider).decodedOutput<nlohmann::json>();
}

template <std::same_as<OpenAI::Responses> Scope>
typename Scope::Response OpenAI::promptResponse(const std::optional<std::string>& prompt,
                                                const std::optional<std::string>& instructions,
                                                const std::optional<std::vector<Bytes>>& images,
                                                std::optional<typename Scope::Text> format) const {
  return promptResponse(prompt, std::move(format), {.instructions = instructions, .images = images});
}

template <std::same_as<OpenAI::Responses> Scope>
typename Scope::Response OpenAI::promptResponse(const std::optional<std::string>& prompt,
                                                std::optional<typename Scope::Text> format,
                                                const PromptOptions& options) const {
  auto& provider = requireProvider();
  auto request = promptRequest(provider.requestAuthorization(), model.value_or(Model::gpt41nano),
                               makeInput(prompt, options.images), options.instructions, std::move(format), std::nullopt);
  addRequestOptions(request, options.request);
  return submit<Response>(request, provider);
}

template OpenAI::Responses::Response OpenAI::promptResponse<OpenAI::Responses>(
    const std::optional<std::string>&, const std::optional<std::string>&, const std::optional<std::vector<Bytes>>&,
    std::optional<Responses::Text>) const;
template OpenAI::Responses::Response OpenAI::promptResponse<OpenAI::Responses>(const std::optional<std::string>&,
                                                                               std::optional<Responses::Text>,
                                                                               const PromptOptions&) const;

template <std::same_as<OpenAI::Generations> Scope>
std::optional<Bytes> OpenAI::generateImage(const std::string& prompt, const typename Scope::Request::Size& size,
                                           typename Scope::Request::Quality quality,
                                           bool transparentBackground) const {
  return generateImage(prompt, {.size = size, .quality = quality, .transparentBackground = transparentBackground});
}

template std::optional<Bytes> OpenAI::generateImage<OpenAI::Generations>(const std::string&,
                                                                         const Generations::Request::Size&,
                                                                         Generations::Request::Quality, bool) const;

template <std::same_as<ImageGenerationOptions> Options>
std::optional<Bytes> OpenAI::generateImage(const std::string& prompt, const Options& options) const {
  Generations::Request request(requireProvider().requestAuthorization(), prompt,
                               std::string(rawValue(Model::gptImage1)), options.size, options.quality,
                               options.transparentBackground);
  detail::applyCallOptions(request, options.request);
  auto response = Generations::submitImageGeneration(request);
  if (response.data.empty()) return std::nullopt;
  return std::move(response.data.front().b64_json);
}

template std::optional<Bytes> OpenAI::generateImage<ImageGenerationOptions>(const std::string&,
                                                                            const ImageGenerationOptions&) const;

RequestStream<std::string> OpenAI::stream(const std::string& prompt, const std::string& instructions,
                                          const std::optional<std::vector<Bytes>>& images) const {
  return this->stream(prompt, {.instructions = instructions, .images = images});
}

template <std::same_as<PromptOptions> Options>
RequestStream<std::string> OpenAI::stream(const std::string& prompt, const Options& options) const {
  auto request =
      streamedRequest(requireProvider().requestAuthorization(), model.value_or(Model::gpt41nano), options.request);
  request.input = makeInput(prompt, options.images);
  request.instructions = options.instructions;
  return detail::openTextStream(request, {}, nullptr);
}

template RequestStream<std::string> OpenAI::stream<PromptOptions>(const std::string&, const PromptOptions&) const;

RequestStream<std::string> OpenAI::structuredTextStream(const std::string& prompt, const std::string& schemaName,
                                                        const Schema& schema,
                                                        const std::optional<std::string>& instructions,
                                                        const PromptOptions& options, DeltaFeed feed) const {
  auto request =
      streamedRequest(requireProvider().requestAuthorization(), model.value_or(Model::gpt41nano), options.request);
  request.input = makeInput(prompt, options.images);
  request.instructions = instructions;
  request.text = Responses::Text::jsonSchema(schemaName, schema, true);
  return detail::openTextStream(request, std::move(feed), nullptr);
}

RequestStream<std::string> OpenAI::templateStream(const std::string& promptID, const std::string& version,
                                                  const std::map<std::string, std::string>& variables,
                                                  const PromptOptions& options, DeltaFeed feed) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), std::nullopt, options.request);
  request.input = makeInput(std::nullopt, options.images);
  request.prompt = Request::Prompt(promptID, version, variables);
  return detail::openTextStream(request, std::move(feed), authorizationProvider);
}

template <std::same_as<ImageStreamOptions> Options>
AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration(const std::string& prompt, const Options& options) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), model.value_or(Model::gpt41), options.request);
  request.tools = std::vector{imageTool(options)};
  request.input = makeInput(prompt, options.images);
  request.instructions = options.instructions;
  return makeImageDataStream(request);
}

template AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration<ImageStreamOptions>(const std::string&,
                                                                                      const ImageStreamOptions&) const;

template <std::same_as<ImageStreamOptions> Options>
AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration(const std::string& promptID, const std::string& version,
                                                         const std::map<std::string, std::string>& variables,
                                                         const Options& options) const {
  auto request = streamedRequest(requireProvider().requestAuthorization(), std::nullopt, options.request);
  request.prompt = Request::Prompt(promptID, version, variables);
  if (options.images) {
    // The images ask for the tool; without them the stored prompt decides what is drawn and how.
    request.tools = std::vector{imageTool(options)};
    request.input = makeInput(std::nullopt, options.images);
  }
  return makeImageDataStream(request);
}

template AsyncThrowingStream<Bytes> OpenAI::streamImageGeneration<ImageStreamOptions>(
    const std::string&, const std::string&, const std::map<std::string, std::string>&, const ImageStreamOptions&) const;

// Both streamImageGeneration overloads have passed requireProvider before they come here, so the
// member is set on those paths. A new caller must do the same, because nothing here checks it.
template <std::same_as<OpenAI::Responses> Scope>
AsyncThrowingStream<Bytes> OpenAI::makeImageDataStream(const typename Scope::Request& request) const {
  return detail::openImageDataStream(request, authorizationProvider);
}

template AsyncThrowingStream<Bytes> OpenAI::makeImageDataStream<OpenAI::Responses>(const Request&) const;

// Runs a stored prompt by itself, with model, input, instructions and format all unset. The
// parameter hides the member of the same name, so the provider that issues the authorization and
// goes along with the request is the one passed in.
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
