/*
 * Lets calling code be written once for any type that satisfies Promptable, with the provider as
 * an ordinary argument. P is deduced from that argument, so the target is fixed at compile time;
 * for a choice made at run time, ModelProvider::visit passes the provider it holds to a lambda
 * that calls these functions. Naming T selects the structured forms, leaving it out the text
 * forms. Nothing is stored here, so credentials, errors and the life of a stream stay with the
 * provider.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/json/event_driven_parser.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/llm/promptable.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/request_stream.hpp"

// The provider-independent entry points: each calls the same operation of `modelProvider` (see
// Promptable) with the other arguments, and returns its result or lets its error through unchanged.
// `modelProvider` follows the prompt and the template's or the schema's arguments, and comes before
// the instructions, the images and the image options:
//
//   const auto answer = LLM::prompt("Hello", openAI, "Answer briefly.", std::nullopt);
//   const auto city = LLM::prompt<City>("The largest city of Peru?", openAI, std::nullopt, std::nullopt);
namespace velmora::LLM {

// Inside the body `prompt` means the text parameter, which hides this function's name; the
// provider's operation is reached through member access and is not affected.
template <Promptable P>
std::string prompt(const std::string& prompt, const P& modelProvider, const std::string& instructions,
                   const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.prompt(prompt, instructions, images);
}

template <Promptable P>
RequestStream<std::string> stream(const std::string& prompt, const P& modelProvider, const std::string& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.stream(prompt, instructions, images);
}

// T comes first so that the caller can name it and leave P to deduction. In LLM::prompt<City>(...)
// the text form above would take City as its P and drops out, as long as City is not itself a
// Promptable.
template <SchemaDefinition T, Promptable P>
T prompt(const std::string& prompt, const P& modelProvider, const std::optional<std::string>& instructions,
         const std::optional<std::vector<Bytes>>& images) {
  // `template` is required because the type of modelProvider depends on P; without it the `<`
  // would be read as less-than.
  return modelProvider.template prompt<T>(prompt, instructions, images);
}

// T describes the answer that is asked for, but the stream still carries text, not T values. The
// structured stream forms differ in argument count: four here, seven for a stored template, five
// with a prompt and a parser.
template <SchemaDefinition T, Promptable P>
RequestStream<std::string> stream(const std::string& prompt, const P& modelProvider,
                                  const std::optional<std::string>& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.template stream<T>(prompt, instructions, images);
}

// U is deduced from the parser: a std::shared_ptr<EventDrivenParser<City>> gives U = City. A bare
// nullptr gives nothing to deduce from, so U must then be named after T. `promptID` and `version`
// are both strings, so swapping them compiles.
template <SchemaDefinition T, typename U, Promptable P>
RequestStream<std::string> stream(const std::string& promptID, const std::string& version,
                                  const std::map<std::string, std::string>& variables,
                                  std::shared_ptr<EventDrivenParser<U>> parser, const P& modelProvider,
                                  const std::optional<std::string>& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  // The parser was taken by value, so moving it hands this reference on without another count; the
  // local pointer is empty afterwards.
  return modelProvider.template stream<T, U>(promptID, version, variables, std::move(parser), instructions, images);
}

// Here the parser follows the prompt directly, before the provider.
template <SchemaDefinition T, typename U, Promptable P>
RequestStream<std::string> stream(const std::string& prompt, std::shared_ptr<EventDrivenParser<U>> parser,
                                  const P& modelProvider, const std::optional<std::string>& instructions,
                                  const std::optional<std::vector<Bytes>>& images) {
  return modelProvider.template stream<T, U>(prompt, std::move(parser), instructions, images);
}

// No value is a normal result, not an error: a provider that relies on PromptableDefaults, such as
// Gemini, returns it for each call. Test the result before using the bytes.
template <Promptable P>
std::optional<Bytes> generateImage(const std::string& prompt, const P& modelProvider,
                                   const OpenAI::Generations::Request::Size& size,
                                   OpenAI::Generations::Request::Quality quality, bool transparentBackground) {
  return modelProvider.generateImage(prompt, size, quality, transparentBackground);
}

// Errors can arrive at two moments: from this call, as with Gemini or a failed credential request
// in OpenAI, or later while the stream is read. Handle both.
template <Promptable P>
AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& prompt, const P& modelProvider,
                                                 const std::optional<std::vector<Bytes>>& images,
                                                 std::optional<std::int64_t> partialImages,
                                                 std::optional<OpenAI::Generations::Request::Quality> quality,
                                                 std::optional<OpenAI::Generations::Request::Background> background,
                                                 const std::optional<OpenAI::Generations::Request::Size>& size,
                                                 const std::string& instructions,
                                                 const std::optional<std::string>& imageModel) {
  // `instructions` comes before `imageModel`, and a string converts to an optional string, so
  // swapping the two still compiles.
  return modelProvider.streamImageGeneration(prompt, images, partialImages, quality, background, size, instructions,
                                             imageModel);
}

// The absence of `images` is passed on as such and must not be turned into an empty list: for a
// stored template, OpenAI sends the image tool and the image input only when `images` is given,
// even empty.
template <Promptable P>
AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& promptID, const std::string& version,
                                                 const std::map<std::string, std::string>& variables,
                                                 const P& modelProvider, const std::optional<std::vector<Bytes>>& images,
                                                 std::optional<std::int64_t> partialImages,
                                                 std::optional<OpenAI::Generations::Request::Quality> quality,
                                                 std::optional<OpenAI::Generations::Request::Background> background,
                                                 const std::optional<OpenAI::Generations::Request::Size>& size,
                                                 const std::string& instructions,
                                                 const std::optional<std::string>& imageModel) {
  // The provider is left out and the other ten arguments keep their order.
  return modelProvider.streamImageGeneration(promptID, version, variables, images, partialImages, quality, background,
                                             size, instructions, imageModel);
}

}  // namespace velmora::LLM
