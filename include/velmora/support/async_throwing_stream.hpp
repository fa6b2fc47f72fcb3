#pragma once

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "velmora/detail/support/async_throwing_stream.hpp"
#include "velmora/support/stream_termination.hpp"
#include "velmora/support/task.hpp"

// A thread-safe stream of elements that ends normally or with one error, unbounded unless its producer
// bounds it (Continuation::limitBuffer).
//
// Producer side: AsyncThrowingStream<T>::Continuation, a copyable handle. yield() never blocks and never
// waits for a consumer. The first finish() or finish(error) is the terminal state; later ones change
// nothing. Dropping the last copy of a Continuation without finishing finishes the stream normally.
// Termination handlers run exactly once, when the stream finishes or is cancelled.
//
// Consumer side: the AsyncThrowingStream itself, movable, not copyable (one consumer). It is read in one
// of two modes:
//  - pull: next() or range-for, on the consumer's thread, blocking until an element or the end;
//  - push: std::move(stream).subscribe(onElement, onCompletion) hands every element and the end to the
//    callbacks on the thread that produced them; nothing waits and no thread is needed. transform()
//    builds stream stages on it, so a chain of stages runs on its source's producer thread.
// cancel(), dropping the stream, or Subscription::cancel() ends consumption: buffered elements are
// discarded and later yields refused; if the stream had not finished yet, this is its cancellation and
// the termination handlers are told `cancelled`.
//
// Threading contract. Every operation is thread-safe, except that one stream object (the consumer end)
// must not be used from two threads at once; cancel() is the exception and may be called from any thread,
// also while another one is blocked in next(). No user code (termination handler, subscriber callback,
// stage) ever runs while an internal lock is held, so any of them may call back into any stream. Element
// type operations (move, destroy) are not user callbacks in this sense and may run under the lock.
//  - Termination handlers run on the thread that terminates the stream: the one calling finish() (or
//    dropping the last Continuation), or the one cancelling or dropping the consumer end; a handler added
//    after termination runs at once on the adding thread. They must not throw.
//  - Subscriber callbacks run one at a time, never concurrently, in the stream's order: on the thread that
//    calls yield() or finish(), or on the thread that calls subscribe() for what was buffered before.
//    While one thread delivers, elements yielded by other threads are queued and delivered by it.
//  - A consumer asleep in next() is woken when an element arrives, except that the elements which the
//    library's transfer loop yields while it handles one receive of a transfer are handed over together:
//    the consumer is woken once, when that receive has been handled. So a callback on that thread must
//    not wait for a consumer of a stream it feeds (nothing on the loop thread may wait anyway).
//    onCompletion must not throw; an exception from onElement cancels the stream and becomes the error
//    given to onCompletion.
namespace velmora {

template <typename T>
class AsyncThrowingStream {
  using State = detail::StreamState<T>;

 public:
  using value_type = T;
  using Termination = StreamTermination;

  // The producer's handle. Copies share one stream; all members may be called from any thread.
  class Continuation {
   public:
    // Buffers (or, in push mode, delivers) the element. Answers false, dropping it, once the stream has
    // finished or was cancelled.
    bool yield(T&& element) const { return producer_->state->yield(std::move(element)); }
    bool yield(const T& element) const
      requires std::copy_constructible<T>
    {
      T copy(element);
      return producer_->state->yield(std::move(copy));
    }
    // Ends the stream normally; without effect once it has ended.
    void finish() const noexcept { producer_->state->finish(nullptr); }
    // Ends the stream with `error` (a null one ends it normally); without effect once it has ended.
    void finish(std::exception_ptr error) const noexcept { producer_->state->finish(std::move(error)); }
    // Adds a handler told once how the stream ended; run at once if it has ended already.
    void onTermination(std::function<void(Termination)> handler) const {
      producer_->state->onTermination(std::move(handler));
    }
    // Sets what sees each element once the consumer's end has it, for a producer whose later work must
    // follow the consumer (set it before the first yield). Every element yielded is handed to it exactly
    // once, in order, one at a time, without a lock held: in push mode after onElement for it returned,
    // on the thread that delivered it; in pull mode when next() takes it from the buffer, on the reading
    // thread; and when the consumer's end discards it or refuses it after a cancel, on that thread. An
    // element yielded after a normal finish is not. It must not throw.
    void afterHandover(std::function<void(const T&)> handover) const
      requires std::copy_constructible<T>
    {
      producer_->state->setHandover(std::move(handover));
    }
    // Bounds what the stream holds for a consumer that pulls: once the elements yielded and not yet
    // consumed would weigh more than `maximumBytes` (each as much as `weigh` says), the stream finishes
    // with `overflow` instead of taking the next one; those before it are still delivered, then the
    // error. next() takes what is buffered in one batch, which counts until it comes back for the next.
    // Elements yielded before the call weigh nothing; in push mode nothing is held for long and nothing
    // is counted.
    void limitBuffer(std::size_t maximumBytes, std::size_t (*weigh)(const T&), std::exception_ptr overflow) const {
      producer_->state->setBound(maximumBytes, weigh, std::move(overflow));
    }

   private:
    friend class AsyncThrowingStream;
    friend struct detail::StreamAccess;
    explicit Continuation(std::shared_ptr<State> state)
        : producer_(std::make_shared<detail::StreamProducer<T>>(std::move(state))) {}
    std::shared_ptr<detail::StreamProducer<T>> producer_;
  };

  // The consumer's handle on a stream in push mode. Dropping it does not cancel.
  class Subscription {
   public:
    Subscription() = default;
    // Cancels the stream; no callback starts after this returns (one running on another thread may still
    // be finishing). Without effect once the stream has been delivered to its end.
    void cancel() const noexcept {
      if (auto state = state_.lock()) state->cancel();
    }

   private:
    friend class AsyncThrowingStream;
    explicit Subscription(std::weak_ptr<State> state) : state_(std::move(state)) {}
    std::weak_ptr<State> state_;
  };

  // Input iterator of range-for; incrementing blocks like next(), and rethrows the stream's error.
  class iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = T&;

    iterator() = default;
    T& operator*() const { return *stream_->current_; }
    T* operator->() const { return &*stream_->current_; }
    iterator& operator++() {
      stream_->advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept { return it.atEnd(); }

   private:
    friend class AsyncThrowingStream;
    explicit iterator(AsyncThrowingStream* stream) : stream_(stream) {}
    bool atEnd() const noexcept { return !stream_ || !stream_->current_; }
    AsyncThrowingStream* stream_ = nullptr;
  };

  // A new stream and its producer handle: `auto [stream, continuation] = makeStream();`.
  static std::pair<AsyncThrowingStream, Continuation> makeStream() {
    auto state = std::make_shared<State>();
    return {AsyncThrowingStream(state), Continuation(state)};
  }

  // A new stream whose producer handle is handed to `build` before the constructor returns.
  explicit AsyncThrowingStream(const std::function<void(Continuation)>& build)
      : state_(std::make_shared<State>()) {
    build(Continuation(state_));
  }

  // A stream fed by `work(stopToken, continuation)` on a Task of its own. When the work returns the
  // stream finishes; an exception thrown by the work finishes it with that error. The stream's end
  // releases the task: cancelling or dropping the stream requests a stop and waits until the work has
  // returned (unless that happens on the task's own thread, e.g. in a stage it feeds).
  template <typename Work>
    requires std::invocable<Work&, std::stop_token, const Continuation&>
  static AsyncThrowingStream fromTask(Work work) {
    auto made = makeStream();
    Task task([continuation = made.second, work = std::move(work)](std::stop_token stop) mutable {
      // Finished outside the catch block, where the release of the error on this thread is one that
      // ThreadSanitizer sees (docs/conventions.md, section 5).
      std::exception_ptr error;
      try {
        work(std::move(stop), continuation);
      } catch (...) {
        error = std::current_exception();
      }
      continuation.finish(std::move(error));
    });
    made.second.onTermination([task](Termination) { task.cancel(); });
    return std::move(made.first);
  }

  AsyncThrowingStream(AsyncThrowingStream&&) noexcept = default;
  AsyncThrowingStream& operator=(AsyncThrowingStream&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      current_ = std::move(other.current_);
    }
    return *this;
  }
  AsyncThrowingStream(const AsyncThrowingStream&) = delete;
  AsyncThrowingStream& operator=(const AsyncThrowingStream&) = delete;
  // Dropping the stream before it finished cancels it.
  ~AsyncThrowingStream() { release(); }

  // The next element, waiting for it; no value at the end. A failed stream rethrows its error once the
  // elements before it are consumed, and again on every later call. After cancel(): no value.
  std::optional<T> next() { return state_ ? state_->next() : std::nullopt; }

  iterator begin() {
    advance();
    return iterator(this);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

  // Ends consumption: buffered elements are dropped, later yields refused, and if the stream had not
  // ended its termination handlers are told `cancelled`. May be called from any thread.
  void cancel() noexcept {
    if (state_) state_->cancel();
  }

  // Switches the stream to push mode (see the threading contract above): what is buffered now is
  // delivered before this returns, on this thread, the rest on the producer's threads. onCompletion gets
  // a null pointer for a normal end, else the error; it is not called after a cancel.
  // `onElement` is called with each element as an rvalue (a callback taking T by value, or T&&).
  template <typename OnElement>
    requires std::invocable<OnElement&, T&&>
  Subscription subscribe(OnElement onElement, std::function<void(std::exception_ptr)> onCompletion) && {
    const auto state = std::move(state_);
    state->subscribe(std::make_unique<typename State::Subscriber>(
        typename State::Subscriber{std::move(onElement), std::move(onCompletion)}));
    return Subscription(state);
  }

 private:
  friend struct detail::StreamAccess;
  explicit AsyncThrowingStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Emplaced rather than assigned: g++ 12 takes the assignment into an optional it cannot prove empty
  // for a read of uninitialised memory (-Wmaybe-uninitialized), which a host's -Werror would refuse.
  void advance() {
    current_.reset();
    if (auto element = next()) current_.emplace(std::move(*element));
  }

  // Ends consumption from the consumer's own thread, which may also drop the elements it had taken.
  void release() noexcept {
    if (!state_) return;
    state_->cancel();
    state_->releaseTaken();
  }

  std::shared_ptr<State> state_;
  std::optional<T> current_;  // the element that range-for is at
};

// A stream stage run where its input is produced: `stage(element, out)` is called with each element of
// `input` and the output's Continuation, on the producer's thread, one element at a time, in order. When
// the input finishes normally, `onEnd(out)` runs (to flush what the stage holds back), then the output
// finishes; an input error finishes the output with the same error. An exception from `stage` or `onEnd`
// fails the output with it and cancels the input. Cancelling the output, or the stage finishing it,
// cancels the input, so its producer stops.
template <typename U, typename T, typename Stage, typename OnEnd = detail::NoStreamEnd>
  requires std::invocable<Stage&, T&&, const typename AsyncThrowingStream<U>::Continuation&> &&
           std::invocable<OnEnd&, const typename AsyncThrowingStream<U>::Continuation&>
AsyncThrowingStream<U> transform(AsyncThrowingStream<T> input, Stage stage, OnEnd onEnd = {}) {
  struct Stages {
    Stage stage;
    OnEnd onEnd;
  };
  auto made = AsyncThrowingStream<U>::makeStream();
  auto stages = std::make_shared<Stages>(Stages{std::move(stage), std::move(onEnd)});
  const auto upstream = std::move(input).subscribe(
      [stages, out = made.second](T&& element) { stages->stage(std::move(element), out); },
      [stages, out = made.second](std::exception_ptr error) {
        if (!error) {
          try {
            stages->onEnd(out);
          } catch (...) {
            error = std::current_exception();
          }
        }
        out.finish(std::move(error));
      });
  made.second.onTermination([upstream](StreamTermination) { upstream.cancel(); });
  return std::move(made.first);
}

}  // namespace velmora
