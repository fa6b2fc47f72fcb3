/*
 * Lets callers use free functions with any provider type, bound at compile time and without a
 * common base class. A call is matched to an overload by its explicit template arguments, its
 * argument count and the place of the provider, then passed on in a single step. Most positional
 * overloads first pack their trailing arguments into a temporary options value, so they reach the
 * same provider operation as the options overloads. Nothing is stored here: results, streams and
 * exceptions come straight from the provider.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/json/event_driven_parser.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/llm/promptable.hpp"
#include "velmora/openai/prompt_options.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/image_stream_options.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/request_stream.hpp"

// The provider-independent entry points: each calls the same operation of `modelProvider` (see
// Promptable) with the other arguments, and returns its result or lets its error through unchanged.
// `modelProvider` follows the prompt and the template's or the schema's arguments, and comes before
// the instructions, the images and the image options, or the options value that holds them:
//
//   const auto answer = LLM::prompt("Hello", openAI, "Answer briefly.", std::nullopt);
//   const auto city = LLM::prompt<City>("The largest city of Peru?", openAI, {.images = pictures});
//
// The positional forms hand their arguments over as the options form's value.
namespace velmora::LLM {

// Also considered for prompt<City>(...), where City would be taken as P. City is not Promptable,
// so the constraint removes this overload and the one with T remains.
template <Promptable P>
std::string prompt(const std::string& prompt, const P& modelProvider, const PromptOptions& options = {}) {
  return modelProvider.prompt(prompt, options);
}
// Has no default arguments, so three arguments always mean the options form. prompt("Hi", p, "Be
// brief") therefore matches neither form: the images must be passed too, if only as std::nullopt.
template <Promptable P>
std::string prompt(const std::string& prompt, const P& modelProvider, const std::string& instructions,
                   const std::optional<std::vector<Bytes>>& images) {
  // Fields not named in the initializer keep their defaults.
  return modelProvider.prompt(prompt, PromptOptions{.instructions = instructions, .images = images});
}

template <Promptable P>
RequestStream<std::string> stream(const std::string& prompt, const P& modelProvider,
                                  const PromptOptions& options = {}) {
  return modelProvider.stream(prompt, options);
}
template <Promptable P>
RequestStream<std::string> stream(const std::string& prompt, const P& modelProvider, const std::string& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  // The options value is a temporary that dies at the end of this statement, while the returned
  // stream may be read much later. A provider must therefore keep its own copy of whatever the
  // stream still needs.
  return modelProvider.stream(prompt, PromptOptions{.instructions = instructions, .images = images});
}

template <SchemaDefinition T, Promptable P>
T prompt(const std::string& prompt, const P& modelProvider, const PromptOptions& options = {}) {
  // `template` is needed because P is a template parameter; without it the `<` after `prompt`
  // would be read as a less-than sign.
  return modelProvider.template prompt<T>(prompt, options);
}
// The instructions are optional here, unlike in the form without T, so std::nullopt can be told
// apart from an empty text.
template <SchemaDefinition T, Promptable P>
T prompt(const std::string& prompt, const P& modelProvider, const std::optional<std::string>& instructions,
         const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.template prompt<T>(prompt, PromptOptions{.instructions = instructions, .images = images});
}

template <SchemaDefinition T, Promptable P>
RequestStream<std::string> stream(const std::string& prompt, const P& modelProvider,
                                  const PromptOptions& options = {}) {
  return modelProvider.template stream<T>(prompt, options);
}
template <SchemaDefinition T, Promptable P>
RequestStream<std::string> stream(const std::string& prompt, const P& modelProvider,
                                  const std::optional<std::string>& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.template stream<T>(prompt, PromptOptions{.instructions = instructions, .images = images});
}

// T is named by the caller, U is deduced from the parser and P from the provider. The deduction
// needs exactly a shared_ptr<EventDrivenParser<U>>: for nullptr or a pointer to a derived parser,
// write stream<T, U>(...).
template <SchemaDefinition T, typename U, Promptable P>
RequestStream<std::string> stream(const std::string& promptID, const std::string& version,
                                  const std::map<std::string, std::string>& variables,
                                  std::shared_ptr<EventDrivenParser<U>> parser, const P& modelProvider,
                                  const PromptOptions& options = {}) {
  // The by-value parser is moved on, which hands over this call's reference without counting
  // another one.
  return modelProvider.template stream<T, U>(promptID, version, variables, std::move(parser), options);
}
template <SchemaDefinition T, typename U, Promptable P>
RequestStream<std::string> stream(const std::string& promptID, const std::string& version,
                                  const std::map<std::string, std::string>& variables,
                                  std::shared_ptr<EventDrivenParser<U>> parser, const P& modelProvider,
                                  const std::optional<std::string>& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.template stream<T, U>(promptID, version, variables, std::move(parser),
                                             PromptOptions{.instructions = instructions, .images = images});
}

// With the parser second and the provider third, stream<T>(prompt, provider, options) drops out,
// because a shared_ptr is not Promptable.
template <SchemaDefinition T, typename U, Promptable P>
RequestStream<std::string> stream(const std::string& prompt, std::shared_ptr<EventDrivenParser<U>> parser,
                                  const P& modelProvider, const PromptOptions& options = {}) {
  return modelProvider.template stream<T, U>(prompt, std::move(parser), options);
}
// Takes five arguments, as the template form does with default options. The second one decides: a
// parser selects this overload, a version string the other.
template <SchemaDefinition T, typename U, Promptable P>
RequestStream<std::string> stream(const std::string& prompt, std::shared_ptr<EventDrivenParser<U>> parser,
                                  const P& modelProvider, const std::optional<std::string>& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.template stream<T, U>(prompt, std::move(parser),
                                             PromptOptions{.instructions = instructions, .images = images});
}

// A schema known only at run time (see OpenAI::structuredAnswer and OpenAI::structuredStream).
template <Promptable P>
nlohmann::json structuredAnswer(const std::string& prompt, const std::string& schemaName, const Schema& schema,
                                const P& modelProvider, const PromptOptions& options = {}) {
  // No type is named because the schema is a run-time value, so the result stays JSON and decoding
  // it is left to the caller.
  return modelProvider.structuredAnswer(prompt, schemaName, schema, options);
}
template <typename U, Promptable P>
RequestStream<std::string> structuredStream(const std::string& prompt, const std::string& schemaName,
                                            const Schema& schema, std::shared_ptr<EventDrivenParser<U>> parser,
                                            const P& modelProvider, const PromptOptions& options = {}) {
  // U need not be named for the provider, since `parser` already has the exact type from which it
  // is deduced.
  return modelProvider.structuredStream(prompt, schemaName, schema, std::move(parser), options);
}

template <Promptable P>
std::optional<Bytes> generateImage(const std::string& prompt, const P& modelProvider,
                                   const OpenAI::Generations::Request::Size& size,
                                   OpenAI::Generations::Request::Quality quality, bool transparentBackground) {
  // Calls the provider's positional form directly and builds no ImageGenerationOptions, so a
  // provider has to keep both of its forms consistent.
  return modelProvider.generateImage(prompt, size, quality, transparentBackground);
}
// An empty optional means that no image was given and is not an error; providers relying on
// PromptableDefaults answer this way, so check the result before using it.
template <Promptable P>
std::optional<Bytes> generateImage(const std::string& prompt, const P& modelProvider,
                                   const ImageGenerationOptions& options = {}) {
  return modelProvider.generateImage(prompt, options);
}

// The four overloads of this name differ in argument count alone: two or three here, nine in the
// positional form, four or five for a template with options, and eleven for a template in
// positional form.
template <Promptable P>
AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& prompt, const P& modelProvider,
                                                 const ImageStreamOptions& options = {}) {
  return modelProvider.streamImageGeneration(prompt, options);
}
template <Promptable P>
AsyncThrowingStream<Bytes> streamImageGeneration(
    const std::string& prompt, const P& modelProvider, const std::optional<std::vector<Bytes>>& images,
    std::optional<std::int64_t> partialImages, std::optional<OpenAI::Generations::Request::Quality> quality,
    std::optional<OpenAI::Generations::Request::Background> background,
    const std::optional<OpenAI::Generations::Request::Size>& size, const std::string& instructions,
    const std::optional<std::string>& imageModel) {
  // The designators must follow the order in which ImageStreamOptions declares its fields, which
  // is why imageModel comes before instructions here although the parameters are the other way
  // round. Naming the fields also keeps the two texts from being swapped.
  return modelProvider.streamImageGeneration(
      prompt, ImageStreamOptions{.images = images, .partialImages = partialImages, .quality = quality,
                                 .background = background, .size = size, .imageModel = imageModel,
                                 .instructions = instructions});
}

// The provider comes fourth, after the three template arguments, so P is deduced from that place.
template <Promptable P>
AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& promptID, const std::string& version,
                                                 const std::map<std::string, std::string>& variables,
                                                 const P& modelProvider, const ImageStreamOptions& options = {}) {
  return modelProvider.streamImageGeneration(promptID, version, variables, options);
}
template <Promptable P>
AsyncThrowingStream<Bytes> streamImageGeneration(
    const std::string& promptID, const std::string& version, const std::map<std::string, std::string>& variables,
    const P& modelProvider, const std::optional<std::vector<Bytes>>& images, std::optional<std::int64_t> partialImages,
    std::optional<OpenAI::Generations::Request::Quality> quality,
    std::optional<OpenAI::Generations::Request::Background> background,
    const std::optional<OpenAI::Generations::Request::Size>& size, const std::string& instructions,
    const std::optional<std::string>& imageModel) {
  // The three template arguments stay separate and only the rest goes into the options. As that
  // value is a temporary, a provider's stream must not refer to it after this call.
  return modelProvider.streamImageGeneration(promptID, version, variables,
                                             ImageStreamOptions{.images = images, .partialImages = partialImages,
                                                                .quality = quality, .background = background,
                                                                .size = size, .imageModel = imageModel,
                                                                .instructions = instructions});
}

}  // namespace velmora::LLM
