// stream_client: streams one Responses request through the public API and consumes it as a host
// would, for comparing the library with other clients on the same local server (see README.md).
//
//   stream_client [--text | --typed | --images | --structured LIST_KEY | --functions] [--push]
//                 [--cancel-after N] [--streams N] [--keep-connections] [--http1.1] [--retries N] URL
//                 ['Header: value'...]
//
// POSTs a small text request with "stream": true to exactly URL, with those headers, through
// submitStreamingRequest, and reads the events: the text of each delta appended to the answer, each
// partial image's Base64 decoded. --text reads the text stream of convertEventStreamToStringStream
// instead; --typed the values of submitTypedResponseStructured (the structured scenario's items).
//
// --images and --structured go through an LLM::OpenAI value, whose requests are its own (the Responses
// endpoint of the base address, no headers of the host's): the base address becomes URL's scheme,
// host and port, and each "x-fake-NAME: VALUE" header a query parameter NAME=VALUE of it, which the
// bench server reads alike (other headers are refused). --images reads the byte stream of
// streamImageGeneration (three partial images asked for); --structured reads the raw JSON
// text of the structured stream with a list parser (EventDrivenParser) of the list LIST_KEY, counting
// its items. With --push, --structured also reports whether each item came in the same call as the
// delta that closed it ("items_late": items that came with a later delta; "item_latency_max_us":
// the longest time from the arrival of a closing delta to its item).
// --functions reads the answer parts of streamAnswerParts for a request offering one function,
// list_items, whose arguments are the structured scenario's document (the bench server's functions
// scenario): argument deltas, each item of the "items" list (decoded as the host's type), each call's
// typed arguments (decoded). With --push it reports for both whether they came in the same call as
// the delta that completed them ("items_late", "calls_late", and the longest latencies).
//
// --push subscribes (the work runs on the library's loop thread) instead of iterating with range-for.
// --cancel-after N stops after N elements and reports how long the stream took to end: through the
// task cache, or for --images by cancelling the image stream (which stops the request itself), and
// for --structured with cancelRequest(). --streams N opens N text streams at once through an
// LLM::OpenAI value (as --images does, so only x-fake-* headers), each with a prompt of its own so that
// they are distinct requests and without waiting for any response head, reads them all pushed, and
// reports the process's threads once all are open, the time that took, the most file descriptors it
// held while they ran (sampled every 50 ms), the totals, how many streams ended with each error, and
// the fewest and most deltas of a stream that ended normally (so a stream cut short shows). --keep-connections lets calls keep their
// connections (setKeepsConnectionsBetweenCalls), so that HTTPS streams to one server share HTTP/2
// connections; --http1.1 turns HTTP/2 off (setUsesHTTP2); --no-connection-wait hands every call to
// libcurl at once (setWaitsForHTTP2Connections). --retries N sets a retry policy of N retries as
// the process's default (a stream that is answered is never sent again: what it costs is the policy's
// bookkeeping).
// Prints one JSON line.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_client.hpp"
#include "velmora/velmora.hpp"

// The records of the requests and answers (outside the anonymous namespace: the library's templates
// reach their to_json, from_json and operator== only where the compiler must keep them).
namespace stream_client_records {

using namespace velmora;

// The request: a host's own record, sent to exactly the given URL with the given headers.
struct BenchRequest {
  URL endpoint;
  LLM::Authorization authorization;
  LLM::AdditionalHeaders additionalHeaders;

  friend bool operator==(const BenchRequest&, const BenchRequest&) = default;
  std::size_t hashValue() const {
    std::size_t seed = endpoint.hashValue();
    if (additionalHeaders) {
      for (const auto& [name, value] : *additionalHeaders) {
        hashCombine(seed, name);
        hashCombine(seed, value);
      }
    }
    return seed;
  }
};

void to_json(nlohmann::json& json, const BenchRequest&) {
  json = {{"input", "Tell me a long story."}, {"model", "gpt-4.1-nano"}, {"stream", true}};
}

// One item of the structured scenario's answer.
struct Item {
  std::string name;
  double score = 0;
  std::vector<std::string> tags;
};

void from_json(const nlohmann::json& json, Item& item) {
  json.at("name").get_to(item.name);
  json.at("score").get_to(item.score);
  json.at("tags").get_to(item.tags);
}

// The structured scenario's answer, as the structured stream asks for it.
struct ItemList {
  std::vector<Item> items;

  static std::string schemaName() { return "items"; }
  static std::string defaultInstructions() { return "List the items."; }
  static LLM::Schema schema() {
    using LLM::Schema;
    using PropertyType = Schema::PropertyType;
    const Schema item(PropertyType::object(
        std::map<std::string, Schema>{{"name", Schema(PropertyType::string())},
                                      {"score", Schema(PropertyType::number())},
                                      {"tags", Schema(PropertyType::array(Schema(PropertyType::string())))}},
        std::vector<std::string>{"name", "score", "tags"}, Schema::degenerateFalse()));
    return Schema(PropertyType::object(std::map<std::string, Schema>{{"items", Schema(PropertyType::array(item))}},
                                       std::vector<std::string>{"items"}, Schema::degenerateFalse()));
  }
};

void from_json(const nlohmann::json& json, ItemList& list) { json.at("items").get_to(list.items); }

}  // namespace stream_client_records

namespace {

using namespace velmora;
using namespace stream_client_records;
using Clock = std::chrono::steady_clock;
using StreamingResponses = LLM::OpenAI::StreamingResponses;
using StreamingEvent = StreamingResponses::StreamingEvent;

// Whether each object closing at a given depth (the items of {"items":[{...},...]} at depth 3, the
// whole document at depth 1) is delivered in the call of the delta that closes it. Pushed, a delta
// reaches arrived() on the loop thread just before the library looks at it, so an object delivered in
// the same call finds its closing delta the latest one.
class StructuredTiming {
 public:
  explicit StructuredTiming(int closingDepth) : closingDepth_(closingDepth) {}

  void arrived(std::string_view text) {
    countLate();
    arrival_ = Clock::now();
    for (const char c : text) scan(c);
  }
  void delivered() {
    ++delivered_;
    latency_ = std::max(latency_, Clock::now() - arrival_);
  }
  // Once the stream has ended.
  std::int64_t late() {
    countLate();
    return late_;
  }
  double maxLatencyMicroseconds() const { return std::chrono::duration<double, std::micro>(latency_).count(); }

 private:
  // The items closed by the deltas before now that had not come by now, each counted once.
  void countLate() {
    const auto onTime = std::max(delivered_, counted_);
    if (closed_ > onTime) late_ += closed_ - onTime;
    counted_ = std::max(counted_, closed_);
  }

  void scan(char c) {
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (c == '}' && depth_ == closingDepth_) ++closed_;
      --depth_;
    }
  }

  int closingDepth_;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  std::int64_t closed_ = 0;
  std::int64_t delivered_ = 0;
  std::int64_t counted_ = 0;
  std::int64_t late_ = 0;
  Clock::time_point arrival_ = Clock::now();
  Clock::duration latency_{};
};

struct Options {
  enum class Reading { events, text, typed, images, structured, functions } reading = Reading::events;
  std::string listKey;
  bool push = false;
  std::optional<std::int64_t> cancelAfter;
  std::int64_t streams = 1;
  bench::ServerArguments server;
};

struct Tally {
  std::int64_t elements = 0;
  std::int64_t deltas = 0;
  std::int64_t chars = 0;
  std::int64_t images = 0;
  std::int64_t imageBytes = 0;
  std::int64_t items = 0;
  std::int64_t calls = 0;
  std::string answer;
};

// Reads `stream` to its end, handing each element to `consume`, by range-for or subscribed; answers
// the error message ("" for a normal end). After `cancelAfter` elements `cancel(stream, endConsumption)`
// runs (endConsumption cancels the consumer's side: the stream itself, or the subscription), and the
// time from then to the end goes to `cancelledAt`.
template <typename T, typename S>
std::string readAll(S stream, const Options& options, Tally& tally, const std::function<void(T&)>& consume,
                    const std::function<void(S&, const std::function<void()>&)>& cancel,
                    std::optional<Clock::time_point>& cancelledAt) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::string error;
  std::optional<typename AsyncThrowingStream<T>::Subscription> subscription;
  bool cancelWhenSubscribed = false;
  // A cancelled subscription hears nothing more: its end is the moment of the cancel.
  const auto finish = [&](std::string message) {
    std::lock_guard lock(mutex);
    if (done) return;
    error = std::move(message);
    done = true;
    ended.notify_all();
  };
  const std::function<void()> endConsumption = [&] {
    if (!options.push) return stream.cancel();
    {
      std::lock_guard lock(mutex);
      if (!subscription) {
        cancelWhenSubscribed = true;  // asked for from inside subscribe(), which delivers what was buffered
        return;
      }
    }
    subscription->cancel();
    finish("");
  };
  const auto counted = [&](T& element) {
    consume(element);
    if (options.cancelAfter && ++tally.elements == *options.cancelAfter) {
      cancelledAt = Clock::now();
      cancel(stream, endConsumption);
    }
  };
  if (!options.push) {
    try {
      for (auto& element : stream) counted(element);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return error;
  }
  const auto made = std::move(stream).subscribe([&](T element) { counted(element); },
                                                [&](std::exception_ptr failure) {
                                                  std::string message;
                                                  if (failure) {
                                                    try {
                                                      std::rethrow_exception(failure);
                                                    } catch (const std::exception& e) {
                                                      message = e.what();
                                                    }
                                                  }
                                                  finish(std::move(message));
                                                });
  bool cancelNow = false;
  {
    std::lock_guard lock(mutex);
    subscription = made;
    cancelNow = cancelWhenSubscribed;
  }
  if (cancelNow) {
    made.cancel();
    finish("");
  }
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return done; });
  return error;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
    const std::string_view option = argv[at];
    if (option == "--text") {
      options.reading = Options::Reading::text;
    } else if (option == "--typed") {
      options.reading = Options::Reading::typed;
    } else if (option == "--images") {
      options.reading = Options::Reading::images;
    } else if (option == "--structured" && at + 1 < argc) {
      options.reading = Options::Reading::structured;
      options.listKey = argv[++at];
    } else if (option == "--functions") {
      options.reading = Options::Reading::functions;
    } else if (option == "--push") {
      options.push = true;
    } else if (option == "--keep-connections") {
      setKeepsConnectionsBetweenCalls(true);
    } else if (option == "--http1.1") {
      setUsesHTTP2(false);
    } else if (option == "--no-connection-wait") {
      setWaitsForHTTP2Connections(false);
    } else if (option == "--retries" && at + 1 < argc) {
      setDefaultCallSettings({.retryPolicy = RetryPolicy{.retries = std::stoi(argv[++at])}});
    } else if (option == "--cancel-after" && at + 1 < argc) {
      options.cancelAfter = std::stoll(argv[++at]);
    } else if (option == "--streams" && at + 1 < argc) {
      options.streams = std::stoll(argv[++at]);
      options.push = true;
    } else {
      return std::nullopt;
    }
  }
  auto server = bench::serverArguments(argc, argv, at);
  if (!server) return std::nullopt;
  options.server = std::move(*server);
  return options;
}

// The threads of this process now.
std::int64_t threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoll(line.substr(8));
  }
  return 0;
}

// The file descriptors this process has open now.
std::int64_t descriptorCount() {
  std::int64_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// --streams: N text streams at once, all pushed, each opened as LLM::OpenAI's streams open (returning
// at once, without waiting for the response head), with a prompt of its own so that they are distinct
// requests; answers the report's own fields.
nlohmann::json readMany(const Options& options, const LLM::OpenAI& openAI, Tally& tally) {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t open = 0;
  std::int64_t failed = 0;
  std::map<std::string, std::int64_t> errors;  // how many streams ended with each message
  // The deltas of each stream, and the fewest and most that a stream which ended normally had.
  std::vector<std::int64_t> deltas(static_cast<std::size_t>(options.streams), 0);
  std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
  std::int64_t most = 0;
  const auto ended = [&](std::size_t stream, std::exception_ptr error) {
    std::lock_guard lock(mutex);
    --open;
    if (error) {
      ++failed;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        ++errors[e.what()];
      } catch (...) {
        ++errors["(not a std::exception)"];
      }
    } else {
      fewest = std::min(fewest, deltas[stream]);
      most = std::max(most, deltas[stream]);
    }
    changed.notify_all();
  };
  const auto start = Clock::now();
  std::int64_t peakThreads = 0;
  for (std::int64_t i = 0; i < options.streams; ++i) {
    {
      std::lock_guard lock(mutex);
      ++open;
    }
    openAI.stream("Tell me a long story, number " + std::to_string(i) + ".", "", std::nullopt)
        .subscribe(
            [&, stream = static_cast<std::size_t>(i)](std::string text) {
              std::lock_guard lock(mutex);
              ++tally.deltas;
              ++deltas[stream];
              tally.chars += static_cast<std::int64_t>(text.size());
            },
            [&ended, stream = static_cast<std::size_t>(i)](std::exception_ptr error) { ended(stream, std::move(error)); });
    if (i % 100 == 0) peakThreads = std::max(peakThreads, threadCount());
  }
  peakThreads = std::max(peakThreads, threadCount());
  const auto opened = Clock::now();
  std::int64_t peakDescriptors = 0;
  std::unique_lock lock(mutex);
  while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return open == 0; })) {
    peakDescriptors = std::max(peakDescriptors, descriptorCount());
  }
  return {{"streams", options.streams},
          {"failed", failed},
          {"errors", errors},
          {"deltas_per_complete_stream", {{"fewest", fewest == std::numeric_limits<std::int64_t>::max() ? 0 : fewest},
                                          {"most", most}}},
          {"threads", peakThreads},
          {"descriptors", peakDescriptors},
          {"open_ms", std::chrono::duration<double, std::milli>(opened - start).count()}};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: stream_client [--text | --typed | --images | --structured LIST_KEY | --functions] [--push] "
                 "[--cancel-after N] [--streams N] [--keep-connections] [--http1.1] [--no-connection-wait] [--retries N] "
                 "URL ['Header: value'...]\n";
    return 2;
  }
  const auto provider = std::make_shared<bench::NoCredentials>();
  const BenchRequest request{URL(options->server.url), provider->requestAuthorization(), options->server.headers};
  const auto cancel = [&request]<typename S>(S&, const std::function<void()>&) {
    StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request));
  };
  const bool throughOpenAI = options->reading == Options::Reading::images ||
                             options->reading == Options::Reading::structured ||
                             options->reading == Options::Reading::functions || options->streams > 1;
  const auto base = throughOpenAI ? bench::baseAddressCarrying(options->server) : std::nullopt;
  if (throughOpenAI && !base) {
    std::cerr << "stream_client: --images, --structured, --functions and --streams take only x-fake-* headers\n";
    return 2;
  }
  if (base) LLM::setOpenAIBaseURL(*base);
  const LLM::OpenAI openAI(std::nullopt, provider);
  StructuredTiming timing(3);
  StructuredTiming callTiming(1);

  Tally tally;
  std::optional<Clock::time_point> cancelledAt;
  std::string error;
  const auto start = Clock::now();
  nlohmann::json many;
  try {
    if (options->streams > 1) {
      many = readMany(*options, openAI, tally);
    } else {
      switch (options->reading) {
        case Options::Reading::events:
          error = readAll<StreamingEvent, AsyncThrowingStream<StreamingEvent>>(
              StreamingResponses::submitStreamingRequest(request), *options, tally,
              [&tally](StreamingEvent& event) {
                if (event.kind() == StreamingEvent::Kind::delta) {
                  const auto& text = event.delta().delta;
                  tally.answer += text;
                  ++tally.deltas;
                  tally.chars += static_cast<std::int64_t>(text.size());
                } else if (event.kind() == StreamingEvent::Kind::partialImagePayload) {
                  if (const auto bytes = base64Decode(event.partialImagePayload().partialImageB64)) {
                    ++tally.images;
                    tally.imageBytes += static_cast<std::int64_t>(bytes->size());
                  }
                }
              },
              cancel, cancelledAt);
          break;
        case Options::Reading::text:
          error = readAll<std::string, AsyncThrowingStream<std::string>>(
              StreamingResponses::convertEventStreamToStringStream(StreamingResponses::submitStreamingRequest(request),
                                                                   provider),
              *options, tally,
              [&tally](std::string& text) {
                tally.answer += text;
                ++tally.deltas;
                tally.chars += static_cast<std::int64_t>(text.size());
              },
              cancel, cancelledAt);
          break;
        case Options::Reading::typed:
          error = readAll<Item, AsyncThrowingStream<Item>>(
              StreamingResponses::submitTypedResponseStructured<Item>(request, provider), *options, tally,
              [&tally](Item&) { ++tally.items; }, cancel, cancelledAt);
          break;
        case Options::Reading::images: {
          error = readAll<Bytes, AsyncThrowingStream<Bytes>>(
              openAI.streamImageGeneration("Draw a lighthouse.", {.partialImages = 3}), *options, tally,
              [&tally](Bytes& image) {
                ++tally.images;
                tally.imageBytes += static_cast<std::int64_t>(image.size());
              },
              [](AsyncThrowingStream<Bytes>&, const std::function<void()>& endConsumption) { endConsumption(); },
              cancelledAt);
          break;
        }
        case Options::Reading::structured: {
          const auto parser = std::make_shared<LLM::EventDrivenParser<Item>>(
              options->listKey, [&tally, &timing](Item) {
                ++tally.items;
                timing.delivered();
              });
          error = readAll<std::string, RequestStream<std::string>>(
              openAI.stream<ItemList>("List the items.", parser), *options, tally,
              [&tally, &timing](std::string& text) {
                ++tally.deltas;
                tally.chars += static_cast<std::int64_t>(text.size());
                timing.arrived(text);
              },
              [](RequestStream<std::string>& stream, const std::function<void()>&) { stream.cancelRequest(); },
              cancelledAt);
          break;
        }
        case Options::Reading::functions: {
          using Request = LLM::OpenAI::Responses::Request;
          Request call(provider->requestAuthorization(), LLM::OpenAI::Model::gpt41nano);
          call.stream = true;
          call.input = LLM::OpenAI::Responses::Input::string("List the items.");
          call.tools = std::vector{Request::Tool::function<ItemList>("list_items", "Lists the items.")};
          error = readAll<LLM::AnswerPart, AsyncThrowingStream<LLM::AnswerPart>>(
              LLM::streamAnswerParts(call, provider), *options, tally,
              [&](LLM::AnswerPart& part) {
                switch (part.kind()) {
                  case LLM::AnswerPart::Kind::argumentsDelta:
                    ++tally.deltas;
                    tally.chars += static_cast<std::int64_t>(part.delta().size());
                    timing.arrived(part.delta());
                    callTiming.arrived(part.delta());
                    break;
                  case LLM::AnswerPart::Kind::listItem:
                    if (part.listKey() == "items") {
                      timing.delivered();
                      [[maybe_unused]] const auto item = part.decodedItem<Item>();
                      ++tally.items;
                    }
                    break;
                  case LLM::AnswerPart::Kind::callArguments: {
                    callTiming.delivered();
                    [[maybe_unused]] const auto list = part.call().decodedArguments<ItemList>();
                    ++tally.calls;
                    break;
                  }
                  default: break;
                }
              },
              [](AsyncThrowingStream<LLM::AnswerPart>&, const std::function<void()>& endConsumption) {
                endConsumption();
              },
              cancelledAt);
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  const auto end = Clock::now();

  const auto milliseconds = [](Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
  };
  nlohmann::json report = {{"client", "velmora"},
                           {"deltas", tally.deltas},
                           {"chars", tally.chars},
                           {"images", tally.images},
                           {"image_bytes", tally.imageBytes},
                           {"items", tally.items},
                           {"calls", tally.calls},
                           {"elapsed_ms", milliseconds(end - start)}};
  if (cancelledAt) report["cancel_ms"] = milliseconds(end - *cancelledAt);
  if (!many.is_null()) report.update(many);
  if ((options->reading == Options::Reading::structured || options->reading == Options::Reading::functions) &&
      options->push) {
    report["items_late"] = timing.late();
    report["item_latency_max_us"] = timing.maxLatencyMicroseconds();
  }
  if (options->reading == Options::Reading::functions && options->push) {
    report["calls_late"] = callTiming.late();
    report["call_latency_max_us"] = callTiming.maxLatencyMicroseconds();
  }
  if (!error.empty()) report["error"] = error;
  std::cout << report.dump() << '\n';
  return error.empty() || cancelledAt ? 0 : 1;
}
