#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/detail/llm/promptable_probe.hpp"
#include "velmora/json/event_driven_parser.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/prompt_options.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/image_generation_options.hpp"
#include "velmora/rest/image_stream_options.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/request_stream.hpp"

namespace velmora::LLM {

// A model provider: a value that answers the operations below, with these arguments and results
// (LLM::OpenAI documents what each one means). The structured operations are templates over the
// caller's SchemaDefinition type T (and the item type U of a list parser); the concept checks them
// for one such type. Each of the nine numbered operations has its positional form
// (listed) and a form taking its options value instead of the arguments after the prompt's (or the
// template's, the parser's, the schema's): PromptOptions for the text operations, ImageGenerationOptions
// for the image generation, ImageStreamOptions for the image streams; the schema known only at run
// time has only the options forms. A provider
// without an image generation of its own derives from PromptableDefaults, which answers generateImage
// with no image.
//
//   1  std::string prompt(prompt, instructions, images)
//   2  RequestStream<std::string> stream(prompt, instructions, images)
//   3  T prompt<T>(prompt, optional instructions, images)
//   4  RequestStream<std::string> stream<T>(prompt, optional instructions, images)
//   5  RequestStream<std::string> stream<T, U>(promptID, version, variables, parser, optional instructions, images)
//   6  RequestStream<std::string> stream<T, U>(prompt, parser, optional instructions, images)
//   7  std::optional<Bytes> generateImage(prompt, size, quality, transparentBackground)
//   8  AsyncThrowingStream<Bytes> streamImageGeneration(prompt, images, partialImages, quality, background, size,
//                                                       instructions, imageModel)
//   9  AsyncThrowingStream<Bytes> streamImageGeneration(promptID, version, variables, images, partialImages,
//                                                       quality, background, size, instructions, imageModel)
//      nlohmann::json structuredAnswer(prompt, schemaName, schema, options)
//      RequestStream<std::string> structuredStream(prompt, schemaName, schema, parser, options)
//
// The functions of llm/llm.hpp call the options forms with the provider as an argument.
template <typename P>
concept Promptable = requires(const P& provider, const std::string& text, const std::string& instructions,
                              const std::optional<std::string>& optionalInstructions,
                              const std::optional<std::vector<Bytes>>& images, const std::string& version,
                              const std::map<std::string, std::string>& variables,
                              std::shared_ptr<EventDrivenParser<nlohmann::json>> parser, const Schema& schema,
                              const OpenAI::Generations::Request::Size& size,
                              OpenAI::Generations::Request::Quality quality, bool transparentBackground,
                              std::optional<std::int64_t> partialImages,
                              std::optional<OpenAI::Generations::Request::Quality> imageQuality,
                              std::optional<OpenAI::Generations::Request::Background> background,
                              const std::optional<OpenAI::Generations::Request::Size>& imageSize,
                              const std::optional<std::string>& imageModel, const PromptOptions& options,
                              const ImageGenerationOptions& generationOptions, const ImageStreamOptions& imageOptions) {
  { provider.prompt(text, instructions, images) } -> std::same_as<std::string>;
  { provider.prompt(text, options) } -> std::same_as<std::string>;
  { provider.stream(text, instructions, images) } -> std::same_as<RequestStream<std::string>>;
  { provider.stream(text, options) } -> std::same_as<RequestStream<std::string>>;
  {
    provider.template prompt<detail::PromptableProbe>(text, optionalInstructions, images)
  } -> std::same_as<detail::PromptableProbe>;
  { provider.template prompt<detail::PromptableProbe>(text, options) } -> std::same_as<detail::PromptableProbe>;
  {
    provider.template stream<detail::PromptableProbe>(text, optionalInstructions, images)
  } -> std::same_as<RequestStream<std::string>>;
  { provider.template stream<detail::PromptableProbe>(text, options) } -> std::same_as<RequestStream<std::string>>;
  {
    provider.template stream<detail::PromptableProbe>(text, version, variables, parser, optionalInstructions, images)
  } -> std::same_as<RequestStream<std::string>>;
  {
    provider.template stream<detail::PromptableProbe>(text, version, variables, parser, options)
  } -> std::same_as<RequestStream<std::string>>;
  {
    provider.template stream<detail::PromptableProbe>(text, parser, optionalInstructions, images)
  } -> std::same_as<RequestStream<std::string>>;
  {
    provider.template stream<detail::PromptableProbe>(text, parser, options)
  } -> std::same_as<RequestStream<std::string>>;
  { provider.structuredAnswer(text, version, schema, options) } -> std::same_as<nlohmann::json>;
  { provider.structuredStream(text, version, schema, parser, options) } -> std::same_as<RequestStream<std::string>>;
  { provider.generateImage(text, size, quality, transparentBackground) } -> std::same_as<std::optional<Bytes>>;
  { provider.generateImage(text, generationOptions) } -> std::same_as<std::optional<Bytes>>;
  {
    provider.streamImageGeneration(text, images, partialImages, imageQuality, background, imageSize, instructions,
                                   imageModel)
  } -> std::same_as<AsyncThrowingStream<Bytes>>;
  { provider.streamImageGeneration(text, imageOptions) } -> std::same_as<AsyncThrowingStream<Bytes>>;
  {
    provider.streamImageGeneration(text, version, variables, images, partialImages, imageQuality, background,
                                   imageSize, instructions, imageModel)
  } -> std::same_as<AsyncThrowingStream<Bytes>>;
  {
    provider.streamImageGeneration(text, version, variables, imageOptions)
  } -> std::same_as<AsyncThrowingStream<Bytes>>;
};

// The answers that Promptable gives a provider that has no operation of its own for them.
struct PromptableDefaults {
  // No image, and no error.
  std::optional<Bytes> generateImage([[maybe_unused]] const std::string& prompt,
                                     [[maybe_unused]] const OpenAI::Generations::Request::Size& size,
                                     [[maybe_unused]] OpenAI::Generations::Request::Quality quality,
                                     [[maybe_unused]] bool transparentBackground) const {
    return std::nullopt;
  }
  std::optional<Bytes> generateImage([[maybe_unused]] const std::string& prompt,
                                     [[maybe_unused]] const ImageGenerationOptions& options = {}) const {
    return std::nullopt;
  }
};

static_assert(Promptable<OpenAI>);

}  // namespace velmora::LLM
