/*
 * Answers every operation locally, without sending a request. A prompt gives a fixed text, a text
 * stream ends without elements, and both forms of image generation throw. The parameters are
 * unnamed because none of them affects the result.
 */
#include "velmora/llm/gemini.hpp"

namespace velmora::LLM {

std::string Gemini::prompt(const std::string&, const std::string&, const std::optional<std::vector<Bytes>>&) const {
  return "Hello World";
}

// A reader meets a normal end at once, not an error, so it must cope with a stream that brings no
// text.
RequestStream<std::string> Gemini::stream(const std::string&, const std::string&,
                                          const std::optional<std::vector<Bytes>>&) const {
  return endedStream();
}

// The error is thrown by the call itself and not delivered through a returned stream, so a caller
// must catch it around the call.
AsyncThrowingStream<Bytes> Gemini::streamImageGeneration(const std::string&, const std::optional<std::vector<Bytes>>&,
                                                         std::optional<std::int64_t>,
                                                         std::optional<OpenAI::Generations::Request::Quality>,
                                                         std::optional<OpenAI::Generations::Request::Background>,
                                                         const std::optional<OpenAI::Generations::Request::Size>&,
                                                         const std::string&, const std::optional<std::string>&) const {
  throw GeminiError::notImplemented();
}

// Behaves as the shorter overload does; the additional string and map make no difference.
AsyncThrowingStream<Bytes> Gemini::streamImageGeneration(const std::string&, const std::string&,
                                                         const std::map<std::string, std::string>&,
                                                         const std::optional<std::vector<Bytes>>&,
                                                         std::optional<std::int64_t>,
                                                         std::optional<OpenAI::Generations::Request::Quality>,
                                                         std::optional<OpenAI::Generations::Request::Background>,
                                                         const std::optional<OpenAI::Generations::Request::Size>&,
                                                         const std::string&, const std::optional<std::string>&) const {
  throw GeminiError::notImplemented();
}

// `makeStream` gives the stream first and its continuation second. Finishing before the stream is
// handed over means that a reader does not wait for a producer.
RequestStream<std::string> Gemini::endedStream() {
  auto made = AsyncThrowingStream<std::string>::makeStream();
  made.second.finish();
  return RequestStream<std::string>(std::move(made.first));
}

}  // namespace velmora::LLM
