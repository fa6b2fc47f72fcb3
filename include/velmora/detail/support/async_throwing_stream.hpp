#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/support/stream_termination.hpp"

// The shared state behind AsyncThrowingStream (support/async_throwing_stream.hpp), where the threading
// contract is stated.
namespace velmora::detail {

// The state that the two ends of one stream share.
template <typename T>
class StreamState {
 public:
  using Handler = std::function<void(StreamTermination)>;
  using Handover = std::function<void(const T&)>;
  struct Subscriber {
    std::function<void(T)> onElement;
    std::function<void(std::exception_ptr)> onCompletion;
  };

  bool yield(T element) {
    std::unique_lock lock(mutex_);
    if (termination_) {
      if (handover_ && *termination_ == StreamTermination::cancelled) {
        handed_.push_back(std::move(element));
        handOver(lock);
      }
      return false;
    }
    buffer_.push_back(std::move(element));
    if (subscriber_) {
      deliver(lock);
      return true;
    }
    // Only a consumer that sleeps is woken, and only once the lock is free for it to take.
    const bool wake = waiting_;
    lock.unlock();
    if (wake) available_.notify_one();
    return true;
  }

  void finish(std::exception_ptr error) noexcept {
    std::unique_lock lock(mutex_);
    if (termination_) return;
    termination_ = StreamTermination::finished;
    error_ = std::move(error);
    auto handlers = std::exchange(handlers_, {});
    if (subscriber_) {
      deliver(lock);
    } else {
      available_.notify_all();
    }
    lock.unlock();
    for (auto& handler : handlers) handler(StreamTermination::finished);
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
  // behind pays one lock and at most one wake-up per batch, not per element.
  std::optional<T> next() {
    if (!taken_.empty()) {
      if (!consumptionEnded_.load(std::memory_order_acquire)) {
        std::optional<T> element(std::move(taken_.front()));
        taken_.pop_front();
        return element;
      }
      taken_.clear();
    }
    std::unique_lock lock(mutex_);
    while (buffer_.empty() && !termination_) {
      waiting_ = true;
      available_.wait(lock);
      waiting_ = false;
    }
    if (!buffer_.empty()) {
      if constexpr (std::copy_constructible<T>) {
        if (handover_) handed_.insert(handed_.end(), buffer_.begin(), buffer_.end());
      }
      taken_.swap(buffer_);
      std::optional<T> element(std::move(taken_.front()));
      taken_.pop_front();
      handOver(lock);
      return element;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

  // The consumer's thread only: what next() took and has not handed out yet goes back to the front.
  void subscribe(std::shared_ptr<Subscriber> subscriber) {
    std::unique_lock lock(mutex_);
    if (termination_ == StreamTermination::cancelled) {
      lock.unlock();
      releaseTaken();
      return;
    }
    if (handover_) handedAlready_ = taken_.size();  // they went to the handover when next() took them
    buffer_.insert(buffer_.begin(), std::make_move_iterator(taken_.begin()), std::make_move_iterator(taken_.end()));
    taken_.clear();
    subscriber_ = std::move(subscriber);
    deliver(lock);
  }

  // The consumer's thread only, once it has ended consumption: drops what next() took.
  void releaseTaken() noexcept { taken_.clear(); }

 private:
  // What a consumer's end leaves to run or release once the lock is dropped.
  struct Ended {
    std::vector<Handler> handlers;  // to be told `cancelled`
    std::deque<T> dropped;
    std::shared_ptr<Subscriber> subscriber;
    std::exception_ptr error;

    void runHandlers() noexcept {
      for (auto& handler : handlers) handler(StreamTermination::cancelled);
    }
  };

  // Lock held. The consumer is done: nothing more is delivered or accepted. If the stream had not ended
  // yet, this is its termination.
  Ended endConsumption() {
    consumptionEnded_.store(true, std::memory_order_release);
    Ended ended;
    if (handover_) {
      handed_.insert(handed_.end(), std::make_move_iterator(buffer_.begin()), std::make_move_iterator(buffer_.end()));
      buffer_.clear();
    }
    ended.dropped.swap(buffer_);
    ended.subscriber = std::move(subscriber_);
    ended.error = std::exchange(error_, nullptr);
    if (!termination_) {
      termination_ = StreamTermination::cancelled;
      ended.handlers = std::exchange(handlers_, {});
    }
    available_.notify_all();
    return ended;
  }

  // Lock held on entry and on return, dropped around every callback. Hands the buffered elements, then the
  // end, to the subscriber, unless another thread is doing so already (it then picks up what is queued).
  void deliver(std::unique_lock<std::mutex>& lock) {
    if (delivering_) return;
    delivering_ = true;
    while (subscriber_ && (!buffer_.empty() || termination_)) {
      auto subscriber = subscriber_;  // keeps the callbacks alive if a cancel drops them meanwhile
      if (buffer_.empty()) {
        subscriber_.reset();
        auto error = error_;
        lock.unlock();
        subscriber->onCompletion(std::move(error));
      } else {
        T element = std::move(buffer_.front());
        buffer_.pop_front();
        std::optional<T> handed;
        if constexpr (std::copy_constructible<T>) {
          if (handover_ && handedAlready_ > 0) {
            --handedAlready_;
          } else if (handover_) {
            handed.emplace(element);
          }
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
      }
      subscriber.reset();
      lock.lock();
      handOver(lock);
    }
    delivering_ = false;
  }

  // Lock held on entry and on return, dropped around every call. Hands the queued elements to the
  // handover in order, unless another thread is doing so already (it then picks up what is queued).
  void handOver(std::unique_lock<std::mutex>& lock) {
    if (handing_ || !handover_) return;
    handing_ = true;
    while (!handed_.empty()) {
      T element = std::move(handed_.front());
      handed_.pop_front();
      lock.unlock();
      handover_(element);
      lock.lock();
    }
    handing_ = false;
  }

  // An element callback threw: the stream is cancelled and the subscriber gets the error as its end,
  // unless it cancelled meanwhile.
  void fail(const std::shared_ptr<Subscriber>& subscriber, std::exception_ptr failure) noexcept {
    Ended ended;
    {
      std::lock_guard lock(mutex_);
      if (subscriber_ != subscriber) return;
      ended = endConsumption();
    }
    ended.runHandlers();
    subscriber->onCompletion(std::move(failure));
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<T> buffer_;
  std::optional<StreamTermination> termination_;
  std::exception_ptr error_;  // the error of a failed stream, until its consumer is done
  std::vector<Handler> handlers_;
  std::shared_ptr<Subscriber> subscriber_;
  bool delivering_ = false;
  Handover handover_;
  std::deque<T> handed_;         // handed over, waiting for the handover
  bool handing_ = false;         // a thread is running the handover
  std::size_t handedAlready_ = 0;  // leading buffered elements that next() took and subscribe() put back
  bool waiting_ = false;  // the consumer sleeps in next()

  // The consumer's thread only: the batch next() took from buffer_ and hands out without the lock.
  std::deque<T> taken_;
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
