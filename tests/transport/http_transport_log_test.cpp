// The debug line that every exchange leaves on the library's log (what `velmora --verbose` shows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "testing/local_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/time_budget.hpp"
#include "transport/http_transport.hpp"

namespace velmora::detail {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::LogCapture;
using testing::Reply;
using ::testing::MatchesRegex;

// Puts a bearer token on every request, so the first test can check that a known credential stays
// out of the log. The body is copied byte for byte, so its length is the "sent N bytes" the tests
// expect.
HTTPRequest post(const std::string& url, const std::string& body) {
  HTTPRequest request{URL(url)};
  request.method = "POST";
  request.headers.set("Authorization", "Bearer sk-never-logged");
  request.body.assign(body.begin(), body.end());
  return request;
}

// The Velmora channel's lines that start with "HTTP ".
std::vector<std::string> exchangeLines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& message : capture.messages("Velmora")) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (message.rfind("HTTP ", 0) == 0) lines.push_back(message);
  }
  return lines;
}

TEST(HTTPTransportLog, EachBlockingExchangeLogsMethodURLStatusDurationAndSizesButNoCredential) {
  LocalServer server;
  server.on("POST", "/v1/x", Reply::json(201, "12345"));
  server.on("POST", "/v1/missing", Reply::json(404, R"({"error":1})"));
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  const std::string ms = R"( in [0-9]+\.[0-9] ms)";
  struct Case {
    std::string url;
    std::string body;
    std::string expected;  // a regular expression
  };
  // The sizes are those of the bodies: "{}" sends 2 bytes, and {"error":1} comes back as 11. In
  // the second case the expected text goes straight from the path to the status, so a logged query
  // or fragment would break the match.
  const Case cases[]{
      {server.url("/v1/x"), "{}",
       "HTTP POST http://" + authority + "/v1/x: status 201" + ms + ", sent 2 bytes, received 5 bytes"},
      // User name, password, query and fragment can hold credentials.
      {"http://user:secret-pw@" + authority + "/v1/x?api-key=secret-q#secret-f", "",
       "HTTP POST http://" + authority + "/v1/x: status 201" + ms + ", sent 0 bytes, received 5 bytes"},
      {server.url("/v1/missing"), "abc",
       "HTTP POST http://" + authority + "/v1/missing: status 404" + ms + ", sent 3 bytes, received 11 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new capture for each case, so the count of one line below covers this exchange alone.
    LogCapture capture;
    sendRequest(post(c.url, c.body), {});
    const auto lines = exchangeLines(capture);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], MatchesRegex(c.expected));
    EXPECT_EQ(lines[0].find("secret"), std::string::npos);
    EXPECT_EQ(lines[0].find("sk-never-logged"), std::string::npos);
  }
}

TEST(HTTPTransportLog, AFailedExchangeLogsTheErrorAndAStreamLogsWhenItEnds) {
  LocalServer stopped;
  // The URL and port are taken while the server still runs; after stop() the same address serves
  // as the unreachable one.
  const std::string unreachable = stopped.url("/v1/x");
  const std::string authority = "127.0.0.1:" + std::to_string(stopped.port());
  stopped.stop();
  {
    LogCapture capture;
    EXPECT_THROW(sendRequest(post(unreachable, "{}"), {}), URLError);
    const auto lines = exchangeLines(capture);
    ASSERT_EQ(lines.size(), 1U);
    // MatchesRegex must match the whole line, hence the trailing .* for the rest of the error
    // text.
    EXPECT_THAT(lines[0], MatchesRegex("HTTP POST http://" + authority +
                                       R"(/v1/x: failed after [0-9]+\.[0-9] ms, sent 2 bytes: cannot connect .*)"));
  }

  LocalServer server;
  // The two chunks hold 2 and 3 bytes, which gives the 5 received bytes expected below: line ends
  // count too.
  server.on("POST", "/s", Reply().contentType("text/event-stream").chunk("a\n").pause(20ms).chunk("bc\n"));
  LogCapture capture;
  // Guards linesAtCompletion and complete, which the completion callback shares with the test's
  // thread. All the callback's state is declared before the transfer, so it is destroyed after it.
  std::mutex mutex;
  std::condition_variable changed;
  bool complete = false;
  std::vector<std::string> linesAtCompletion;
  const auto transfer = streamLines(post(server.url("/s"), "{}"), {},
                                    {nullptr, nullptr, [&](std::optional<URLError>) {
                                       std::lock_guard lock(mutex);
                                       // Copied inside the callback: a line logged only after
                                       // completion would be absent here and fail the test.
                                       linesAtCompletion = exchangeLines(capture);
                                       complete = true;
                                       changed.notify_all();
                                     },
                                     nullptr});
  std::unique_lock lock(mutex);
  // The predicate also covers a completion that came before this wait. Waiting releases the mutex,
  // which the callback needs.
  ASSERT_TRUE(changed.wait_for(lock, testing::budget(5s), [&] { return complete; }));
  // Written before the owner hears of the end.
  ASSERT_EQ(linesAtCompletion.size(), 1U);
  EXPECT_THAT(linesAtCompletion[0],
              MatchesRegex("HTTP POST " + server.url("/s") +
                           R"(: status 200 in [0-9]+\.[0-9] ms, sent 2 bytes, received 5 bytes)"));
}

}  // namespace
}  // namespace velmora::detail
