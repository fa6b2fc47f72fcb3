/*
 * Answers every operation of Promptable without a model behind it, so code written for the
 * functions of llm/llm.hpp or for ModelProvider compiles with this provider too. The stream
 * templates share one private helper, endedStream(), while the structured prompt picks its answer
 * from T at compile time. generateImage is inherited from PromptableDefaults. The class has no
 * data members, so nothing has to be set up before a call.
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
#include "velmora/rest/generations.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/request_stream.hpp"

namespace velmora::LLM {

// A placeholder provider: it answers every operation of Promptable at once, without any network
// access and without asking for a credential. Text prompts answer "Hello World"; text streams end at
// once, empty and without error; the structured prompt answers a DummyObject (for any other type it
// throws GeminiError::notImplemented, having nothing to give); generateImage answers no image; both
// image streams throw GeminiError::notImplemented from the call.
class Gemini : public PromptableDefaults {
 public:
  // The structured answer of the placeholder: decodes from any JSON without reading it.
  struct DummyObject {
    // OpenAI's structured operations read schemaName(), schema() and defaultInstructions() from T;
    // the templates of Gemini read none of them.
    static std::string schemaName() { return ""; }
    static std::string defaultInstructions() { return ""; }
    // The schema without any field.
    static Schema schema() { return Schema::empty(); }
    friend bool operator==(const DummyObject&, const DummyObject&) = default;
  };

  // Chosen when the caller names no template argument: T of the structured overload cannot be
  // deduced from the arguments, so that overload drops out.
  std::string prompt(const std::string& prompt, const std::string& instructions,
                     const std::optional<std::vector<Bytes>>& images) const;

  RequestStream<std::string> stream(const std::string& prompt, const std::string& instructions,
                                    const std::optional<std::vector<Bytes>>& images) const;

  template <SchemaDefinition T>
  T prompt([[maybe_unused]] const std::string& prompt, [[maybe_unused]] const std::optional<std::string>& instructions,
           [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    // Must be `if constexpr`: with a plain `if`, `return DummyObject{}` would also be compiled for
    // prompt<City>, where it does not convert to City.
    if constexpr (std::is_same_v<T, DummyObject>) {
      return DummyObject{};
    } else {
      // Fails at run time, not at compile time, because ModelProvider::visit instantiates its
      // visitor for both providers: a visitor that asks OpenAI for a City must compile for Gemini
      // as well.
      throw GeminiError::notImplemented();
    }
  }

  // Unlike prompt<T>, this does not throw for other types. The collected text is empty, which is
  // not valid JSON, so a caller who parses it gets a parse error from there.
  template <SchemaDefinition T>
  RequestStream<std::string> stream([[maybe_unused]] const std::string& prompt,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    return endedStream();
  }

  // `parser` is never fed, so its item handler is not called from here; this reference to it is
  // released when the call returns.
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream([[maybe_unused]] const std::string& promptID,
                                    [[maybe_unused]] const std::string& version,
                                    [[maybe_unused]] const std::map<std::string, std::string>& variables,
                                    [[maybe_unused]] std::shared_ptr<EventDrivenParser<U>> parser,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    return endedStream();
  }

  // Told apart from the overload above by its argument count, four against six; `parser` stays
  // unfed here too.
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream([[maybe_unused]] const std::string& prompt,
                                    [[maybe_unused]] std::shared_ptr<EventDrivenParser<U>> parser,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    [[maybe_unused]] const std::optional<std::vector<Bytes>>& images) const {
    return endedStream();
  }

  // Throw GeminiError::notImplemented.
  AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& prompt,
                                                   const std::optional<std::vector<Bytes>>& images,
                                                   std::optional<std::int64_t> partialImages,
                                                   std::optional<OpenAI::Generations::Request::Quality> quality,
                                                   std::optional<OpenAI::Generations::Request::Background> background,
                                                   const std::optional<OpenAI::Generations::Request::Size>& size,
                                                   const std::string& instructions,
                                                   const std::optional<std::string>& imageModel) const;
  // The template form: ten arguments against eight above.
  AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& promptID, const std::string& version,
                                                   const std::map<std::string, std::string>& variables,
                                                   const std::optional<std::vector<Bytes>>& images,
                                                   std::optional<std::int64_t> partialImages,
                                                   std::optional<OpenAI::Generations::Request::Quality> quality,
                                                   std::optional<OpenAI::Generations::Request::Background> background,
                                                   const std::optional<OpenAI::Generations::Request::Size>& size,
                                                   const std::string& instructions,
                                                   const std::optional<std::string>& imageModel) const;

  // Written out because a defaulted comparison would also compare the base PromptableDefaults,
  // which has no operator==, and would therefore be deleted.
  friend bool operator==(const Gemini&, const Gemini&) noexcept { return true; }

 private:
  // A text stream that has ended, empty and without error.
  static RequestStream<std::string> endedStream();
};

// Reads nothing and always succeeds.
inline void from_json(const nlohmann::json&, Gemini::DummyObject&) {}

// Stops the build when a signature drifts from the concept, which wants exact result types, not
// convertible ones. Only declarations are checked, so operations that throw still pass.
static_assert(Promptable<Gemini>);

}  // namespace velmora::LLM
