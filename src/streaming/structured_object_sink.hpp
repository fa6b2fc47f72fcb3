#pragma once

#include <memory>

#include "json/token_event_parser.hpp"
#include "json/token_object_parser.hpp"
#include "streaming/event_reader.hpp"
#include "streaming/event_text.hpp"
#include "velmora/streaming/streaming_driver.hpp"

namespace velmora::detail {

// The structured stream's chain, run where the reader delivers (the loop thread): the text of each
// event, lexed and parsed into objects by the token parser's synchronous stages, each completed
// object handed on as JSON. A failure of a stage (the provider's, the parser's) ends the stream with
// it and stops the reader.
class StructuredObjectSink final : public EventSink {
 public:
  StructuredObjectSink(EventText text, StructuredStreamCallbacks callbacks)
      : text_(std::move(text)), callbacks_(std::move(callbacks)) {}

  void event(StreamingEvent&& event) override;
  void ended(std::exception_ptr error) noexcept override;

 private:
  void consume(TokenEventParser::Kind kind, std::string_view character);

  EventText text_;
  StructuredStreamCallbacks callbacks_;
  TokenEventParser lexer_{TokenEventParser::Delivery::stringRuns};
  TokenObjectParser objects_;
};

}  // namespace velmora::detail
