/*
 * Feeds the text of stream events through the lexer into the object parser, and reports the end
 * once through onEnd.
 */
#include "streaming/structured_object_sink.hpp"

namespace velmora::detail {

void StructuredObjectSink::event(StreamingEvent&& event) {
  if (const std::string* text = text_(event)) {
    lexer_.consume(*text, [this](TokenEventParser::Kind kind, std::string_view character) { consume(kind, character); });
  }
}

void StructuredObjectSink::ended(std::exception_ptr error) noexcept {
  // Input left in the lexer is flushed only after a clean end; a failure while flushing becomes
  // the stream's error.
  if (!error) {
    try {
      lexer_.finish([this](TokenEventParser::Kind kind, std::string_view character) { consume(kind, character); });
    } catch (...) {
      error = std::current_exception();
    }
  }
  callbacks_.onEnd(std::move(error));
}

void StructuredObjectSink::consume(TokenEventParser::Kind kind, std::string_view character) {
  objects_.consume(kind, character, callbacks_.onObject);
}

}  // namespace velmora::detail
