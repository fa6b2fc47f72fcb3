#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "json/token_event_parser.hpp"
#include "velmora/json/token_streaming_parser.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::detail {

// The lexing stage as the stream operation parseEvents runs it, so that a later stage of the token
// parser handed its output can take it over: parseStateTokens and parseObjects then run their
// synchronous stage on the lexer's events straight away (a string's characters in runs), on the thread
// that lexes, instead of receiving one JSONEvent element per character through the stream. Nothing a
// host sees changes: the events are the same and in the same order, the output ends and fails as it
// would have, and what the stream already held when the later stage was called goes first.
class TokenEventStage final : public StreamOrigin {
 public:
  using JSONEvent = LLM::TokenStreamingParser::JSONEvent;
  using Kind = JSONEvent::Kind;

  // A later stage's run over the events. Called one event at a time, in order.
  class Consumer {
   public:
    virtual ~Consumer() = default;
    // `character` is the text of a `character` event (empty for the others); throws the stage's failure.
    virtual void consume(Kind kind, std::string_view character) = 0;
    // The end of the events (a null error for a normal end) or the failure that consume() threw; last.
    virtual void end(std::exception_ptr error) noexcept = 0;
  };

  // parseEvents.
  static AsyncThrowingStream<JSONEvent> lex(AsyncThrowingStream<std::string> in);

  // Runs `consumer` over the events: for a stream that lex() returned (and nobody subscribed to), over
  // what it still holds and then over the lexer's events as they come; for any other, as its
  // subscriber. Answers what stops the input, for the consumer's output to call when it terminates.
  static std::function<void()> run(AsyncThrowingStream<JSONEvent> events, std::shared_ptr<Consumer> consumer);

 private:
  using Events = AsyncThrowingStream<JSONEvent>;

  explicit TokenEventStage(Events::Continuation out) : out_(std::move(out)) {}

  // The input's callbacks, one at a time on the thread that delivers the input.
  void fragment(const std::string& text);
  void inputEnded(std::exception_ptr error) noexcept;
  // Lexes with `lexOnto(sink)`: events go to the output until a later stage has taken it over, then
  // to the consumer.
  template <typename Lex>
  void lexed(Lex&& lexOnto);
  // Hands one event to the consumer; its failure ends the run.
  void consumeEvent(Kind kind, std::string_view character);
  // The consumer's thread: from now on `consumer` has the events.
  void takeOver(detail::StreamState<JSONEvent>& events, std::shared_ptr<Consumer> consumer);

  std::mutex mutex_;  // between the input's thread and a take-over, until the input's thread has seen it
  TokenEventParser lexer_;
  Events::Continuation out_;
  AsyncThrowingStream<std::string>::Subscription input_;
  std::shared_ptr<Consumer> consumer_;  // once taken over, until the run fails or ends
  bool fused_ = false;                  // the input's thread has seen the take-over: no lock from here on
  bool inputEnded_ = false;             // seen by a take-over that comes after
  std::exception_ptr inputError_;
};

}  // namespace velmora::detail
