/*
 * Turns the events of an image request into a stream of decoded image bytes. openImageDataStream
 * makes the stream and hands its writing end to a sink, which the request reader then feeds one
 * event at a time. Along the way the sink watches the answer's text for the moderation marker and
 * passes the completed response on for accounting.
 */
#include "streaming/image_data_stream.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "streaming/buffer_bound.hpp"
#include "streaming/completion_accounting.hpp"
#include "streaming/request_reader.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/support/base64.hpp"

namespace velmora::detail {

namespace {

using ImageStream = AsyncThrowingStream<Bytes>;

// The text that a moderated answer consists of, and nothing else.
constexpr std::string_view moderationMarker = "####MODERATED####";

class ImageDataSink final : public EventSink {
 public:
  ImageDataSink(ImageStream::Continuation out, std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider)
      : out_(std::move(out)), provider_(std::move(provider)) {
    bound_.limit(out_);
  }

  void event(StreamingEvent&& event) override {
    switch (event.kind()) {
      case StreamingEvent::Kind::delta: return text(event.delta().delta);
      case StreamingEvent::Kind::partialImagePayload:
        // Set before decoding, so a payload that is not valid base64 is skipped but still counts
        // as seen, and ended() adds no error for it.
        imageSeen_ = true;
        if (auto bytes = base64Decode(event.partialImagePayload().partialImageB64)) {
          // Weighed before the move below, since a refused yield still has to report the size.
          const std::size_t weight = BufferBound::weight(*bytes);
          if (!out_.yield(std::move(*bytes))) bound_.refused(weight);
        }
        return;
      case StreamingEvent::Kind::completed: return completed(event.completed().response);
      default: return;
    }
  }

  void ended(std::exception_ptr error) noexcept override {
    // An error already given is kept; the decoding error is for a request that ended without one
    // and without a partial image.
    if (!error && !imageSeen_) error = std::make_exception_ptr(OpenAIError::unableToDecodeData());
    out_.finish(std::move(error));
  }

 private:
  // The answer's text only matters while it may still be the marker: once longer, it can never be again,
  // so it is not kept.
  void text(const std::string& delta) {
    if (!textMayBeMarker_) return;
    text_ += delta;
    // The marker has 17 characters: "####" and then "MODERATED####" add up to a match, while an
    // 18th character rules it out for good.
    if (text_.size() > moderationMarker.size()) {
      textMayBeMarker_ = false;
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(text_);
    } else if (text_ == moderationMarker) {
      out_.finish(std::make_exception_ptr(OpenAIError::unsafeContent()));  // the request is read on
    }
  }

  void completed(const StreamingEvent::Completed::CompletedResponse& response) {
    if (response.output && !response.output->empty()) {
      const auto& first = response.output->front();
      LLM::OpenAI::imageGenerationParametersUsed.store(
          LLM::OpenAI::ImageGenerationCompletionData(first.quality, first.size, response.model));
    }
    recordCompletion(response, *provider_);
  }

  ImageStream::Continuation out_;
  BufferBound bound_;
  std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider_;
  std::string text_;
  bool textMayBeMarker_ = true;
  bool imageSeen_ = false;
};

}  // namespace

AsyncThrowingStream<Bytes> openImageDataStream(const LLM::OpenAI::Responses::Request& request,
                                               std::shared_ptr<LLM::Authorization::AuthorizationProvider> provider) {
  auto made = ImageStream::makeStream();
  if (!provider) {
    made.second.finish(std::make_exception_ptr(std::invalid_argument("an image stream needs an authorization provider")));
    return std::move(made.first);
  }
  auto cancelRequest = openRequestReader(request, std::make_shared<ImageDataSink>(made.second, std::move(provider)));
  // Only a cancelled termination stops the request. When the marker finishes the stream, reading
  // goes on, so the completed event can still reach recordCompletion.
  made.second.onTermination([cancelRequest = std::move(cancelRequest)](StreamTermination termination) {
    if (termination == StreamTermination::cancelled) cancelRequest();
  });
  return std::move(made.first);
}

}  // namespace velmora::detail
