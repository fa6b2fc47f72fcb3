/*
 * Runs LocalServer against real HTTP requests made with libcurl's easy interface. Each test
 * scripts a route with on(), calls fetch() on a URL the server gives out and compares the returned
 * Fetched with the script; the first two also look at what the server recorded. fetch() points
 * both libcurl callbacks at one Fetched, so body, callback boundaries and header text come from
 * the same exchange. The last test runs fetch() on a second thread because the server has to go
 * away in the middle of a transfer.
 */
#include "testing/local_server.hpp"
#include "testing/time_budget.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// What a plain libcurl client saw of one exchange.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> writes;  // the body as libcurl handed it over, one entry per callback
  std::string headers;              // raw header block
  std::promise<void>* bodyStarted = nullptr;  // set when the first body bytes arrive
};

// libcurl takes any return value other than the byte count as a write error and aborts the
// transfer. The data has no terminating zero, so the length has to be passed along.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* fetched = static_cast<Fetched*>(user);
  fetched->body.append(data, size * count);
  fetched->writes.emplace_back(data, size * count);
  // Only the first callback may fulfil the promise: a second set_value() would throw
  // std::future_error.
  if (fetched->bodyStarted && fetched->writes.size() == 1) fetched->bodyStarted->set_value();
  return size * count;
}

// Lines arrive with their CRLF, which is why the tests can search for "X-Trace: t-1\r\n" and be
// sure the value ends there.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Fetched*>(user)->headers.append(data, size * count);
  return size * count;
}

// Sends a GET, or a POST when `postBody` is given. Blocks until the transfer ends, so the pointers
// need to stay valid only for the call.
Fetched fetch(const std::string& url, const std::string* postBody = nullptr,
              const std::vector<std::string>& headers = {}, std::promise<void>* bodyStarted = nullptr) {
  Fetched fetched;
  fetched.bodyStarted = bodyStarted;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals, which matters when fetch() runs off the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched);
  if (postBody) {
    // libcurl keeps this pointer without copying the bytes. The explicit size lets a body contain
    // zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  fetched.code = curl_easy_perform(curl);
  // The status is kept even when the transfer fails later: a reply cut in its body gives 200
  // together with CURLE_PARTIAL_FILE.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  // The handle refers to the list during the transfer, so it can be freed only now.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return fetched;
}

TEST(LocalServer, AnswersAsScriptedAndRecordsWhatItReceived) {
  LocalServer server;
  server.on("POST", "/v1/things", Reply(201).header("X-Trace", "t-1").contentType("text/plain").body("made"));
  // "b" stands before "a" on purpose of the byte comparison below: parsing and dumping again would
  // sort the keys and show up as a difference.
  const std::string body = R"({"b":1,"a":"x"})";
  const auto fetched = fetch(server.url("/v1/things?q=1"), &body, {"Authorization: Bearer k"});

  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.status, 201);
  EXPECT_EQ(fetched.body, "made");
  EXPECT_NE(fetched.headers.find("X-Trace: t-1\r\n"), std::string::npos);
  EXPECT_NE(fetched.headers.find("Content-Type: text/plain\r\n"), std::string::npos);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/things");
  EXPECT_EQ(requests[0].target, "/v1/things?q=1");
  // Sent as "Authorization" and looked up in lower case, so the lookup has to ignore case.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer k");
  EXPECT_EQ(requests[0].headerCount("Authorization"), 1u);
  // The client sent no such header, so the record must not contain one.
  EXPECT_EQ(requests[0].header("REMOTE_ADDR"), std::nullopt);
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].json()["a"], "x");
}

TEST(LocalServer, AnswersUnscriptedPathsWith404AndResponderSeesTheRequest) {
  LocalServer server;
  server.on("POST", "/echo", [](const RecordedRequest& request) { return Reply::json(200, request.body); });
  const std::string body = "ping";
  EXPECT_EQ(fetch(server.url("/echo"), &body).body, "ping");
  EXPECT_EQ(fetch(server.url("/elsewhere")).status, 404);
  EXPECT_EQ(fetch(server.url("/echo")).status, 404);  // GET has no route
  // Unanswered requests count as well: one echo and two 404s.
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST(LocalServer, DripsChunksWithPausesBetweenThem) {
  LocalServer server;
  server.on("GET", "/drip", Reply().contentType("text/event-stream").chunk("a\n").pause(100ms).chunk("b\n").pause(100ms).chunk("c"));
  const auto fetched = fetch(server.url("/drip"));
  EXPECT_EQ(fetched.code, CURLE_OK);
  EXPECT_EQ(fetched.body, "a\nb\nc");
  // The body check alone would also pass for a reply sent in one piece; the separate entries show
  // that each chunk arrived by itself.
  EXPECT_EQ(fetched.writes, (std::vector<std::string>{"a\n", "b\n", "c"}));
  EXPECT_NE(fetched.headers.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
}

TEST(LocalServer, DropsTheConnectionMidBody) {
  struct Case {
    const char* name;
    Reply reply;
  };
  // The first reply ends without the final zero-length chunk, the second promises 100 bytes and
  // sends 4. Either way the client can tell that the body is incomplete.
  const std::vector<Case> cases{
      {"chunked", Reply().chunk("part").closeConnection().chunk("never")},
      {"declared length", Reply().declaredLength(100).chunk("part")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server;
    server.on("GET", "/cut", c.reply);
    const auto fetched = fetch(server.url("/cut"));
    EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "part");
  }
}

TEST(LocalServer, StoppingEndsAStallPromptly) {
  auto server = std::make_unique<LocalServer>();
  server->on("GET", "/stall", Reply().chunk("first").stall(30s).chunk("never"));
  std::promise<void> bodyStarted;
  auto started = bodyStarted.get_future();
  // The URL is copied because the server is destroyed while the client still runs. The promise is
  // taken by reference and outlives the task, since `client` is declared later and its destructor
  // waits.
  auto client = std::async(std::launch::async, [url = server->url("/stall"), &bodyStarted] {
    return fetch(url, nullptr, {}, &bodyStarted);
  });
  // Once the first bytes are in, the reply has begun, so the reset below interrupts a running
  // exchange and not a connection attempt.
  ASSERT_EQ(started.wait_for(budget(5s)), std::future_status::ready);

  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, budget(2s));  // against a 30 s stall
  ASSERT_EQ(client.wait_for(budget(5s)), std::future_status::ready);
  const auto fetched = client.get();
  EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(fetched.body, "first");
}

}  // namespace
}  // namespace velmora::testing
