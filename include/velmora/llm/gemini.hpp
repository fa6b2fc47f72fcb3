/*
 * Gives code written against Promptable a provider with fixed results, so that it can be built and
 * run without a real model. The operations come in two forms: the positional overloads written out
 * here only drop their extra arguments and call the options form, which decides the outcome. Typed
 * streams finish through endedStream(), while the typed prompt picks its result from the requested
 * type at compile time. generateImage is inherited from PromptableDefaults. The object holds no
 * data, so its calls need no particular order.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/json/event_driven_parser.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/llm/gemini_error.hpp"
#include "velmora/llm/promptable.hpp"
#include "velmora/openai/prompt_options.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/image_stream_options.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/request_stream.hpp"

namespace velmora::LLM {

// A placeholder provider: it answers every operation of Promptable at once, without any network
// access and without asking for a credential. Text prompts answer "Hello World"; text streams end at
// once, empty and without error; the structured prompt answers a DummyObject (for any other type it
// throws GeminiError::notImplemented, having nothing to give, as for a run-time schema); generateImage
// answers no image; both image streams throw GeminiError::notImplemented from the call.
class Gemini : public PromptableDefaults {
 public:
  // The structured answer of the placeholder: decodes from any JSON without reading it.
  struct DummyObject {
    static std::string schemaName() { return ""; }
    static std::string defaultInstructions() { return ""; }
    // The schema without any field.
    static Schema schema() { return Schema::empty(); }
    // There are no data members to compare, so two values are equal in every case.
    friend bool operator==(const DummyObject&, const DummyObject&) = default;
  };

  using Quality = OpenAI::Generations::Request::Quality;
  using Background = OpenAI::Generations::Request::Background;
  using Size = OpenAI::Generations::Request::Size;

  // Each operation in its positional form and in its options form, as LLM::OpenAI has them.
  std::string prompt(const std::string& prompt, const std::string& instructions,
                     const std::optional<std::vector<Bytes>>& images) const;
  // The default for `options` lets a call with just a prompt compile. The positional form has no
  // defaults, so such a call cannot be ambiguous.
  std::string prompt(const std::string& prompt, const PromptOptions& options = {}) const;

  RequestStream<std::string> stream(const std::string& prompt, const std::string& instructions,
                                    const std::optional<std::vector<Bytes>>& images) const;
  RequestStream<std::string> stream(const std::string& prompt, const PromptOptions& options = {}) const;

  // T appears only in the result, so it cannot be deduced and the caller has to name it, as in
  // prompt<T>(...).
  template <SchemaDefinition T>
  T prompt(const std::string& prompt, [[maybe_unused]] const std::optional<std::string>& instructions,
           [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    // `this->` is required because the parameter `prompt` hides the member functions of that name.
    // One argument fits only the options form, since this overload takes three, so the call cannot
    // recurse.
    return this->prompt<T>(prompt);
  }
  template <SchemaDefinition T>
  T prompt([[maybe_unused]] const std::string& prompt, [[maybe_unused]] const PromptOptions& options = {}) const {
    // This has to be `if constexpr`: for another T the branch returning a DummyObject is
    // discarded, whereas a plain `if` would still have to convert DummyObject to T.
    if constexpr (std::is_same_v<T, DummyObject>) {
      return DummyObject{};
    } else {
      // The refusal comes at run time and not as a compile error, so callers using their own
      // schema types still build with this provider and must be ready for the exception.
      throw GeminiError::notImplemented();
    }
  }

  // A schema known only at run time: throws GeminiError::notImplemented, having nothing to give.
  nlohmann::json structuredAnswer(const std::string& prompt, const std::string& schemaName, const Schema& schema,
                                  const PromptOptions& options = {}) const;

  template <SchemaDefinition T>
  RequestStream<std::string> stream(const std::string& prompt,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    return this->stream<T>(prompt);
  }
  // Succeeds for every T, unlike prompt<T>: T only selects the overload, and the reader sees the
  // end of the stream without any text to decode.
  template <SchemaDefinition T>
  RequestStream<std::string> stream(const std::string&, const PromptOptions& = {}) const {
    return endedStream();
  }

  // T must be named by the caller, while U can be deduced from the parser.
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream(const std::string& promptID, const std::string& version,
                                    const std::map<std::string, std::string>& variables,
                                    std::shared_ptr<EventDrivenParser<U>> parser,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    return this->stream<T, U>(promptID, version, variables, std::move(parser));
  }
  // The parser parameter is unnamed, so nothing is fed to it. A caller that waits for parsed items
  // and not for the end of the stream gets none.
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream(const std::string&, const std::string&, const std::map<std::string, std::string>&,
                                    std::shared_ptr<EventDrivenParser<U>>, const PromptOptions& = {}) const {
    return endedStream();
  }

  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream(const std::string& prompt, std::shared_ptr<EventDrivenParser<U>> parser,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    return this->stream<T, U>(prompt, std::move(parser));
  }
  // The parser in second place separates this overload from stream<T>(prompt, options); here too
  // it receives no text.
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream(const std::string&, std::shared_ptr<EventDrivenParser<U>>,
                                    const PromptOptions& = {}) const {
    return endedStream();
  }

  // Takes no type T because the schema arrives as a value. A stream can end without giving
  // anything, so this returns normally where structuredAnswer throws.
  template <typename U>
  RequestStream<std::string> structuredStream(const std::string&, const std::string&, const Schema&,
                                              std::shared_ptr<EventDrivenParser<U>>, const PromptOptions& = {}) const {
    return endedStream();
  }

  // Throw GeminiError::notImplemented.
  AsyncThrowingStream<Bytes> streamImageGeneration(
      const std::string& prompt, [[maybe_unused]] const std::optional<std::vector<Bytes>>& images,
      [[maybe_unused]] std::optional<std::int64_t> partialImages, [[maybe_unused]] std::optional<Quality> quality,
      [[maybe_unused]] std::optional<Background> background, [[maybe_unused]] const std::optional<Size>& size,
      [[maybe_unused]] const std::string& instructions, [[maybe_unused]] const std::optional<std::string>& imageModel) const {
    // One argument selects the options form. Its exception passes through here, so the caller
    // never receives a stream to read.
    return streamImageGeneration(prompt);
  }
  AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& prompt,
                                                   const ImageStreamOptions& options = {}) const;
  AsyncThrowingStream<Bytes> streamImageGeneration(
      const std::string& promptID, const std::string& version, const std::map<std::string, std::string>& variables,
      [[maybe_unused]] const std::optional<std::vector<Bytes>>& images,
      [[maybe_unused]] std::optional<std::int64_t> partialImages, [[maybe_unused]] std::optional<Quality> quality,
      [[maybe_unused]] std::optional<Background> background, [[maybe_unused]] const std::optional<Size>& size,
      [[maybe_unused]] const std::string& instructions, [[maybe_unused]] const std::optional<std::string>& imageModel) const {
    // Three arguments fit only the template's options form, because this overload needs all ten.
    return streamImageGeneration(promptID, version, variables);
  }
  AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& promptID, const std::string& version,
                                                   const std::map<std::string, std::string>& variables,
                                                   const ImageStreamOptions& options = {}) const;

  // Equality is constant because a Gemini has no state in which two of them could differ.
  friend bool operator==(const Gemini&, const Gemini&) noexcept { return true; }

 private:
  // A text stream that has ended, empty and without error.
  static RequestStream<std::string> endedStream();
};

// Reads nothing and always succeeds.
inline void from_json(const nlohmann::json&, Gemini::DummyObject&) {}

// Breaks the build here, and not at a distant call, when an operation's signature stops matching.
// The concept calls through a const reference, so losing a `const` fails it too. It checks
// signatures and result types, not behaviour, so operations that throw still satisfy it.
static_assert(Promptable<Gemini>);

}  // namespace velmora::LLM
