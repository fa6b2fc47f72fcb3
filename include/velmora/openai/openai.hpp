#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/detail/openai/synchronized_usage.hpp"
#include "velmora/json/event_driven_parser.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/openai/request_protocols.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/http_response.hpp"
#include "velmora/support/request_stream.hpp"
#include "velmora/support/synchronized.hpp"

namespace velmora::LLM {

// The OpenAI provider: a plain value (model and authorization provider) and the scope of every
// OpenAI type. The nested types are declared here and defined in their own headers.
struct PromptOptions;
struct ImageStreamOptions;
struct ImageGenerationOptions;

class OpenAI {
 public:
  // Wire enumerations (openai/model.hpp).
  enum class Model : std::uint8_t;
  enum class ReasoningEffort : std::uint8_t;
  enum class ResponseType : std::uint8_t;

  // The model of a request: a case of Model, or any other model by its name ("gpt-5-mini", "o1", a
  // dated snapshot such as "gpt-4o-2024-08-06", a compatible server's own). Every Model converts to
  // one, and a name that is a case's raw string is that case, so the known models compare and hash as
  // Model does; other names compare by their text. Defined here because `model` below holds one; its
  // functions and JSON form are with Model (openai/model.hpp).
  class ModelName {
   public:
    ModelName(Model model) noexcept : value_(model) {}  // every case is a name of its own
    explicit ModelName(std::string name);

    // The case of Model this is; no value for another name.
    std::optional<Model> known() const noexcept;
    // What goes on the wire: the case's raw string, or the name as given.
    std::string_view name() const noexcept;

    friend bool operator==(const ModelName&, const ModelName&) = default;
    // A known model's hash is Model's own.
    std::size_t hashValue() const noexcept;

   private:
    std::variant<Model, std::string> value_;
  };

  // One scope per endpoint (rest/*.hpp, streaming/*.hpp).
  struct Responses;
  struct Generations;
  struct Moderation;
  struct Completions;
  struct Cancel;
  struct Models;
  struct StreamingResponses;

  struct ImageGenerationCompletionData;

  OpenAI(std::optional<ModelName> model, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider)
      : model(std::move(model)), authorizationProvider(std::move(authorizationProvider)) {}

  std::optional<ModelName> model;
  std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider;

  // The operations below ask `authorizationProvider` for exactly one credential before anything is
  // sent (its error passes through unchanged and nothing is sent; a null provider throws
  // std::invalid_argument). Errors of the transport (velmora::URLError, OpenAIError, nlohmann's
  // decoding errors, the provider's submit(costToken:) error) pass through unchanged. They may run
  // concurrently on one value; only the streams of stored templates and of images write the statics
  // below.
  //
  // Some signatures name types of scopes that are defined after this class (Generations::Request,
  // Responses::Request): those are templates over that scope, which defaults to the only one allowed;
  // callers never name it.

  // Each operation has its positional form and a form that takes its options by name
  // (PromptOptions, openai/prompt_options.hpp; ImageStreamOptions, rest/image_stream_options.hpp;
  // ImageGenerationOptions, rest/image_generation_options.hpp), which also carries what the request may
  // add per call (RequestOptions; CallOptions for image generation). The positional
  // forms are the options forms with those arguments and nothing else:
  //
  //   const auto answer = openAI.prompt("Hello", {.instructions = "Answer briefly."});
  //   auto images = openAI.streamImageGeneration("A lighthouse at dusk", {.partialImages = 3});

  // The answer text of `model` (default gpt41nano) to `prompt` with the given images (see makeInput):
  // the first output text of the reply's message items (see Responses::Response::firstMessageText),
  // or "Oops" when no message holds text. A reply that holds function calls instead of text (from a
  // stored template's tools) throws FunctionCallError::callsInsteadOfText with the calls.
  std::string prompt(const std::string& prompt, const std::string& instructions,
                     const std::optional<std::vector<Bytes>>& images) const;
  template <std::same_as<PromptOptions> Options = PromptOptions>
  std::string prompt(const std::string& prompt, const Options& options = {}) const;

  // The answer decoded into T: the request asks for JSON conforming to T::schema() (strict, named
  // T::schemaName()), with T::defaultInstructions() when `instructions` is absent. An answer that is
  // not JSON or does not decode as T fails with nlohmann's error (see Responses::Response::decodedOutput).
  //
  //   const auto city = openAI.prompt<City>("The largest city of Peru?");
  template <SchemaDefinition T>
  T prompt(const std::string& prompt, const std::optional<std::string>& instructions,
           const std::optional<std::vector<Bytes>>& images) const {
    return this->prompt<T>(prompt, {.instructions = instructions, .images = images});
  }
  template <SchemaDefinition T, std::same_as<PromptOptions> Options = PromptOptions>
  T prompt(const std::string& prompt, const Options& options = {}) const {
    return answerJSON(prompt, T::schemaName(), T::schema(), instructionsFor<T>(options.instructions), options)
        .template get<T>();
  }

  // The structured answer for a schema known only at run time, as JSON: asked for as prompt<T> asks,
  // with the schema `schema` named `schemaName`, and the instructions only when the options give them.
  // See promptResponse for the whole reply.
  template <std::same_as<PromptOptions> Options = PromptOptions>
  nlohmann::json structuredAnswer(const std::string& prompt, const std::string& schemaName, const Schema& schema,
                                  const Options& options = {}) const {
    return answerJSON(prompt, schemaName, schema, options.instructions, options);
  }

  // The whole reply to the request that both prompt operations send: `model` (default gpt41nano), the
  // input of makeInput(prompt, images), the instructions when present, and `format` as the answer's
  // text format when present. This is the structured prompt for a schema known only at run time:
  //
  //   const auto reply = openAI.promptResponse("The largest city of Peru?", std::nullopt, std::nullopt,
  //                                            OpenAI::Responses::Text::jsonSchema("city", schema, true));
  //   const auto city = reply.decodedOutput<nlohmann::json>();
  template <std::same_as<Responses> Scope = Responses>
  typename Scope::Response promptResponse(const std::optional<std::string>& prompt,
                                          const std::optional<std::string>& instructions,
                                          const std::optional<std::vector<Bytes>>& images,
                                          std::optional<typename Scope::Text> format) const;
  // The same with the images, the instructions and the request's additions of `options`.
  template <std::same_as<Responses> Scope = Responses>
  typename Scope::Response promptResponse(const std::optional<std::string>& prompt,
                                          std::optional<typename Scope::Text> format,
                                          const PromptOptions& options) const;

  // One image made by "gpt-image-1" (whatever `model` says) through the image generations endpoint:
  // the bytes of its first image, or no value when it sent none. A transparent background is asked
  // for only when `transparentBackground` is true.
  template <std::same_as<Generations> Scope = Generations>
  std::optional<Bytes> generateImage(const std::string& prompt, const typename Scope::Request::Size& size,
                                     typename Scope::Request::Quality quality, bool transparentBackground) const;
  // The same with the options of `options` (rest/image_generation_options.hpp: by default size and
  // quality "auto", no background asked for) and its per-call settings.
  template <std::same_as<ImageGenerationOptions> Options = ImageGenerationOptions>
  std::optional<Bytes> generateImage(const std::string& prompt, const Options& options = {}) const;

  // Streamed answers. Each asks `authorizationProvider` for one credential in the call itself (its
  // error, and a null provider's std::invalid_argument, are thrown before any stream exists), builds a
  // streamed Responses request and returns its stream at once, without waiting for the server: every
  // later failure (an identical request still streaming, OpenAIError::duplicateRequest; a status
  // other than 200, URLError badServerResponse; the server's failure events; a lost connection, or a
  // body that ends before the answer's end, URLError networkConnectionLost; a failing
  // submit(costToken:)) ends the stream with that error, after the elements before it. Nothing after
  // the completed response is delivered or accounted.
  //
  // The text streams (RequestStream) deliver the answer's text deltas in order. Cancelling or dropping
  // one does not stop its request, which is read to the end of the server's answer; cancelRequest()
  // stops it. Like every stream of StreamingResponses they are fed on the library's event loop, no
  // thread per stream.

  // The answer of `model` (default gpt41nano) to `prompt` with the given images (see makeInput), with
  // `instructions` (always sent by the positional form). Reports no cost token and writes no statics.
  RequestStream<std::string> stream(const std::string& prompt, const std::string& instructions,
                                    const std::optional<std::vector<Bytes>>& images) const;
  template <std::same_as<PromptOptions> Options = PromptOptions>
  RequestStream<std::string> stream(const std::string& prompt, const Options& options = {}) const;

  // The raw JSON text of a structured answer, asked for as prompt<T> does (T::schema(), strict, named
  // T::schemaName(); T::defaultInstructions() when `instructions` is absent). Reports no cost token and
  // writes no statics.
  template <SchemaDefinition T>
  RequestStream<std::string> stream(const std::string& prompt, const std::optional<std::string>& instructions,
                                    const std::optional<std::vector<Bytes>>& images) const {
    return this->stream<T>(prompt, {.instructions = instructions, .images = images});
  }
  template <SchemaDefinition T, std::same_as<PromptOptions> Options = PromptOptions>
  RequestStream<std::string> stream(const std::string& prompt, const Options& options = {}) const {
    return structuredTextStream(prompt, T::schemaName(), T::schema(), instructionsFor<T>(options.instructions),
                                options, {});
  }

  // The same, and every delta, once the stream has handed it over to the caller, goes to `parser` (when
  // not null), one delta at a time, in order. Read with subscribe(), the parser sees a delta after the
  // caller's callback for it returned, on the thread that delivered it (the event loop's; the
  // subscribing one for what arrived before subscribe()), so the delta that completes an item reaches
  // the caller before the item handler. Read with next() or range-for, it sees a delta when the reading
  // thread takes it from the stream, before the caller's loop body has it. Deltas the caller never takes
  // go to it when the stream is cancelled or dropped, and later ones on the event loop's thread (the
  // request reads on). An exception from its item handler ends the stream, unless the answer had
  // ended already.
  //
  //   auto cities = std::make_shared<EventDrivenParser<City>>("cities", [](City city) { ... });
  //   for (const auto& text : openAI.stream<CityList>("Three cities of Peru", cities)) ...
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream(const std::string& prompt, std::shared_ptr<EventDrivenParser<U>> parser,
                                    const std::optional<std::string>& instructions,
                                    const std::optional<std::vector<Bytes>>& images) const {
    return this->stream<T, U>(prompt, std::move(parser), {.instructions = instructions, .images = images});
  }
  template <SchemaDefinition T, typename U, std::same_as<PromptOptions> Options = PromptOptions>
  RequestStream<std::string> stream(const std::string& prompt, std::shared_ptr<EventDrivenParser<U>> parser,
                                    const Options& options = {}) const {
    return structuredTextStream(prompt, T::schemaName(), T::schema(), instructionsFor<T>(options.instructions),
                                options, parserFeed(std::move(parser)));
  }

  // The structured stream for a schema known only at run time: asked for as stream<T, U> asks, with the
  // schema `schema` named `schemaName`, and the instructions only when the options give them; the
  // deltas go to `parser` (when not null) as above.
  template <typename U, std::same_as<PromptOptions> Options = PromptOptions>
  RequestStream<std::string> structuredStream(const std::string& prompt, const std::string& schemaName,
                                              const Schema& schema, std::shared_ptr<EventDrivenParser<U>> parser,
                                              const Options& options = {}) const {
    return structuredTextStream(prompt, schemaName, schema, options.instructions, options,
                                parserFeed(std::move(parser)));
  }

  // The answer of the prompt template `promptID` stored on the server, in its `version`, with
  // `variables`: sends no model, no instructions and no text format (the template has them; T and
  // `instructions` take no part in the request), and as input the images alone (see makeInput). The
  // deltas go to the stream and then to `parser` as above. A completed response sets `usage`, then its
  // cost token goes to `costToken` and to the provider's submit(costToken:) (whose error ends the
  // stream); one without a cost token leaves the debug line "Warning! No cost token received in
  // response." on velmoraLog().
  template <SchemaDefinition T, typename U>
  RequestStream<std::string> stream(const std::string& promptID, const std::string& version,
                                    const std::map<std::string, std::string>& variables,
                                    std::shared_ptr<EventDrivenParser<U>> parser,
                                    [[maybe_unused]] const std::optional<std::string>& instructions,
                                    const std::optional<std::vector<Bytes>>& images) const {
    return this->stream<T, U>(promptID, version, variables, std::move(parser), {.images = images});
  }
  template <SchemaDefinition T, typename U, std::same_as<PromptOptions> Options = PromptOptions>
  RequestStream<std::string> stream(const std::string& promptID, const std::string& version,
                                    const std::map<std::string, std::string>& variables,
                                    std::shared_ptr<EventDrivenParser<U>> parser, const Options& options = {}) const {
    return templateStream(promptID, version, variables, options, parserFeed(std::move(parser)));
  }

  // An image drawn through the image generation tool of a streamed Responses request: `model` (default
  // gpt41) as the text model, `prompt` with the given images as input, `instructions` (always sent),
  // and the tool's options as given (`imageModel` is the tool's image model). See makeImageDataStream
  // for the stream.
  template <std::same_as<Generations> Scope = Generations>
  AsyncThrowingStream<Bytes> streamImageGeneration(
      const std::string& prompt, const std::optional<std::vector<Bytes>>& images, std::optional<std::int64_t> partialImages,
      std::optional<typename Scope::Request::Quality> quality, std::optional<typename Scope::Request::Background> background,
      const std::optional<typename Scope::Request::Size>& size, const std::string& instructions,
      const std::optional<std::string>& imageModel) const {
    return streamImageGeneration(prompt, {.images = images, .partialImages = partialImages, .quality = quality,
                                          .background = background, .size = size, .imageModel = imageModel,
                                          .instructions = instructions});
  }
  template <std::same_as<ImageStreamOptions> Options = ImageStreamOptions>
  AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& prompt, const Options& options = {}) const;

  // The same from the prompt template `promptID` stored on the server: no model and no instructions are
  // sent (`instructions` takes no part); the image generation tool and the images as input only when
  // `images` is given, even empty.
  template <std::same_as<Generations> Scope = Generations>
  AsyncThrowingStream<Bytes> streamImageGeneration(
      const std::string& promptID, const std::string& version, const std::map<std::string, std::string>& variables,
      const std::optional<std::vector<Bytes>>& images, std::optional<std::int64_t> partialImages,
      std::optional<typename Scope::Request::Quality> quality, std::optional<typename Scope::Request::Background> background,
      const std::optional<typename Scope::Request::Size>& size, const std::string& instructions,
      const std::optional<std::string>& imageModel) const {
    return streamImageGeneration(promptID, version, variables,
                                 {.images = images, .partialImages = partialImages, .quality = quality,
                                  .background = background, .size = size, .imageModel = imageModel,
                                  .instructions = instructions});
  }
  template <std::same_as<ImageStreamOptions> Options = ImageStreamOptions>
  AsyncThrowingStream<Bytes> streamImageGeneration(const std::string& promptID, const std::string& version,
                                                   const std::map<std::string, std::string>& variables,
                                                   const Options& options = {}) const;

  // The image stream of a finished streamed request (which holds its credential); returns at once and
  // never throws. Each partial image the server sends is yielded as the bytes of its Base64 text (one
  // that is not canonical Base64 is skipped). The stream ends:
  //  - with OpenAIError::unsafeContent as soon as the text deltas together are exactly
  //    "####MODERATED####";
  //  - with OpenAIError::unableToDecodeData when the answer ended without any partial image event;
  //  - with the opening's or the events' error (see above), or the provider's submit(costToken:) error;
  //  - at once with std::invalid_argument, nothing sent, when the value has no authorization provider;
  //  - normally otherwise.
  // Ended, it takes no more images, but the request is read on: a completed response always records
  // what the server used in `imageGenerationParametersUsed` (when it lists output items), sets `usage`,
  // and hands its cost token to `costToken` and the provider (or leaves the debug line "Warning! No cost
  // token received in response."). Cancelling or dropping the stream before its end stops the request
  // through the task cache.
  template <std::same_as<Responses> Scope = Responses>
  AsyncThrowingStream<Bytes> makeImageDataStream(const typename Scope::Request& request) const;

  // Answers a prompt template stored on the server: asks `authorizationProvider` for one credential
  // and sends the template reference alone (no model, input or instructions).
  template <std::same_as<Responses> Scope = Responses>
  static typename Scope::Response submit(const typename Scope::Request::Prompt& prompt,
                                         Authorization::AuthorizationProvider& authorizationProvider);

  // Accounting of the last completed streamed response, process-wide and race-free (load(), store(),
  // update(); see velmora::Synchronized). The streams write them, last writer wins; nothing clears them.
  // `usage` is a Synchronized<std::optional<Responses::Response::Usage>>.
  static Synchronized<std::optional<std::string>> costToken;
  static detail::SynchronizedUsage usage;
  static Synchronized<std::optional<ImageGenerationCompletionData>> imageGenerationParametersUsed;

  // Set by the host before making calls; sent to the HTTP layer for private-access-token calls only,
  // where it makes the call bypass any configured proxy.
  static inline std::atomic<bool> disableOrvinRelay{false};

  // Sends `request` (which already holds its credential) as one POST and returns the reply decoded
  // as T, after `process`. Transport failures throw velmora::URLError; see process for the rest.
  // Defined in openai/openai_transport.hpp.
  template <OpenAIResponse T, OpenAIRequest R>
  static T submit(const R& request, Authorization::AuthorizationProvider& authorizationProvider);

  // Examines one reply, in this order: a body that is an API error object fails the call whatever the
  // status (code "rate_limit_exceeded": the request's credential goes back to the provider through
  // markAuthorizationForReuse, then OpenAIError::rateLimitExceeded with the server's message; any
  // other code: OpenAIError::error); a status other than 200 fails with URLError badServerResponse,
  // carrying the status and the body's error message if any (an error object whose "code" is null);
  // the body is decoded as T (nlohmann's errors pass unchanged); T's postProcess runs when T has one.
  // The OpenAIError and URLError of a reply carry its x-request-id (velmora::Error::requestID).
  template <OpenAIResponse T, OpenAIRequest R>
  static T process(const Bytes& data, const HTTPResponse& response, const R& request,
                   Authorization::AuthorizationProvider& authorizationProvider);

 private:
  Authorization::AuthorizationProvider& requireProvider() const;
  // The structured answer as JSON, before it is decoded into the caller's type; `instructions` in
  // place of the options' own.
  nlohmann::json answerJSON(const std::string& prompt, const std::string& schemaName, const Schema& schema,
                            const std::optional<std::string>& instructions, const PromptOptions& options) const;

  // What the text streams hand each delta to after the stream: nothing, or a parser.
  using DeltaFeed = std::function<void(std::string_view)>;

  template <SchemaDefinition T>
  static std::optional<std::string> instructionsFor(const std::optional<std::string>& instructions) {
    return instructions ? *instructions : std::string(T::defaultInstructions());
  }

  template <typename U>
  static DeltaFeed parserFeed(std::shared_ptr<EventDrivenParser<U>> parser) {
    if (!parser) return {};
    return [parser = std::move(parser)](std::string_view delta) { parser->process(delta); };
  }

  RequestStream<std::string> structuredTextStream(const std::string& prompt, const std::string& schemaName,
                                                  const Schema& schema, const std::optional<std::string>& instructions,
                                                  const PromptOptions& options, DeltaFeed feed) const;
  RequestStream<std::string> templateStream(const std::string& promptID, const std::string& version,
                                            const std::map<std::string, std::string>& variables,
                                            const PromptOptions& options, DeltaFeed feed) const;
};

// What the server used for the last streamed image generation.
struct OpenAI::ImageGenerationCompletionData {
  ImageGenerationCompletionData(std::optional<std::string> quality, std::optional<std::string> size,
                                std::string textModel)
      : quality_(std::move(quality)), size_(std::move(size)), textModel_(std::move(textModel)) {}

  const std::optional<std::string>& quality() const noexcept { return quality_; }
  const std::optional<std::string>& size() const noexcept { return size_; }
  const std::string& textModel() const noexcept { return textModel_; }

  friend bool operator==(const ImageGenerationCompletionData&, const ImageGenerationCompletionData&) = default;

 private:
  std::optional<std::string> quality_;
  std::optional<std::string> size_;
  std::string textModel_;
};

}  // namespace velmora::LLM

// The definitions of the templates above, and the options of the text operations.
#include "velmora/openai/openai_transport.hpp"
#include "velmora/openai/prompt_options.hpp"
