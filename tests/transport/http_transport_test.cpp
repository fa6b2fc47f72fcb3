#include "transport/http_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/local_server.hpp"
#include "testing/scoped_env.hpp"

namespace velmora::detail {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::Reply;
using testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

HTTPRequest post(const LocalServer& server, const std::string& path, std::string body = "{}") {
  HTTPRequest request(URL(server.url(path)));
  request.method = "POST";
  request.headers.set("Content-Type", "application/json");
  request.body.assign(body.begin(), body.end());
  return request;
}

// Records what a streaming transfer delivers.
class Recorder {
 public:
  LineCallbacks callbacks() {
    return {
        [this](const HTTPResponse& response) {
          std::lock_guard lock(mutex_);
          response_ = response;
          events_.push_back("response");
        },
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
          events_.push_back("line");
          changed_.notify_all();
        },
        [this](std::optional<URLError> error) {
          std::lock_guard lock(mutex_);
          completion_ = std::move(error);
          ++completions_;
          events_.push_back("complete");
          changed_.notify_all();
        },
    };
  }

  bool waitForLines(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  }
  // The completion's error (no value: finished whole); fails the test when none arrives in time.
  std::optional<URLError> waitForCompletion(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, timeout, [&] { return completions_ > 0; })) << "no completion";
    return completion_;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<HTTPResponse> response() {
    std::lock_guard lock(mutex_);
    return response_;
  }
  int completions() {
    std::lock_guard lock(mutex_);
    return completions_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HTTPResponse> response_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  std::optional<URLError> completion_;
  int completions_ = 0;
};

std::optional<URLError::Code> codeOf(const std::optional<URLError>& error) {
  return error ? std::optional(error->code()) : std::nullopt;
}

TEST(HTTPTransport, SendsTheRequestAsBuiltAndReturnsTheWholeReply) {
  LocalServer server;
  server.on("POST", "/v1/things", Reply(201).header("X-Request-Id", "r-1").contentType("text/plain").body("made it"));
  auto request = post(server, "/v1/things", R"({"a":1})");
  request.headers.set("Authorization", "Bearer k");

  const auto reply = sendRequest(request, {});
  EXPECT_EQ(reply.response.statusCode, 201);
  EXPECT_EQ(reply.response.headers.value("x-request-id"), "r-1");
  EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), "made it");

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, R"({"a":1})");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].headerCount("Content-Type"), 1u);
}

TEST(HTTPTransport, EveryCallHasItsOwnConnection) {
  LocalServer server;
  server.on("POST", "/x", Reply::json(200, "{}"));
  for (int i = 0; i < 3; ++i) sendRequest(post(server, "/x"), {});
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_NE(received[0].remotePort, received[1].remotePort);
  EXPECT_NE(received[1].remotePort, received[2].remotePort);
}

TEST(HTTPTransport, SendsLargeBodiesWhole) {
  LocalServer server;
  server.on("POST", "/big", [](const testing::RecordedRequest& request) {
    return Reply::json(200, std::to_string(request.body.size()) + (request.header("Expect") ? " expected" : ""));
  });
  // Past 1 MiB libcurl first asks for "100 Continue": the interim reply must not become the reply.
  const auto reply = sendRequest(post(server, "/big", std::string(2 << 20, 'x')), {});
  EXPECT_EQ(reply.response.statusCode, 200);
  EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), std::to_string(2 << 20) + " expected");
}

TEST(HTTPTransport, DoesNotFollowRedirects) {
  LocalServer server;
  server.on("POST", "/moved", Reply(307).header("Location", server.url("/elsewhere")).body(""));
  const auto reply = sendRequest(post(server, "/moved"), {});
  EXPECT_EQ(reply.response.statusCode, 307);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTPTransport, TransportFailuresBecomeURLErrorsWithCurlsDetail) {
  LocalServer server;
  server.on("POST", "/cut", Reply().chunk("{\"partial\":").closeConnection());
  server.on("POST", "/short", Reply().declaredLength(100).chunk("{}"));
  int closedPort = 0;
  {
    LocalServer gone;
    closedPort = gone.port();
  }
  struct Case {
    std::string name;
    std::string url;
    URLError::Code code;
  };
  const std::vector<Case> cases{
      {"closed mid chunked body", server.url("/cut"), URLError::Code::networkConnectionLost},
      {"closed short of its length", server.url("/short"), URLError::Code::networkConnectionLost},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", URLError::Code::cannotConnectToHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request(URL(c.url));
    request.method = "POST";
    try {
      sendRequest(request, {});
      ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_FALSE(error.detail().empty());
    }
  }
}

TEST(HTTPTransport, DeliversStatusHeadersAndLinesAsTheyArrive) {
  LocalServer server;
  server.on("POST", "/v1/responses",
            Reply(200).contentType("text/event-stream").header("X-Stream", "yes").chunk("data: one\n\n").stall());
  Recorder recorder;
  const auto transfer = streamLines(post(server, "/v1/responses"), {}, recorder.callbacks());

  // The first event arrives while the server still holds the body open.
  ASSERT_TRUE(recorder.waitForLines(2));
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"data: one", ""}));
  const auto response = recorder.response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->headers.value("X-Stream"), "yes");
  EXPECT_EQ(recorder.completions(), 0);
  transfer.cancel();
  EXPECT_EQ(codeOf(recorder.waitForCompletion()), URLError::Code::cancelled);
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"response", "line", "line", "complete"}));
}

TEST(HTTPTransport, CutsLinesAtEveryTerminatorAlsoAcrossChunks) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {{"a\r", "\nb\n"}, {"a", "b"}},
      {{"a\r", "\r\nb"}, {"a", "", "b"}},
      {{"a\rb\n", "\rc"}, {"a", "b", "", "c"}},
      {{"da", "ta: x", "\r\n\r", "\n"}, {"data: x", ""}},
      {{"\n\n", "last"}, {"", "", "last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    LocalServer server;
    Reply reply;
    reply.contentType("text/event-stream");
    for (const auto& chunk : c.chunks) reply.chunk(chunk).pause(20ms);
    server.on("POST", "/s", reply);
    Recorder recorder;
    const auto transfer = streamLines(post(server, "/s"), {}, recorder.callbacks());
    EXPECT_EQ(codeOf(recorder.waitForCompletion()), std::nullopt);
    EXPECT_EQ(recorder.lines(), c.lines);
  }
}

TEST(HTTPTransport, AStreamCutShortEndsWithConnectionLostAndDropsItsPartialLine) {
  LocalServer server;
  server.on("POST", "/s", Reply().contentType("text/event-stream").chunk("data: 1\n").pause(20ms).chunk("data: 2").closeConnection());
  Recorder recorder;
  const auto transfer = streamLines(post(server, "/s"), {}, recorder.callbacks());
  const auto error = recorder.waitForCompletion();
  EXPECT_EQ(codeOf(error), URLError::Code::networkConnectionLost);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"data: 1"}));
}

TEST(HTTPTransport, InactivityTimesOutButALongBusyStreamDoesNot) {
  LocalServer server;
  server.on("POST", "/stall", Reply().chunk("a\n").stall());
  Reply busy;
  for (int i = 0; i < 8; ++i) busy.chunk("tick\n").pause(100ms);
  server.on("POST", "/busy", busy);
  const TransferSettings settings{.idleTimeout = 400ms, .bypassProxy = false};

  Recorder stalled;
  const auto start = Clock::now();
  const auto stalledTransfer = streamLines(post(server, "/stall"), settings, stalled.callbacks());
  const auto error = stalled.waitForCompletion();
  EXPECT_EQ(codeOf(error), URLError::Code::timedOut);
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_EQ(stalled.lines(), (std::vector<std::string>{"a"}));

  // 800 ms in all, never 400 ms without a byte.
  Recorder busyRecorder;
  const auto busyTransfer = streamLines(post(server, "/busy"), settings, busyRecorder.callbacks());
  EXPECT_EQ(codeOf(busyRecorder.waitForCompletion()), std::nullopt);
  EXPECT_EQ(busyRecorder.lines().size(), 8u);

  // A blocking call times out on the request's own timeout when the client sets none.
  auto request = post(server, "/stall");
  request.timeout = 300ms;
  try {
    sendRequest(request, {});
    ADD_FAILURE() << "no timeout";
  } catch (const URLError& e) {
    EXPECT_EQ(e.code(), URLError::Code::timedOut);
  }
}

TEST(HTTPTransport, AnEndlessTimeoutIsAcceptedWithoutOverflow) {
  LocalServer server;
  server.on("POST", "/x", Reply::json(200, "{}"));
  auto request = post(server, "/x");
  request.timeout = std::chrono::milliseconds::max();
  EXPECT_EQ(sendRequest(request, {}).response.statusCode, 200);
  EXPECT_EQ(sendRequest(post(server, "/x"), {.idleTimeout = std::chrono::milliseconds::max(), .bypassProxy = false})
                .response.statusCode,
            200);
}

TEST(HTTPTransport, CancelDuringSilenceTakesEffectPromptly) {
  LocalServer server;
  server.on("POST", "/stall", Reply().chunk("a\n").stall(20s));
  Recorder recorder;
  const auto transfer = streamLines(post(server, "/stall"), {}, recorder.callbacks());
  ASSERT_TRUE(recorder.waitForLines(1));
  const auto start = Clock::now();
  transfer.cancel();
  EXPECT_EQ(codeOf(recorder.waitForCompletion(1s)), URLError::Code::cancelled);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(HTTPTransport, DestroyingTheHandleStopsEveryCallbackPromptly) {
  LocalServer server;
  server.on("POST", "/stall", Reply().chunk("a\n").stall(20s).chunk("b\n"));
  Recorder recorder;
  auto transfer = std::make_unique<StreamingTransfer>(streamLines(post(server, "/stall"), {}, recorder.callbacks()));
  ASSERT_TRUE(recorder.waitForLines(1));
  const auto start = Clock::now();
  transfer.reset();
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(recorder.completions(), 0);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"a"}));
}

TEST(HTTPTransport, ACallbackMayCancelItsOwnTransfer) {
  LocalServer server;
  server.on("POST", "/s", Reply().chunk("1\n2\n3\n").pause(50ms).chunk("4\n"));
  Recorder recorder;
  auto callbacks = recorder.callbacks();
  StreamingTransfer transfer;
  std::mutex transferMutex;
  callbacks.onLine = [&, record = callbacks.onLine](std::string_view line) {
    record(line);
    std::lock_guard lock(transferMutex);
    transfer.cancel();
  };
  {
    std::lock_guard lock(transferMutex);
    transfer = streamLines(post(server, "/s"), {}, callbacks);
  }
  EXPECT_EQ(codeOf(recorder.waitForCompletion()), URLError::Code::cancelled);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(recorder.completions(), 1);
}

TEST(HTTPTransport, ABlockingCallFromACallbackIsRefusedInsteadOfHanging) {
  LocalServer server;
  server.on("POST", "/s", Reply().chunk("x\n"));
  Recorder recorder;
  auto callbacks = recorder.callbacks();
  bool refused = false;
  callbacks.onLine = [&, record = callbacks.onLine](std::string_view line) {
    try {
      sendRequest(post(server, "/s"), {});
    } catch (const std::logic_error&) {
      refused = true;
    }
    record(line);
  };
  const auto transfer = streamLines(post(server, "/s"), {}, callbacks);
  EXPECT_EQ(codeOf(recorder.waitForCompletion()), std::nullopt);
  EXPECT_TRUE(refused);
}

TEST(HTTPTransport, BypassingTheProxyIsPerCall) {
  LocalServer target;
  LocalServer proxy;
  target.on("POST", "/x", Reply::json(200, "{}"));
  const ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  const ScopedEnv noProxy("no_proxy", std::nullopt);
  const ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);

  // Through the proxy, a request line names the whole target URL.
  sendRequest(post(target, "/x"), {.idleTimeout = std::nullopt, .bypassProxy = false});
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, target.url("/x"));
  EXPECT_EQ(target.requestCount(), 0u);

  sendRequest(post(target, "/x"), {.idleTimeout = std::nullopt, .bypassProxy = true});
  EXPECT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(target.requestCount(), 1u);
}

TEST(HTTPTransport, OneLoopCarriesManyConcurrentStreams) {
  constexpr int streams = 100;
  LocalServer server(streams);
  server.on("POST", "/s", Reply().contentType("text/event-stream").chunk("a\n").pause(100ms).chunk("b\n").pause(100ms).chunk("c"));
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<StreamingTransfer> transfers;
  for (int i = 0; i < streams; ++i) {
    recorders.push_back(std::make_unique<Recorder>());
    transfers.push_back(streamLines(post(server, "/s"), {}, recorders.back()->callbacks()));
  }
  for (auto& recorder : recorders) {
    EXPECT_EQ(codeOf(recorder->waitForCompletion(10s)), std::nullopt);
    EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

// At process exit the loop cancels what still runs, delivers that, and joins its thread.
TEST(HTTPTransportDeathTest, ExitingWithTransfersRunningCancelsThemAndEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* server = new LocalServer();  // left running, as a host's threads may be
        server->on("POST", "/stall", Reply().chunk("a\n").stall(20s));
        Recorder recorder;
        auto callbacks = recorder.callbacks();
        callbacks.onComplete = [](std::optional<URLError> error) {
          std::fprintf(stderr, "completed: %s\n", error ? error->what() : "whole");
        };
        new StreamingTransfer(streamLines(post(*server, "/stall"), {}, callbacks));
        recorder.waitForLines(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "completed: cancelled");
}

}  // namespace
}  // namespace velmora::detail
