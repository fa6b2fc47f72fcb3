/*
 * Lexes text fragments into JSON events on the input's thread, which go to an output stream until
 * a later stage takes that stream over, and from then on straight to that stage's consumer. The
 * input's thread notices the take-over when the output refuses an event; it then waits for the
 * mutex, which the take-over holds while it replays what the stream still held, so the order is
 * kept.
 */
#include "json/token_event_stage.hpp"

#include <utility>

namespace velmora::detail {

namespace {

std::string_view characterOf(const LLM::TokenStreamingParser::JSONEvent& event) {
  using Kind = LLM::TokenStreamingParser::JSONEvent::Kind;
  return event.kind() == Kind::character ? std::string_view(event.character()) : std::string_view();
}

}  // namespace

AsyncThrowingStream<TokenEventStage::JSONEvent> TokenEventStage::lex(AsyncThrowingStream<std::string> in) {
  auto made = Events::makeStream();
  const std::shared_ptr<TokenEventStage> stage(new TokenEventStage(made.second));
  // Lets run() find this stage again from the stream alone; a stream without such an origin is
  // subscribed to instead.
  StreamAccess::state<JSONEvent>(made.second).setOrigin(stage);
  stage->input_ = std::move(in).subscribe([stage](std::string&& text) { stage->fragment(text); },
                                          [stage](std::exception_ptr error) { stage->inputEnded(std::move(error)); });
  // Cancelling the output stops the input; a take-over finishes the output and keeps the input going.
  made.second.onTermination([input = stage->input_](StreamTermination termination) {
    if (termination == StreamTermination::cancelled) input.cancel();
  });
  return std::move(made.first);
}

std::function<void()> TokenEventStage::run(AsyncThrowingStream<JSONEvent> events, std::shared_ptr<Consumer> consumer) {
  if (auto* state = StreamAccess::state(events)) {
    if (const auto stage = std::dynamic_pointer_cast<TokenEventStage>(state->origin())) {
      stage->takeOver(*state, std::move(consumer));
      return [input = stage->input_] { input.cancel(); };
    }
  }
  const auto subscription = std::move(events).subscribe(
      [consumer](JSONEvent&& event) { consumer->consume(event.kind(), characterOf(event)); },
      [consumer](std::exception_ptr error) { consumer->end(std::move(error)); });
  return [subscription] { subscription.cancel(); };
}

void TokenEventStage::fragment(const std::string& text) {
  lexed([this, &text](auto&& sink) { lexer_.consume(text, sink); });
}

void TokenEventStage::inputEnded(std::exception_ptr error) noexcept {
  if (!error) lexed([this](auto&& sink) { lexer_.finish(sink); });
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!fused_) lock.lock();
  if (auto consumer = std::move(consumer_)) {
    consumer->end(std::move(error));
  } else if (!fused_) {
    // A take-over may come between the unlock and finish(), when the stream has not ended yet;
    // these fields tell it to end the consumer itself.
    inputEnded_ = true;
    inputError_ = error;
    lock.unlock();
    out_.finish(std::move(error));
  }
}

template <typename Lex>
void TokenEventStage::lexed(Lex&& lexOnto) {
  if (fused_) {
    lexOnto([this](Kind kind, std::string_view character) { consumeEvent(kind, character); });
    return;
  }
  // Until the output refuses an event: then it has been taken over (or cancelled), and the events go
  // to the consumer once the take-over has handed it what the output held.
  std::unique_lock lock(mutex_, std::defer_lock);
  lexOnto([this, &lock](Kind kind, std::string_view character) {
    if (!lock.owns_lock()) {
      if (out_.yield(TokenEventParser::event(kind, character))) return;
      // The refused event is not lost: it falls through to the consumer below, and the lock stays
      // held until this lexing call ends. If the string abc is refused at its a, the consumer gets
      // a alone and then bc as one run.
      lock.lock();
      fused_ = true;
      lexer_.setDelivery(TokenEventParser::Delivery::stringRuns);
    }
    consumeEvent(kind, character);
  });
}

void TokenEventStage::consumeEvent(Kind kind, std::string_view character) {
  if (!consumer_) return;  // cancelled, or the run failed
  try {
    consumer_->consume(kind, character);
  } catch (...) {
    // Emptied before end() runs, so later events are dropped and no second end() follows.
    const auto failed = std::move(consumer_);
    failed->end(std::current_exception());
  }
}

void TokenEventStage::takeOver(detail::StreamState<JSONEvent>& events, std::shared_ptr<Consumer> consumer) {
  std::unique_lock lock(mutex_);
  auto remainder = events.takeRemainder();
  // Set before the replay because consumeEvent() reads it, and clears it if the consumer throws,
  // which skips the remaining elements.
  consumer_ = std::move(consumer);
  for (const auto& event : remainder.elements) consumeEvent(event.kind(), characterOf(event));
  if (remainder.ended || inputEnded_) {
    if (auto ending = std::move(consumer_)) ending->end(remainder.ended ? remainder.error : inputError_);
  }
}

}  // namespace velmora::detail
