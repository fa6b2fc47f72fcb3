// stream_client: streams one Responses request through the public API and consumes it as a host
// would, for comparing the library with other clients on the same local server (see README.md).
//
//   stream_client [--text | --typed] [--push] [--cancel-after N] [--streams N] URL ['Header: value'...]
//
// POSTs a small text request with "stream": true to exactly URL, with those headers, through
// submitStreamingRequest, and reads the events: the text of each delta appended to the answer, each
// partial image's Base64 decoded. --text reads the text stream of convertEventStreamToStringStream
// instead; --typed the values of submitTypedResponseStructured (the structured scenario's items).
// --push subscribes (the work runs on the library's loop thread) instead of iterating with range-for.
// --cancel-after N cancels the stream through the task cache after N elements and reports how long
// the stream took to end. --streams N opens N such streams at once (each with its own
// "x-velmora-stream" header, so that they are distinct requests), reads them all pushed, and reports
// the process's threads once all are open, the time that took, and the totals. Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/velmora.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
using StreamingResponses = LLM::OpenAI::StreamingResponses;
using StreamingEvent = StreamingResponses::StreamingEvent;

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

class NoCredentials final : public LLM::Authorization::AuthorizationProvider {
 public:
  LLM::Authorization requestAuthorization() override { return LLM::Authorization::apiKey("sk-bench"); }
  void submit(const std::string&) override {}
  LLM::Authorization::Quota checkRemainingQuota() override { throw std::logic_error("not asked"); }
  void markAuthorizationForReuse(const LLM::Authorization&) noexcept override {}
};

struct Options {
  enum class Reading { events, text, typed } reading = Reading::events;
  bool push = false;
  std::optional<std::int64_t> cancelAfter;
  std::int64_t streams = 1;
  std::string url;
  std::map<std::string, std::string> headers;
};

struct Tally {
  std::int64_t elements = 0;
  std::int64_t deltas = 0;
  std::int64_t chars = 0;
  std::int64_t images = 0;
  std::int64_t imageBytes = 0;
  std::int64_t items = 0;
  std::string answer;
};

// Reads `stream` to its end, handing each element to `consume`, by range-for or subscribed; answers
// the error message ("" for a normal end). After `cancelAfter` elements `cancel` runs, and the time
// from then to the end goes to `cancelled`.
template <typename T>
std::string readAll(AsyncThrowingStream<T> stream, const Options& options, Tally& tally,
                    const std::function<void(T&)>& consume, const std::function<void()>& cancel,
                    std::optional<Clock::time_point>& cancelledAt) {
  const auto counted = [&](T& element) {
    consume(element);
    if (options.cancelAfter && ++tally.elements == *options.cancelAfter) {
      cancelledAt = Clock::now();
      cancel();
    }
  };
  std::string error;
  if (!options.push) {
    try {
      for (auto& element : stream) counted(element);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return error;
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::move(stream).subscribe([&](T element) { counted(element); },
                              [&](std::exception_ptr failure) {
                                std::string message;
                                if (failure) {
                                  try {
                                    std::rethrow_exception(failure);
                                  } catch (const std::exception& e) {
                                    message = e.what();
                                  }
                                }
                                std::lock_guard lock(mutex);
                                error = std::move(message);
                                done = true;
                                ended.notify_all();
                              });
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
    } else if (option == "--push") {
      options.push = true;
    } else if (option == "--cancel-after" && at + 1 < argc) {
      options.cancelAfter = std::stoll(argv[++at]);
    } else if (option == "--streams" && at + 1 < argc) {
      options.streams = std::stoll(argv[++at]);
      options.push = true;
    } else {
      return std::nullopt;
    }
  }
  if (at >= argc) return std::nullopt;
  options.url = argv[at++];
  for (; at < argc; ++at) {
    const std::string_view header = argv[at];
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    options.headers[std::string(header.substr(0, colon))] = std::string(value);
  }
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

// --streams: N streams at once, all pushed; answers the report's own fields.
nlohmann::json readMany(const Options& options, const std::shared_ptr<NoCredentials>& provider, Tally& tally) {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t open = 0;
  std::int64_t failed = 0;
  const auto ended = [&](std::exception_ptr error) {
    std::lock_guard lock(mutex);
    --open;
    if (error) ++failed;
    changed.notify_all();
  };
  const auto start = Clock::now();
  std::int64_t peakThreads = 0;
  for (std::int64_t i = 0; i < options.streams; ++i) {
    auto headers = options.headers;
    headers["x-velmora-stream"] = std::to_string(i);
    const BenchRequest request{URL(options.url), provider->requestAuthorization(), headers};
    {
      std::lock_guard lock(mutex);
      ++open;
    }
    auto events = StreamingResponses::submitStreamingRequest(request);
    if (options.reading == Options::Reading::text) {
      StreamingResponses::convertEventStreamToStringStream(std::move(events), provider)
          .subscribe(
              [&](std::string text) {
                std::lock_guard lock(mutex);
                ++tally.deltas;
                tally.chars += static_cast<std::int64_t>(text.size());
              },
              ended);
    } else {
      std::move(events).subscribe(
          [&](StreamingEvent event) {
            if (event.kind() != StreamingEvent::Kind::delta) return;
            std::lock_guard lock(mutex);
            ++tally.deltas;
            tally.chars += static_cast<std::int64_t>(event.delta().delta.size());
          },
          ended);
    }
    peakThreads = std::max(peakThreads, threadCount());
  }
  const auto opened = Clock::now();
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return open == 0; });
  return {{"streams", options.streams},
          {"failed", failed},
          {"threads", peakThreads},
          {"open_ms", std::chrono::duration<double, std::milli>(opened - start).count()}};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: stream_client [--text | --typed] [--push] [--cancel-after N] [--streams N] URL "
                 "['Header: value'...]\n";
    return 2;
  }
  const auto provider = std::make_shared<NoCredentials>();
  const BenchRequest request{URL(options->url), provider->requestAuthorization(), options->headers};
  const auto cancel = [&request] { StreamingTaskCache::shared().cancelTask(StreamingTaskCache::key(request)); };

  Tally tally;
  std::optional<Clock::time_point> cancelledAt;
  std::string error;
  const auto start = Clock::now();
  nlohmann::json many;
  try {
    if (options->streams > 1) {
      many = readMany(*options, provider, tally);
    } else {
      switch (options->reading) {
        case Options::Reading::events:
          error = readAll<StreamingEvent>(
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
          error = readAll<std::string>(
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
          error = readAll<Item>(StreamingResponses::submitTypedResponseStructured<Item>(request, provider), *options,
                                tally, [&tally](Item&) { ++tally.items; }, cancel, cancelledAt);
          break;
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
                           {"elapsed_ms", milliseconds(end - start)}};
  if (cancelledAt) report["cancel_ms"] = milliseconds(end - *cancelledAt);
  if (!many.is_null()) report.update(many);
  if (!error.empty()) report["error"] = error;
  std::cout << report.dump() << '\n';
  return error.empty() || cancelledAt ? 0 : 1;
}
