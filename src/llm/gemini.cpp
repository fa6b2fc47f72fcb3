#include "velmora/llm/gemini.hpp"

namespace velmora::LLM {

std::string Gemini::prompt(const std::string& prompt, const std::string&, const std::optional<std::vector<Bytes>>&) const {
  return this->prompt(prompt);
}

std::string Gemini::prompt(const std::string&, const PromptOptions&) const { return "Hello World"; }

nlohmann::json Gemini::structuredAnswer(const std::string&, const std::string&, const Schema&,
                                        const PromptOptions&) const {
  throw GeminiError::notImplemented();
}

// A reader meets a normal end at once, not an error, so it must cope with a stream that brings no
// text.
RequestStream<std::string> Gemini::stream(const std::string&, const std::string&,
                                          const std::optional<std::vector<Bytes>>&) const {
  return endedStream();
}

RequestStream<std::string> Gemini::stream(const std::string&, const PromptOptions&) const { return endedStream(); }

AsyncThrowingStream<Bytes> Gemini::streamImageGeneration(const std::string&, const ImageStreamOptions&) const {
  throw GeminiError::notImplemented();
}

AsyncThrowingStream<Bytes> Gemini::streamImageGeneration(const std::string&, const std::string&,
                                                         const std::map<std::string, std::string>&,
                                                         const ImageStreamOptions&) const {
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
