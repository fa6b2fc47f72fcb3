#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/detail/support/handover_batch.hpp"
#include "velmora/support/stream_termination.hpp"

// The shared state behind AsyncThrowingStream (support/async_throwing_stream.hpp), where the threading
// contract is stated.
namespace velmora {
template <typename T>
class AsyncThrowingStream;
}  // namespace velmora

namespace velmora::detail {

// What a library stage that yields into a stream may leave on it (StreamState::setOrigin), so that a
// later stage of the library handed the stream can recognise it and run with it as one.
class StreamOrigin {
 public:
  virtual ~StreamOrigin() = default;
};

template <typename T>
class StreamState;

// For the library's own stages: the state behind either end of a stream.
struct StreamAccess {
  // None for a stream that has been moved from or subscribed.
  template <typename T>
  static StreamState<T>* state(const AsyncThrowingStream<T>& stream) noexcept {
    return stream.state_.get();
  }
  template <typename T>
  static StreamState<T>& state(const typename AsyncThrowingStream<T>::Continuation& continuation) noexcept {
    return *continuation.producer_->state;
  }
};

// The state that the two ends of one stream share. The queues are vectors read from an index and
// swapped whole between the producer's and the consumer's side, so that once they have grown neither
// side allocates per element.
template <typename T>
class StreamState final : public HandoverBatch::Sleeper, public std::enable_shared_from_this<StreamState<T>> {
 public:
  using Handler = std::function<void(StreamTermination)>;
  using Handover = std::function<void(const T&)>;
  using Weigh = std::size_t (*)(const T&);
  struct Subscriber {
    std::function<void(T&&)> onElement;
    std::function<void(std::exception_ptr)> onCompletion;
  };

  bool yield(T&& element) {
    std::unique_ptr<Subscriber> retired;  // let go of after the lock
    std::unique_lock lock(mutex_);
    if (termination_) {
      if (handover_ && *termination_ == StreamTermination::cancelled) {
        handed_.push_back(std::move(element));
        handOver(lock);
      }
      return false;
    }
    if (subscriber_) {
      if (delivering_ || queued() != 0) {
        buffer_.push_back(std::move(element));
        retired = deliver(lock);
        return true;
      }
      // Nothing is queued before it: straight to the subscriber, without going through the queue.
      delivering_ = true;
      deliverElement(lock, std::move(element), false);
      handOver(lock);
      retired = drain(lock);
      return true;
    }
    if (weigh_) {
      const std::size_t bytes = weigh_(element);
      if (bufferedBytes_ + takenBytes_ + bytes > maximumBytes_) {
        auto overflow = overflow_;
        end(lock, std::move(overflow));
        return false;
      }
      bufferedBytes_ += bytes;
    }
    buffer_.push_back(std::move(element));
    // Only a consumer that sleeps is woken, once the lock is free for it to take: when the batch open on
    // this thread ends, or at once without one or once the batch has queued many.
    if (!waiting_) return true;
    if (queued() < deferredAtMost) {
      if (wakeDeferred_) return true;
      if (auto* batch = HandoverBatch::current(); batch && batch->defer(this->weak_from_this())) {
        wakeDeferred_ = true;
        return true;
      }
    }
    waiting_ = false;  // told: later yields need not tell it again
    lock.unlock();
    available_.notify_one();
    return true;
  }

  void finish(std::exception_ptr error) noexcept {
    std::unique_lock lock(mutex_);
    if (termination_) return;
    end(lock, std::move(error));
  }

  void cancel() noexcept {
    Ended ended;
    {
      std::unique_lock lock(mutex_);
      ended = endConsumption();
      handOver(lock);
    }
    ended.runHandlers();
  }

  // Before the first yield.
  void setHandover(Handover handover)
    requires std::copy_constructible<T>
  {
    std::lock_guard lock(mutex_);
    handover_ = std::move(handover);
  }

  // Elements yielded before this weigh nothing.
  void setBound(std::size_t maximumBytes, Weigh weigh, std::exception_ptr overflow) {
    std::lock_guard lock(mutex_);
    maximumBytes_ = maximumBytes;
    weigh_ = weigh;
    overflow_ = std::move(overflow);
  }

  void onTermination(Handler handler) {
    std::unique_lock lock(mutex_);
    if (!termination_) {
      handlers_.push_back(std::move(handler));
      return;
    }
    const auto termination = *termination_;
    lock.unlock();
    handler(termination);
  }

  // The consumer's thread only. Takes everything buffered at once, so that a consumer that falls
  // behind pays one lock and at most one wake-up per batch, not per element. The batch it took counts
  // against the bound until it comes back for the next one.
  std::optional<T> next() {
    if (takenAt_ < taken_.size()) {
      if (!consumptionEnded_.load(std::memory_order_acquire)) return std::optional<T>(std::move(taken_[takenAt_++]));
    }
    taken_.clear();
    takenAt_ = 0;
    std::unique_lock lock(mutex_);
    takenBytes_ = 0;
    while (queued() == 0 && !termination_) {
      waiting_ = true;
      available_.wait(lock);
      waiting_ = false;
    }
    if (queued() != 0) {
      if constexpr (std::copy_constructible<T>) {
        if (handover_) handed_.insert(handed_.end(), buffer_.begin() + bufferAt_, buffer_.end());
      }
      taken_.swap(buffer_);
      takenAt_ = std::exchange(bufferAt_, 0);
      takenBytes_ = std::exchange(bufferedBytes_, 0);
      std::optional<T> element(std::move(taken_[takenAt_++]));
      handOver(lock);
      return element;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

  // Before the consumer has the stream. Weak: the stage holds the stream, not the other way round.
  void setOrigin(std::weak_ptr<StreamOrigin> origin) {
    std::lock_guard lock(mutex_);
    origin_ = std::move(origin);
  }

  std::shared_ptr<StreamOrigin> origin() {
    std::lock_guard lock(mutex_);
    return origin_.lock();
  }

  // What a stream has left for its consumer, taken by takeRemainder().
  struct Remainder {
    std::vector<T> elements;
    bool ended = false;         // the producer had finished the stream before
    std::exception_ptr error;   // that end's error
  };

  // The consumer's thread only, for a consumer that has not subscribed and a stream without handover
  // or bound: takes every element that next() would still hand out and the end, if it came; a stream
  // that had not ended finishes, so that later yields are refused (its handlers are told `finished`).
  Remainder takeRemainder() {
    Remainder remainder;
    remainder.elements.assign(std::make_move_iterator(taken_.begin() + static_cast<std::ptrdiff_t>(takenAt_)),
                              std::make_move_iterator(taken_.end()));
    releaseTaken();
    std::unique_lock lock(mutex_);
    remainder.elements.insert(remainder.elements.end(),
                              std::make_move_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(bufferAt_)),
                              std::make_move_iterator(buffer_.end()));
    buffer_.clear();
    bufferAt_ = 0;
    remainder.ended = termination_.has_value();
    remainder.error = error_;
    if (!remainder.ended) end(lock, nullptr);
    return remainder;
  }

  // The consumer's thread only: what next() took and has not handed out yet goes back to the front.
  void subscribe(std::unique_ptr<Subscriber> subscriber) {
    std::unique_ptr<Subscriber> retired;  // let go of after the lock
    std::unique_lock lock(mutex_);
    if (termination_ == StreamTermination::cancelled) {
      lock.unlock();
      releaseTaken();
      return;
    }
    if (handover_) handedAlready_ = taken_.size() - takenAt_;  // they went to the handover when next() took them
    taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(takenAt_));
    taken_.insert(taken_.end(), std::make_move_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(bufferAt_)),
                  std::make_move_iterator(buffer_.end()));
    buffer_.swap(taken_);
    bufferAt_ = 0;
    releaseTaken();
    bufferedBytes_ = 0;  // pushed elements are not held for long: the bound applies to a pulled stream
    takenBytes_ = 0;
    subscriber_ = std::move(subscriber);
    retired = deliver(lock);
  }

  // The consumer's thread only, once it has ended consumption: drops what next() took.
  void releaseTaken() noexcept {
    taken_.clear();
    takenAt_ = 0;
  }

  // A batch that deferred a wake has ended.
  void wake() noexcept override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wakeDeferred_ = false;
      wake = std::exchange(waiting_, false);
    }
    if (wake) available_.notify_one();
  }

 private:
  // What a consumer's end leaves to run or release once the lock is dropped.
  struct Ended {
    std::vector<Handler> handlers;  // to be told `cancelled`
    std::vector<T> dropped;
    std::unique_ptr<Subscriber> subscriber;
    std::exception_ptr error;

    void runHandlers() noexcept {
      for (auto& handler : handlers) handler(StreamTermination::cancelled);
    }
  };

  // How many elements a batch queues for a sleeping consumer before it wakes it anyway, so that a long
  // turn of the loop neither holds them all back nor piles them up.
  static constexpr std::size_t deferredAtMost = 1024;

  // Lock held: how many elements are buffered and not yet delivered or taken.
  std::size_t queued() const noexcept { return buffer_.size() - bufferAt_; }

  // Lock held on entry, dropped on return. The stream finishes with `error` (null for a normal end).
  void end(std::unique_lock<std::mutex>& lock, std::exception_ptr error) noexcept {
    std::unique_ptr<Subscriber> retired;
    termination_ = StreamTermination::finished;
    error_ = std::move(error);
    auto handlers = std::exchange(handlers_, {});
    if (subscriber_) {
      retired = deliver(lock);
    } else {
      available_.notify_all();
    }
    lock.unlock();
    for (auto& handler : handlers) handler(StreamTermination::finished);
  }

  // Lock held. The consumer is done: nothing more is delivered or accepted. If the stream had not ended
  // yet, this is its termination.
  Ended endConsumption() {
    consumptionEnded_.store(true, std::memory_order_release);
    Ended ended;
    if (handover_) {
      handed_.insert(handed_.end(), std::make_move_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(bufferAt_)),
                     std::make_move_iterator(buffer_.end()));
      buffer_.clear();
    }
    ended.dropped.swap(buffer_);
    bufferAt_ = 0;
    // A subscriber whose callback runs meanwhile is let go of by the thread running it, once it returns.
    if (delivering_) {
      retired_ = std::move(subscriber_);
    } else {
      ended.subscriber = std::move(subscriber_);
    }
    ended.error = std::exchange(error_, nullptr);
    if (!termination_) {
      termination_ = StreamTermination::cancelled;
      ended.handlers = std::exchange(handlers_, {});
    }
    available_.notify_all();
    return ended;
  }

  // Lock held on entry and on return. Hands the buffered elements, then the end, to the subscriber,
  // unless another thread is doing so already (it then picks up what is queued). Answers a subscriber
  // to let go of once the lock is dropped.
  [[nodiscard]] std::unique_ptr<Subscriber> deliver(std::unique_lock<std::mutex>& lock) {
    if (delivering_) return nullptr;
    delivering_ = true;
    return drain(lock);
  }

  // Lock held on entry and on return, dropped around every callback; this thread is the delivering one.
  [[nodiscard]] std::unique_ptr<Subscriber> drain(std::unique_lock<std::mutex>& lock) {
    while (subscriber_ && (queued() != 0 || termination_)) {
      if (queued() == 0) {
        auto subscriber = std::move(subscriber_);
        auto error = error_;
        lock.unlock();
        subscriber->onCompletion(std::move(error));
        subscriber.reset();
        lock.lock();
      } else {
        T element = std::move(buffer_[bufferAt_++]);
        if (queued() == 0) {
          buffer_.clear();
          bufferAt_ = 0;
        }
        bool handedAlready = false;
        if (handover_ && handedAlready_ > 0) {
          --handedAlready_;
          handedAlready = true;
        }
        deliverElement(lock, std::move(element), handedAlready);
      }
      handOver(lock);
    }
    delivering_ = false;
    return std::move(retired_);
  }

  // Lock held on entry and on return, dropped around the callback; this thread is the delivering one.
  void deliverElement(std::unique_lock<std::mutex>& lock, T&& element, bool handedAlready) {
    Subscriber* const subscriber = subscriber_.get();  // kept alive by retired_ if a cancel drops it meanwhile
    std::optional<T> handed;
    if constexpr (std::copy_constructible<T>) {
      if (handover_ && !handedAlready) handed.emplace(element);
    }
    lock.unlock();
    std::exception_ptr failure;
    try {
      subscriber->onElement(std::move(element));
    } catch (...) {
      failure = std::current_exception();
    }
    // Queued before a failure's cancel queues what is still buffered, to keep the order.
    if (handed) {
      lock.lock();
      handed_.push_back(std::move(*handed));
      lock.unlock();
    }
    if (failure) fail(subscriber, std::move(failure));
    lock.lock();
  }

  // Lock held on entry and on return, dropped around every call. Hands the queued elements to the
  // handover in order, unless another thread is doing so already (it then picks up what is queued).
  void handOver(std::unique_lock<std::mutex>& lock) {
    if (handing_ || !handover_) return;
    handing_ = true;
    while (handedAt_ < handed_.size()) {
      T element = std::move(handed_[handedAt_++]);
      if (handedAt_ == handed_.size()) {
        handed_.clear();
        handedAt_ = 0;
      }
      lock.unlock();
      handover_(element);
      lock.lock();
    }
    handing_ = false;
  }

  // An element callback threw: the stream is cancelled and the subscriber gets the error as its end,
  // unless it cancelled meanwhile. The delivering thread's, so the subscriber outlives the call.
  void fail(Subscriber* subscriber, std::exception_ptr failure) noexcept {
    Ended ended;
    {
      std::lock_guard lock(mutex_);
      if (subscriber_.get() != subscriber) return;
      ended = endConsumption();
    }
    ended.runHandlers();
    subscriber->onCompletion(std::move(failure));
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::weak_ptr<StreamOrigin> origin_;
  std::vector<T> buffer_;   // yielded; the undelivered ones from bufferAt_ on
  std::size_t bufferAt_ = 0;  // advanced only by delivery to a subscriber
  std::optional<StreamTermination> termination_;
  std::exception_ptr error_;  // the error of a failed stream, until its consumer is done
  std::vector<Handler> handlers_;
  std::unique_ptr<Subscriber> subscriber_;
  std::unique_ptr<Subscriber> retired_;  // cancelled while its callback ran: the delivering thread lets go of it
  bool delivering_ = false;
  Handover handover_;
  std::vector<T> handed_;           // handed over, waiting for the handover from handedAt_ on
  std::size_t handedAt_ = 0;
  bool handing_ = false;            // a thread is running the handover
  std::size_t handedAlready_ = 0;   // leading buffered elements that next() took and subscribe() put back
  bool waiting_ = false;            // the consumer sleeps in next() and has not been woken yet
  bool wakeDeferred_ = false;       // an open batch will wake it

  // The bound on what a pulled stream holds (setBound).
  Weigh weigh_ = nullptr;
  std::size_t maximumBytes_ = 0;
  std::exception_ptr overflow_;
  std::size_t bufferedBytes_ = 0;  // of buffer_
  std::size_t takenBytes_ = 0;     // of the batch the consumer took last

  // The consumer's thread only: the batch next() took from buffer_ and hands out without the lock.
  std::vector<T> taken_;
  std::size_t takenAt_ = 0;
  std::atomic<bool> consumptionEnded_{false};  // set with the lock held; read by next() without it
};

// Shared by the copies of one Continuation: the last one to go finishes the stream.
template <typename T>
struct StreamProducer {
  explicit StreamProducer(std::shared_ptr<StreamState<T>> state) : state(std::move(state)) {}
  StreamProducer(const StreamProducer&) = delete;
  StreamProducer& operator=(const StreamProducer&) = delete;
  ~StreamProducer() { state->finish(nullptr); }

  const std::shared_ptr<StreamState<T>> state;
};

// The end hook of a transform that has none.
struct NoStreamEnd {
  template <typename Continuation>
  void operator()(const Continuation&) const noexcept {}
};

}  // namespace velmora::detail
