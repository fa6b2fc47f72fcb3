/*
 * Pins down how a stream carries elements from producers to one consumer, and how either side ends
 * it. Producers hold copyable continuations and call yield() and finish(), while the consumer
 * pulls with next() or a range-for, or gives the stream up to subscribe(), transform() or a
 * cancel. The first end wins, so the tests compare what the consumer receives, what yield()
 * answers and what the termination handlers are told. The reading helpers run until the stream
 * ends, so a test that produces on its own thread has to finish or cancel before it calls them.
 */
#include "velmora/support/async_throwing_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <numeric>
#include <ranges>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/time_budget.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using IntStream = AsyncThrowingStream<int>;

// The iterator is required to be single-pass: elements are moved out as they are read. A stream
// can be moved but not copied, so it has one consumer at a time, while a continuation can be
// copied so that each producer thread may hold its own.
static_assert(std::input_iterator<IntStream::iterator>);
static_assert(std::ranges::input_range<IntStream>);
static_assert(std::movable<IntStream> && !std::copy_constructible<IntStream>);
static_assert(std::copy_constructible<IntStream::Continuation>);

struct TestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Lets a stream error escape to the caller, so it suits streams that are expected to end normally;
// drain() is the one to use when the error itself is checked.
template <typename T>
std::vector<T> collect(AsyncThrowingStream<T>& stream) {
  std::vector<T> out;
  for (auto& element : stream) out.push_back(std::move(element));
  return out;
}

// Reads the stream to its end; answers the elements and the error message ("" for a normal end).
template <typename T>
std::pair<std::vector<T>, std::string> drain(AsyncThrowingStream<T>& stream) {
  // Declared outside the try block so that the elements received before an error are still there
  // to return with its message.
  std::vector<T> elements;
  try {
    while (auto element = stream.next()) elements.push_back(std::move(*element));
  } catch (const std::exception& error) {
    // An exception whose message is empty could not be told from a normal end, so errors used with
    // this helper need a text.
    return {elements, error.what()};
  }
  return {elements, ""};
}

// Records what the termination handlers of a stream are told.
struct Terminations {
  // Guards the list because a handler runs on whichever thread ends the stream, which need not be
  // the test's thread.
  std::mutex mutex;
  std::vector<StreamTermination> seen;

  // The handler keeps a pointer to this object, so the object must not move or die before the
  // stream has ended. Several tests declare it after the stream and so destroy it first; that
  // works because the stream has ended by then and handlers run once.
  std::function<void(StreamTermination)> handler() {
    return [this](StreamTermination termination) {
      std::lock_guard lock(mutex);
      seen.push_back(termination);
    };
  }
  std::vector<StreamTermination> get() {
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Counts the entries of /proc/self/task, where Linux keeps one directory per thread of the
// process. The directory is opened anew on each call because counting uses the iterator up.
int threadCount() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

TEST(AsyncThrowingStream, DeliversElementsInOrderThenEndsForGood) {
  auto [stream, continuation] = IntStream::makeStream();
  // Nobody reads yet, so all 100 yields have to be buffered and accepted without waiting for a
  // consumer.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(continuation.yield(i));
  continuation.finish();
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(drain(stream), std::make_pair(expected, std::string()));
  // The end is lasting: a further next() answers nullopt again instead of waiting for more.
  EXPECT_EQ(stream.next(), std::nullopt);

  IntStream built([](IntStream::Continuation out) {
    out.yield(7);
    out.yield(8);
    out.finish();
  });
  EXPECT_EQ(collect(built), (std::vector<int>{7, 8}));
}

TEST(AsyncThrowingStream, TheFirstTerminalStateWinsAndElementsBeforeItAreDelivered) {
  const auto a = std::make_exception_ptr(TestError("a"));
  const auto b = std::make_exception_ptr(TestError("b"));
  // A null exception_ptr stands for a normal end. In {nullptr, a, ""} the later error is ignored
  // because the stream has already ended normally, and in {a, b, "a"} the second error does not
  // replace the first.
  const struct {
    std::exception_ptr first, second;
    std::string error;
  } cases[] = {{nullptr, nullptr, ""}, {a, nullptr, "a"}, {nullptr, a, ""}, {a, b, "a"}};
  for (const auto& c : cases) {
    auto [stream, continuation] = IntStream::makeStream();
    Terminations terminations;
    continuation.onTermination(terminations.handler());
    continuation.yield(1);
    continuation.yield(2);
    continuation.finish(c.first);
    continuation.finish(c.second);
    // An element offered after the end is refused, and the drain below confirms that 3 does not
    // slip in behind 1 and 2.
    EXPECT_FALSE(continuation.yield(3));
    EXPECT_EQ(drain(stream), std::make_pair(std::vector<int>{1, 2}, c.error));
    EXPECT_EQ(drain(stream).second, c.error) << "the error is rethrown on later calls";
    // An end with an error also counts as finished, since the producer chose it; the second
    // finish() causes no second report.
    EXPECT_EQ(terminations.get(), std::vector{StreamTermination::finished});
  }
}

TEST(AsyncThrowingStream, TerminationHandlersTellFinishedFromCancelled) {
  using Action = std::function<void(std::optional<IntStream>&, const IntStream::Continuation&)>;
  // Actions receive the optional rather than the stream so that one of them can destroy the stream
  // while the continuation lives on.
  const Action finish = [](auto&, const auto& continuation) { continuation.finish(); };
  const Action cancel = [](auto& stream, const auto&) { stream->cancel(); };
  const Action drop = [](auto& stream, const auto&) { stream.reset(); };
  const struct {
    const char* name;
    std::vector<Action> actions;
    StreamTermination told;
  } cases[] = {
      {"finish", {finish}, StreamTermination::finished},
      {"cancel", {cancel}, StreamTermination::cancelled},
      {"drop the stream", {drop}, StreamTermination::cancelled},
      {"cancel, then finish", {cancel, finish}, StreamTermination::cancelled},
      {"finish, then cancel", {finish, cancel}, StreamTermination::finished},
      {"finish, then drop the stream", {finish, drop}, StreamTermination::finished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = IntStream::makeStream();
    // Moved out of the pair so that reset() destroys the real stream; the continuation stays
    // behind in the pair and can still be asked.
    std::optional<IntStream> stream(std::move(made.first));
    const auto& continuation = made.second;
    Terminations early, late;
    // Registering twice must give two calls, not replace the first handler, which is why two equal
    // entries are expected from one recorder.
    continuation.onTermination(early.handler());
    continuation.onTermination(early.handler());
    continuation.yield(1);
    for (const auto& action : c.actions) action(stream, continuation);
    EXPECT_FALSE(continuation.yield(2));
    // Registered when the stream is already over, so it can only be told through the recorded
    // reason. After cancel and then finish that reason is still cancelled.
    continuation.onTermination(late.handler());
    EXPECT_EQ(early.get(), (std::vector{c.told, c.told})) << "each handler runs exactly once";
    EXPECT_EQ(late.get(), std::vector{c.told}) << "a handler added after the end runs at once";
  }
}

TEST(AsyncThrowingStream, DroppingTheLastContinuationFinishesTheStream) {
  auto made = IntStream::makeStream();
  Terminations terminations;
  {
    // Taking the continuation out of the pair matters: one left in the pair would outlive the
    // block and keep the stream open, and the drain below would then wait for ever.
    const auto continuation = std::move(made.second);
    continuation.onTermination(terminations.handler());
    continuation.yield(1);
    // Two continuations die at the closing brace, but only the last one to go may finish the
    // stream, so a single report is expected.
    const auto copy = continuation;
  }
  EXPECT_EQ(terminations.get(), std::vector{StreamTermination::finished});
  EXPECT_EQ(drain(made.first), std::make_pair(std::vector<int>{1}, std::string()));
}

TEST(AsyncThrowingStream, CancelDiscardsWhatIsBufferedAndEndsWithoutError) {
  auto [stream, continuation] = IntStream::makeStream();
  continuation.yield(1);
  continuation.finish(std::make_exception_ptr(TestError("late")));
  // The stream has already finished with an error here, yet cancelling still drops both the
  // buffered 1 and the pending error, so the consumer sees a plain end.
  stream.cancel();
  EXPECT_EQ(drain(stream), std::make_pair(std::vector<int>{}, std::string()));
}

TEST(AsyncThrowingStream, ElementsAlreadyTakenFromTheBufferFollowWhatTheConsumerDoesNext) {
  // next() takes all that is buffered at once and hands it out one by one: what is left of that batch
  // must behave like the buffer itself.
  struct Case {
    const char* name;
    std::function<std::vector<int>(IntStream&)> rest;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"pulled", [](IntStream& stream) { return drain(stream).first; }, {2, 3, 4}},
      {"cancelled from another thread",
       [](IntStream& stream) {
         // Joined before the drain, so the cancel has surely taken effect and none of 2, 3 and 4
         // may come out, although next() had already fetched them.
         std::thread([&stream] { stream.cancel(); }).join();
         return drain(stream).first;
       },
       {}},
      {"subscribed",
       [](IntStream& stream) {
         std::vector<int> pushed;
         // The -1 marks the completion callback, so the expected list also checks that completion
         // comes after the last element. Everything is delivered inside subscribe() because the
         // stream has already finished.
         std::move(stream).subscribe([&pushed](int element) { pushed.push_back(element); },
                                     [&pushed](std::exception_ptr) { pushed.push_back(-1); });
         return pushed;
       },
       {2, 3, 4, -1}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto made = IntStream::makeStream();
    for (int element : {1, 2, 3, 4}) made.second.yield(element);
    made.second.finish();
    // Returns 1 and leaves 2, 3 and 4 in the consumer's batch, which is the state each case starts
    // from.
    ASSERT_EQ(made.first.next(), 1);
    EXPECT_EQ(test.rest(made.first), test.expected);
  }
}

TEST(AsyncThrowingStream, RangeForRethrowsTheErrorAfterTheElements) {
  auto [stream, continuation] = IntStream::makeStream();
  continuation.yield(1);
  continuation.yield(2);
  continuation.finish(std::make_exception_ptr(TestError("broken")));
  std::vector<int> seen;
  try {
    for (int element : stream) seen.push_back(element);
    // Reached only if the loop ends normally, which would mean that the error was swallowed.
    ADD_FAILURE() << "no error";
  } catch (const TestError& error) {
    EXPECT_STREQ(error.what(), "broken");
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(AsyncThrowingStream, NextWaitsForTheProducerAndACancelFromAnotherThreadWakesIt) {
  auto made = IntStream::makeStream();
  auto& stream = made.first;
  const auto& continuation = made.second;
  // The reader may start to wait before or after the yield below; both orders have to give 5.
  auto first = std::async(std::launch::async, [&stream] { return stream.next(); });
  continuation.yield(5);
  ASSERT_EQ(first.wait_for(testing::budget(5s)), std::future_status::ready);
  EXPECT_EQ(first.get(), 5);

  auto blocked = std::async(std::launch::async, [&stream] { return stream.next(); });
  // The cancel may land before next() begins or while it waits, and either way the answer has to
  // be nullopt rather than an endless wait.
  std::thread([&stream] { stream.cancel(); }).join();
  ASSERT_EQ(blocked.wait_for(testing::budget(5s)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), std::nullopt);
  EXPECT_FALSE(continuation.yield(6));
}

TEST(AsyncThrowingStream, ConcurrentProducersKeepTheirOwnOrder) {
  constexpr int producers = 4, perProducer = 2000;
  auto [stream, continuation] = AsyncThrowingStream<std::pair<int, int>>::makeStream();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // Each thread yields through its own copy of the continuation, all feeding the same stream.
    threads.emplace_back([p, continuation = continuation] {
      for (int i = 0; i < perProducer; ++i) continuation.yield({p, i});
    });
  }
  // Holds the next number expected from each producer. Elements of different producers may
  // interleave freely, so only the order within one producer is checked.
  std::vector<int> nextOf(producers, 0);
  int total = 0;
  // Finishing waits until the producers are joined, since an earlier finish() would refuse their
  // remaining elements. It runs on its own thread because this one is busy reading. The explicit
  // call is needed: the continuation in this scope is still alive, so the death of the copies
  // would not end the loop.
  std::thread finisher([&threads, continuation = continuation] {
    for (auto& thread : threads) thread.join();
    continuation.finish();
  });
  for (const auto& [p, i] : stream) {
    EXPECT_EQ(i, nextOf[p]++);
    ++total;
  }
  finisher.join();
  EXPECT_EQ(total, producers * perProducer);
}

TEST(AsyncThrowingStream, CarriesMoveOnlyElements) {
  auto [stream, continuation] = AsyncThrowingStream<std::unique_ptr<int>>::makeStream();
  continuation.yield(std::make_unique<int>(4));
  continuation.finish();
  auto doubled = transform<std::unique_ptr<int>>(std::move(stream), [](std::unique_ptr<int> value, const auto& out) {
    out.yield(std::make_unique<int>(*value * 2));
  });
  auto element = doubled.next();
  // Tests both layers, the optional and the pointer inside it, before the next line dereferences
  // twice.
  ASSERT_TRUE(element && *element);
  EXPECT_EQ(**element, 8);
  EXPECT_EQ(doubled.next(), std::nullopt);
}

TEST(StreamSubscription, DeliversOnTheProducersThreadInOrderExactlyOnce) {
  auto [stream, continuation] = IntStream::makeStream();
  continuation.yield(1);
  continuation.yield(2);
  std::vector<std::pair<int, std::thread::id>> seen;  // written by one thread at a time, by contract
  int completions = 0;
  std::exception_ptr end = std::make_exception_ptr(0);  // not null: the completion must set it
  // Subscribing consumes the stream, hence the move. The buffered 1 and 2 run through the callback
  // on the calling thread; later elements run on the thread that yields them.
  auto subscription = std::move(stream).subscribe(
      [&seen](int element) { seen.emplace_back(element, std::this_thread::get_id()); },
      [&](std::exception_ptr error) {
        ++completions;
        end = error;
      });
  ASSERT_EQ(seen.size(), 2u) << "what was buffered is delivered by subscribe";
  std::thread::id producerThread;
  // The thread id is written before the yield and read after join(), so it needs no lock.
  std::thread([&, continuation = continuation] {
    producerThread = std::this_thread::get_id();
    continuation.yield(3);
    continuation.finish();
    // A second finish() must not call the completion again nor replace the null error, which the
    // checks on completions and end confirm.
    continuation.finish(std::make_exception_ptr(TestError("ignored")));
  }).join();
  subscription.cancel();  // after the end: nothing to do
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::thread::id>>{{1, here}, {2, here}, {3, producerThread}}));
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(end == nullptr);
}

TEST(StreamSubscription, ConcurrentProducersNeverRunCallbacksAtOnce) {
  constexpr int producers = 4, perProducer = 2000;
  auto [stream, continuation] = AsyncThrowingStream<std::pair<int, int>>::makeStream();
  std::vector<std::pair<int, int>> seen;  // unguarded: overlapping callbacks would be a data race
  std::atomic<int> inside = 0;
  std::promise<void> completed;
  // The returned subscription is dropped at once and elements still arrive, so destroying it does
  // not cancel; only an explicit cancel() does.
  std::move(stream).subscribe(
      [&](std::pair<int, int> element) {
        // Reads 1 when the callback runs alone; a second callback entering before the decrement
        // would read 2.
        EXPECT_EQ(++inside, 1);
        seen.push_back(element);
        --inside;
      },
      [&](std::exception_ptr) { completed.set_value(); });
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, continuation = continuation] {
      for (int i = 0; i < perProducer; ++i) continuation.yield({p, i});
    });
  }
  for (auto& thread : threads) thread.join();
  continuation.finish();
  // Waits for the completion callback before seen is read, in case the last callbacks are still
  // running on another thread.
  completed.get_future().get();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(producers * perProducer));
  std::vector<int> nextOf(producers, 0);
  for (const auto& [p, i] : seen) EXPECT_EQ(i, nextOf[p]++);
}

TEST(StreamSubscription, AThrowingElementCallbackCancelsTheStreamAndEndsWithTheError) {
  auto [stream, continuation] = IntStream::makeStream();
  Terminations terminations;
  continuation.onTermination(terminations.handler());
  std::vector<int> seen;
  std::string end;
  std::move(stream).subscribe(
      [&seen](int element) {
        // Thrown inside the producer's yield(2), but it must go to the completion callback and not
        // to the producer, where it would abort the test.
        if (element == 2) throw TestError("stage broke");
        seen.push_back(element);
      },
      [&end](std::exception_ptr error) {
        try {
          std::rethrow_exception(error);
        } catch (const TestError& e) {
          end = e.what();
        }
      });
  EXPECT_TRUE(continuation.yield(1));
  continuation.yield(2);
  // The failed callback has cancelled the stream, so the producer learns from this refusal that it
  // can stop.
  EXPECT_FALSE(continuation.yield(3));
  continuation.finish();
  EXPECT_EQ(seen, std::vector{1});
  EXPECT_EQ(end, "stage broke");
  EXPECT_EQ(terminations.get(), std::vector{StreamTermination::cancelled});
}

// Splits text chunks into lines; the last line may lack its newline.
struct LineSplitter {
  // Text after the last newline seen so far, kept until a later chunk completes the line or the
  // input ends.
  std::string pending;
  void operator()(std::string chunk, const AsyncThrowingStream<std::string>::Continuation& out) {
    pending += chunk;
    // Searches from the start each time because the erase shifts the text. With "ab\nc" it yields
    // "ab" and keeps "c"; "d\n" then makes "cd\n" and yields "cd"; an empty chunk yields nothing;
    // "\nefg" yields an empty line and keeps "efg".
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      out.yield(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
  }
};

// chunks -> lines -> lengths -> "line:length"
AsyncThrowingStream<std::string> lineLengths(AsyncThrowingStream<std::string> chunks) {
  // Shared because the element callback and the end callback are separate functions that must see
  // the same pending text.
  auto splitter = std::make_shared<LineSplitter>();
  auto lines = transform<std::string>(
      std::move(chunks), [splitter](std::string chunk, const auto& out) { (*splitter)(std::move(chunk), out); },
      [splitter](const auto& out) {
        // Flushes a last line without a newline. The check for empty keeps text that ends in a
        // newline from gaining an extra empty line.
        if (!splitter->pending.empty()) out.yield(std::move(splitter->pending));
      });
  auto lengths = transform<std::pair<std::string, std::size_t>>(
      std::move(lines), [](std::string line, const auto& out) { out.yield({line, line.size()}); });
  return transform<std::string>(std::move(lengths), [](std::pair<std::string, std::size_t> entry, const auto& out) {
    out.yield(entry.first + ":" + std::to_string(entry.second));
  });
}

TEST(StreamTransform, ChainedStagesRunOnTheProducersThreadInOrder) {
  auto [chunks, continuation] = AsyncThrowingStream<std::string>::makeStream();
  auto counted = lineLengths(std::move(chunks));
  // The stages run inside yield() and finish(), so the whole chain is worked through on this
  // thread, and the join makes the results ready to collect.
  std::thread([continuation = continuation] {
    for (const char* chunk : {"ab\nc", "d\n", "", "\nefg"}) continuation.yield(chunk);
    continuation.finish();
  }).join();
  // Everything was computed by the producer before the consumer looked.
  EXPECT_EQ(collect(counted), (std::vector<std::string>{"ab:2", "cd:2", ":0", "efg:3"}));
}

TEST(StreamTransform, AnInputErrorReachesTheEndOfTheChainUnchanged) {
  auto [chunks, continuation] = AsyncThrowingStream<std::string>::makeStream();
  auto counted = lineLengths(std::move(chunks));
  const auto error = std::make_exception_ptr(TestError("socket closed"));
  continuation.yield("one\ntw");
  continuation.finish(error);
  EXPECT_EQ(counted.next(), "one:3");
  try {
    // The unfinished "tw" must not come out as "tw:2" first: an input that ends in an error does
    // not run the flush of the last line.
    counted.next();
    ADD_FAILURE() << "no error";
  } catch (const TestError& thrown) {
    try {
      // Rethrown from the kept pointer to get at the original object's address. The comparison
      // needs a standard library that throws the stored object itself, since the standard also
      // allows a copy.
      std::rethrow_exception(error);
    } catch (const TestError& original) {
      EXPECT_EQ(&thrown, &original) << "the very error object arrives";
    }
  }
}

TEST(StreamTransform, AThrowingStageFailsTheOutputAndCancelsTheInput) {
  auto [input, continuation] = IntStream::makeStream();
  Terminations terminations;
  continuation.onTermination(terminations.handler());
  auto output = transform<int>(std::move(input), [](int element, const auto& out) {
    // Thrown while the producer is inside yield(3). The results 10 and 20 are already in the
    // output and stay readable before the error.
    if (element == 3) throw TestError("bad element");
    out.yield(element * 10);
  });
  for (int i = 1; i <= 3; ++i) continuation.yield(i);
  EXPECT_FALSE(continuation.yield(4));
  EXPECT_EQ(terminations.get(), std::vector{StreamTermination::cancelled});
  EXPECT_EQ(drain(output), std::make_pair(std::vector<int>{10, 20}, std::string("bad element")));

  auto [ending, endingContinuation] = IntStream::makeStream();
  // Here the input ends normally and the end callback throws, so the error must still reach the
  // output, after the element 1 that was passed on.
  auto failingEnd = transform<int>(
      std::move(ending), [](int element, const auto& out) { out.yield(element); },
      [](const auto&) { throw TestError("incomplete"); });
  endingContinuation.yield(1);
  endingContinuation.finish();
  EXPECT_EQ(drain(failingEnd), std::make_pair(std::vector<int>{1}, std::string("incomplete")));
}

TEST(StreamTransform, EndingTheOutputCancelsEveryStageUpstream) {
  const struct {
    const char* name;
    bool dropInsteadOfCancel;
  } cases[] = {{"cancel", false}, {"drop", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [chunks, continuation] = AsyncThrowingStream<std::string>::makeStream();
    Terminations terminations;
    continuation.onTermination(terminations.handler());
    std::optional<AsyncThrowingStream<std::string>> counted(lineLengths(std::move(chunks)));
    continuation.yield("a\n");
    // Pulls one result first, to show that the chain was working before it is ended.
    EXPECT_EQ(counted->next(), "a:1");
    if (c.dropInsteadOfCancel) {
      counted.reset();
    } else {
      counted->cancel();
    }
    // Checked straight after the end with no waiting, so the cancel has to travel through the
    // three stages to the source before cancel() or the destructor returns.
    EXPECT_EQ(terminations.get(), std::vector{StreamTermination::cancelled});
    EXPECT_FALSE(continuation.yield("b\n"));
  }

  // A stage that finishes its output early (take the first two) stops the producer too.
  auto [input, continuation] = IntStream::makeStream();
  Terminations terminations;
  continuation.onTermination(terminations.handler());
  // The count lives in the callback itself, hence mutable. Finishing the output on the second
  // element cancels the input, so yield(3) is refused, while 1 and 2 remain readable.
  auto firstTwo = transform<int>(std::move(input), [taken = 0](int element, const auto& out) mutable {
    out.yield(element);
    if (++taken == 2) out.finish();
  });
  for (int i = 1; i <= 2; ++i) continuation.yield(i);
  EXPECT_FALSE(continuation.yield(3));
  EXPECT_EQ(terminations.get(), std::vector{StreamTermination::cancelled});
  EXPECT_EQ(collect(firstTwo), (std::vector<int>{1, 2}));
}

TEST(StreamTransform, AThousandChainedStreamsShareAFewProducerThreads) {
  constexpr int streams = 1000, producers = 4, lines = 5;
  std::vector<AsyncThrowingStream<std::string>::Continuation> sources;
  std::vector<AsyncThrowingStream<std::string>> outputs;
  // Measured before the streams are built, so that a thread started by any of the 3000 stages
  // would show.
  const int threadsBefore = threadCount();
  for (int s = 0; s < streams; ++s) {
    auto made = AsyncThrowingStream<std::string>::makeStream();
    // This copy keeps the source open once the pair dies at the end of the iteration.
    sources.push_back(made.second);
    outputs.push_back(lineLengths(std::move(made.first)));
  }
  EXPECT_LE(threadCount(), threadsBefore) << "a stage costs no thread";

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, &sources] {
      for (int line = 0; line < lines; ++line) {
        for (int s = p; s < streams; s += producers) sources[s].yield(std::string(s % 7 + line, 'x') + "\n");
      }
      for (int s = p; s < streams; s += producers) sources[s].finish();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int s = 0; s < streams; ++s) {
    std::vector<std::string> expected;
    for (int line = 0; line < lines; ++line) {
      const auto length = static_cast<std::size_t>(s % 7 + line);
      expected.push_back(std::string(length, 'x') + ":" + std::to_string(length));
    }
    ASSERT_EQ(collect(outputs[s]), expected) << "stream " << s;
  }
}

TEST(StreamFromTask, TheWorkFeedsTheStreamAndItsEndOrErrorFinishesIt) {
  // The work never calls finish(): returning from it ends the stream normally, and an exception
  // leaving it, as in the second half, becomes the stream's error after the elements already
  // yielded.
  auto fed = IntStream::fromTask([](std::stop_token, const IntStream::Continuation& out) {
    for (int i = 0; i < 3; ++i) out.yield(i);
  });
  EXPECT_EQ(drain(fed), std::make_pair(std::vector<int>{0, 1, 2}, std::string()));

  auto failed = IntStream::fromTask([](std::stop_token, const IntStream::Continuation& out) {
    out.yield(1);
    throw TestError("no route to host");
  });
  EXPECT_EQ(drain(failed), std::make_pair(std::vector<int>{1}, std::string("no route to host")));
}

// Each element reaches the handover exactly once, in order, and in push mode only after the subscriber
// had it: also what was buffered before subscribe(), what next() took before it, and what a cancel
// discards or refuses.
TEST(AsyncThrowingStream, TheHandoverFollowsTheConsumer) {
  // Declared before the streams so that it outlives them, since their callbacks refer to it.
  std::vector<std::string> seen;
  auto [stream, out] = IntStream::makeStream();
  out.afterHandover([&seen](const int& element) { seen.push_back("handed " + std::to_string(element)); });
  out.yield(1);
  out.yield(2);
  out.yield(3);
  EXPECT_TRUE(seen.empty());
  // In pull mode the handover happens when next() takes the batch, so 2 and 3 are reported along
  // with 1 although the consumer has not asked for them yet.
  EXPECT_EQ(stream.next(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"handed 1", "handed 2", "handed 3"}));
  seen.clear();
  out.yield(4);
  // Elements 2 and 3 were handed over by next() and must not be reported again, while 4 was still
  // buffered, so its handover follows its callback.
  auto subscription = std::move(stream).subscribe(
      [&seen](int element) { seen.push_back("element " + std::to_string(element)); }, [](std::exception_ptr) {});
  out.yield(5);
  EXPECT_EQ(seen, (std::vector<std::string>{"element 2", "element 3", "element 4", "handed 4", "element 5",
                                            "handed 5"}));
  seen.clear();
  subscription.cancel();
  // A refused element is reported as well, so a producer can rely on the handover for what it must
  // release.
  EXPECT_FALSE(out.yield(6));
  EXPECT_EQ(seen, (std::vector<std::string>{"handed 6"}));

  seen.clear();
  auto [dropped, producer] = IntStream::makeStream();
  producer.afterHandover([&seen](const int& element) { seen.push_back("handed " + std::to_string(element)); });
  producer.yield(7);
  dropped.cancel();
  EXPECT_EQ(seen, (std::vector<std::string>{"handed 7"}));
}

TEST(StreamFromTask, DroppingTheStreamStopsTheTaskAndWaitsForIt) {
  for (const bool throughAStage : {false, true}) {
    SCOPED_TRACE(throughAStage ? "through a stage" : "directly");
    // Declared before the stream because the task writes to it by reference and the stream's
    // destruction waits for the task.
    std::atomic<bool> returned = false;
    std::optional<IntStream> stream(IntStream::fromTask([&returned](std::stop_token stop, const auto& out) {
      out.yield(1);
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      // The predicate is never true, so only a stop request ends this wait; without one the task
      // would hang and so would the reset() below.
      wake.wait(lock, stop, [] { return false; });
      EXPECT_FALSE(out.yield(2));
      returned = true;
    }));
    if (throughAStage) {
      // The task's stream now belongs to the stage, so dropping the output has to stop the task
      // through it. The added 1 turns the first element into 2, which shows that the stage is in
      // use.
      stream = transform<int>(std::move(*stream), [](int element, const auto& out) { out.yield(element + 1); });
    }
    EXPECT_EQ(stream->next(), throughAStage ? 2 : 1);
    // Must block until the task has returned, which is why the flag can be checked at once on the
    // next line.
    stream.reset();
    EXPECT_TRUE(returned);
  }
}

}  // namespace
}  // namespace velmora
