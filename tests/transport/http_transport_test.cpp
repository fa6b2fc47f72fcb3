#include "transport/http_transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/local_server.hpp"
#include "testing/raw_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_certificates.hpp"
#include "testing/time_budget.hpp"
#include "velmora/support/http_connections.hpp"
#include "velmora/support/http_limits.hpp"

namespace velmora::detail {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::RawServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TestCertificates;
using Clock = std::chrono::steady_clock;

HTTPRequest post(const std::string& url, const std::string& body = "{}") {
  HTTPRequest request{URL(url)};
  request.method = "POST";
  request.headers.set("Content-Type", "application/json");
  request.body.assign(body.begin(), body.end());
  return request;
}

HTTPRequest post(const LocalServer& server, const std::string& path, const std::string& body = "{}") {
  return post(server.url(path), body);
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
        [this](std::string_view body) {
          std::lock_guard lock(mutex_);
          refusedBody_ = body;
          events_.push_back("refused body");
        },
    };
  }

  bool waitForLines(std::size_t count, std::chrono::milliseconds timeout = testing::budget(5s)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  }
  // The completion's error (no value: finished whole); fails the test when none arrives in time.
  std::optional<URLError> waitForCompletion(std::chrono::milliseconds timeout = testing::budget(5s)) {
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
  std::optional<std::string> refusedBody() {
    std::lock_guard lock(mutex_);
    return refusedBody_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<HTTPResponse> response_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  std::optional<URLError> completion_;
  int completions_ = 0;
  std::optional<std::string> refusedBody_;
};

// Reduces a completion to something EXPECT_EQ can compare: the code of the error, or no value when
// the stream finished whole.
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
  // Asked for in lower case though sent as "X-Request-Id": header names are compared without
  // regard to case.
  EXPECT_EQ(reply.response.headers.value("x-request-id"), "r-1");
  EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), "made it");

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, R"({"a":1})");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  // libcurl adds a form Content-Type of its own to a POST that has none; the count shows that the
  // request's header is not doubled.
  EXPECT_EQ(received[0].headerCount("Content-Type"), 1u);
}

TEST(HTTPTransport, EveryCallHasItsOwnConnection) {
  LocalServer server;
  server.on("POST", "/x", Reply::json(200, "{}"));
  for (int i = 0; i < 3; ++i) sendRequest(post(server, "/x"), {});
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  // The client's port tells connections apart. The calls run one after another, so a connection
  // left open by one call could have served the next, and the ports would be equal.
  EXPECT_NE(received[0].remotePort, received[1].remotePort);
  EXPECT_NE(received[1].remotePort, received[2].remotePort);
}

TEST(HTTPTransport, SendsTheHeadersAWellBehavedClientSends) {
  LocalServer server;
  // Answers with the size of the body it got, so that the reply itself shows whether the whole
  // body arrived.
  server.on("POST", "/x", [](const testing::RecordedRequest& request) {
    return Reply::json(200, std::to_string(request.body.size()));
  });
  struct Case {
    std::string name;
    std::size_t bodySize;
    std::vector<std::pair<std::string, std::string>> ownHeaders;
    std::string userAgent;
    std::string acceptEncoding;
  };
  const std::string library = "velmora/" VELMORA_VERSION_TEXT;
  // The second case sends 2 << 20 = 2097152 bytes. From the last case, the request's own headers
  // must replace the transport's defaults, not join them.
  const std::vector<Case> cases{
      {"a small body", 2, {}, library, "gzip"},
      {"a body over 1 MiB (libcurl would ask for 100 Continue)", std::size_t{2} << 20, {}, library, "gzip"},
      {"the request's own User-Agent and Accept-Encoding", 2,
       {{"User-Agent", "host/1"}, {"Accept-Encoding", "identity"}},
       "host/1", "identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = post(server, "/x", std::string(c.bodySize, 'x'));
    for (const auto& [name, value] : c.ownHeaders) request.headers.set(name, value);
    const auto reply = sendRequest(request, {});
    EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), std::to_string(c.bodySize));
    const auto received = server.requests().back();
    EXPECT_EQ(received.header("User-Agent"), c.userAgent);
    EXPECT_EQ(received.headerCount("User-Agent"), 1u);
    // Only a part is compared, since libcurl may offer further encodings beside gzip, depending on
    // how it was built.
    EXPECT_THAT(received.header("Accept-Encoding").value_or(""), ::testing::HasSubstr(c.acceptEncoding));
    EXPECT_EQ(received.headerCount("Accept-Encoding"), 1u);
    EXPECT_EQ(received.header("Expect"), std::nullopt);
  }
}

// A whole reply may come compressed; a stream is asked for as it is, so that no event waits in a
// compressing server for the next ones.
TEST(HTTPTransport, AWholeReplyMayComeCompressedAStreamDoesNot) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "{\"n\":" + std::to_string(i) + "},";
  LocalServer server;  // compresses a JSON reply, also a chunked one, for a client that accepts it
  server.on("POST", "/x", Reply::json(200, text));
  // Holds the body open after the first line. The wait below gives up after 5 s, well within the
  // 20 s stall, so a line held back until the end of the body fails the test.
  server.on("POST", "/s", Reply().chunk("a\n").stall(20s));
  const auto reply = sendRequest(post(server, "/x"), {});
  // Checked before the text: without it, a reply sent plain would pass the comparison below and
  // show nothing about decompression. The header stays visible although the body is handed over
  // decoded.
  EXPECT_TRUE(reply.response.headers.value("Content-Encoding")) << "the reply went out uncompressed";
  EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), text);

  Recorder recorder;
  const auto transfer = streamLines(post(server, "/s"), {}, recorder.callbacks());
  EXPECT_TRUE(recorder.waitForLines(1)) << "the first line was held back";
  EXPECT_EQ(server.requests().back().header("Accept-Encoding"), std::nullopt);
}

TEST(HTTPTransport, AnInterimReplyIsNotTakenForTheReply) {
  LocalServer server;
  server.on("POST", "/big", [](const testing::RecordedRequest& request) {
    return Reply::json(200, std::to_string(request.body.size()) + (request.header("Expect") ? " expected" : ""));
  });
  // A request that asks for "100 Continue" itself gets it first.
  auto request = post(server, "/big", std::string(2 << 20, 'x'));
  // The server adds " expected" to its answer when it sees this header, so the text compared below
  // shows that the header was really sent. A status of 100 or an empty body would mean that the
  // interim reply had been taken for the final one.
  request.headers.set("Expect", "100-continue");
  const auto reply = sendRequest(request, {});
  EXPECT_EQ(reply.response.statusCode, 200);
  EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), std::to_string(2 << 20) + " expected");
}

TEST(HTTPTransport, CallsMayKeepTheirConnectionsWhenTheHostAsks) {
  LocalServer server;
  server.on("POST", "/x", Reply::json(200, "{}"));
  // The setting holds for the whole process. The destructor turns it off even when a call throws;
  // otherwise later tests that count on separate connections would share one.
  struct KeepingConnections {
    KeepingConnections() { setKeepsConnectionsBetweenCalls(true); }
    ~KeepingConnections() { setKeepsConnectionsBetweenCalls(false); }
  };
  {
    const KeepingConnections keeping;
    for (int i = 0; i < 3; ++i) sendRequest(post(server, "/x"), {});
  }
  // Made after the scope has ended. A connection kept from the three calls must not be used here,
  // so this one has to come from another port.
  sendRequest(post(server, "/x"), {});
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[1].remotePort, received[0].remotePort);
  EXPECT_EQ(received[2].remotePort, received[0].remotePort);
  EXPECT_NE(received[3].remotePort, received[0].remotePort);  // off again: a connection of its own
}

// HTTPS against a server whose certificate only a test authority vouches for: trusted exactly when
// the host names that authority, by file or by folder, and never for another name than its own.
TEST(HTTPTransport, HTTPSVerifiesTheServerAgainstTheSystemOrTheHostsAuthorities) {
  const TestCertificates certificates;
  LocalServer server(LocalServer::TLSFiles{certificates.certificateFile(), certificates.keyFile()});
  server.on("POST", "/x", Reply::json(200, R"({"secure":true})"));
  const TestCertificates stranger;  // another authority, which did not sign the server's certificate
  // The same server under another name. The case that uses it trusts the right authority, so only
  // the name is left to fail.
  const std::string localhostURL = "https://localhost:" + std::to_string(server.port()) + "/x";
  struct Case {
    std::string name;
    std::optional<std::string> certFile;
    std::optional<std::string> certDirectory;
    std::string url;
    std::optional<URLError::Code> error;
  };
  const std::vector<Case> cases{
      {"the system's authorities only", std::nullopt, std::nullopt, server.url("/x"),
       URLError::Code::serverCertificateUntrusted},
      {"SSL_CERT_FILE names the authority", certificates.caFile(), std::nullopt, server.url("/x"), std::nullopt},
      {"SSL_CERT_DIR holds the authority", std::nullopt, certificates.caDirectory(), server.url("/x"), std::nullopt},
      {"SSL_CERT_FILE names another authority", stranger.caFile(), std::nullopt, server.url("/x"),
       URLError::Code::serverCertificateUntrusted},
      {"a name the certificate does not carry", certificates.caFile(), std::nullopt, localhostURL,
       URLError::Code::serverCertificateUntrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call and anew for each case. The cases expect different outcomes within one
    // process, so the transport may not settle on the authorities of its first call.
    const ScopedEnv certFile("SSL_CERT_FILE", c.certFile);
    const ScopedEnv certDirectory("SSL_CERT_DIR", c.certDirectory);
    try {
      const auto reply = sendRequest(post(c.url), {});
      // Reached only when the call succeeds: a case that expects an error then fails here and
      // prints the status. The handler below does the reverse, as a case without an expected error
      // fails when its code is compared.
      EXPECT_EQ(c.error, std::nullopt) << "answered " << reply.response.statusCode;
      EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), R"({"secure":true})");
    } catch (const URLError& error) {
      EXPECT_EQ(c.error, error.code()) << error.what();
    }
  }
}

// A new connection resumes the TLS session of an earlier call to the same server under the same
// authorities (unless the host turns that off), and a resumed session is never a way around
// verification: not under other authorities, not for a name the certificate does not carry.
TEST(HTTPTransport, NewConnectionsResumeTLSSessionsOnlyWhereAFullHandshakeWouldBeTrusted) {
  const TestCertificates certificates;
  LocalServer server(LocalServer::TLSFiles{certificates.certificateFile(), certificates.keyFile()});
  server.on("POST", "/x", Reply::json(200, "{}"));
  const TestCertificates stranger;
  const std::string localhostURL = "https://localhost:" + std::to_string(server.port()) + "/x";
  const auto call = [&](const std::string& url) -> std::optional<URLError::Code> {
    try {
      sendRequest(post(url), {});
      return std::nullopt;
    } catch (const URLError& error) {
      return error.code();
    }
  };
  {
    const ScopedEnv certFile("SSL_CERT_FILE", certificates.caFile());
    ASSERT_EQ(call(server.url("/x")), std::nullopt);
    ASSERT_EQ(call(server.url("/x")), std::nullopt);
    ASSERT_EQ(call(server.url("/x")), std::nullopt);
    EXPECT_EQ(server.resumedTLSSessions(), 2u);
    EXPECT_EQ(call(localhostURL), URLError::Code::serverCertificateUntrusted);
  }
  {
    const ScopedEnv certFile("SSL_CERT_FILE", stranger.caFile());
    EXPECT_EQ(call(server.url("/x")), URLError::Code::serverCertificateUntrusted);
  }
  {
    const ScopedEnv certFile("SSL_CERT_FILE", certificates.caFile());
    ASSERT_EQ(call(server.url("/x")), std::nullopt);
    setResumesTLSSessions(false);
    const auto resumed = server.resumedTLSSessions();
    const auto off = call(server.url("/x"));
    setResumesTLSSessions(true);
    EXPECT_EQ(off, std::nullopt);
    EXPECT_EQ(server.resumedTLSSessions(), resumed);
  }
  EXPECT_EQ(server.requestCount(), 5u);
}

// The key-exchange groups a host names are the ones offered (the server takes the client's first,
// which it also supports), verification under them is as strict as under the system's, and naming
// none again restores the system's order.
TEST(HTTPTransport, HTTPSOffersTheHostsKeyExchangeGroupsAndVerifiesAsStrictly) {
  const TestCertificates certificates;
  LocalServer server(LocalServer::TLSFiles{certificates.certificateFile(), certificates.keyFile()});
  server.on("POST", "/x", Reply::json(200, "{}"));
  const TestCertificates stranger;
  const std::string localhostURL = "https://localhost:" + std::to_string(server.port()) + "/x";
  struct NamedGroups {
    explicit NamedGroups(std::string groups) { setTLSKeyExchangeGroups(std::move(groups)); }
    ~NamedGroups() { setTLSKeyExchangeGroups(""); }
  };
  const auto lastGroup = [&] { return server.requests().back().tlsGroup; };
  std::string systemGroup;
  {
    const ScopedEnv certFile("SSL_CERT_FILE", certificates.caFile());
    sendRequest(post(server.url("/x")), {});
    systemGroup = lastGroup();
  }
  ASSERT_FALSE(systemGroup.empty());

  struct Case {
    std::string name;
    std::string groups;
    std::string caFile;
    std::string url;
    std::variant<std::string, URLError::Code> outcome;  // the group the server saw, or the error
  };
  const std::vector<Case> cases{
      {"X25519 first", "X25519:P-256", certificates.caFile(), server.url("/x"), std::string("X25519")},
      {"P-256 only", "P-256", certificates.caFile(), server.url("/x"), std::string("prime256v1")},
      {"none named: the system's order again", "", certificates.caFile(), server.url("/x"), systemGroup},
      {"X25519 under another authority", "X25519", stranger.caFile(), server.url("/x"),
       URLError::Code::serverCertificateUntrusted},
      {"P-256 for a name the certificate does not carry", "P-256", certificates.caFile(), localhostURL,
       URLError::Code::serverCertificateUntrusted},
      {"a group the TLS library does not know", "no-such-group", certificates.caFile(), server.url("/x"),
       URLError::Code::secureConnectionFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv certFile("SSL_CERT_FILE", c.caFile);
    const NamedGroups named(c.groups);
    EXPECT_EQ(tlsKeyExchangeGroups(), c.groups);
    const auto requestsBefore = server.requestCount();
    try {
      sendRequest(post(c.url), {});
      ASSERT_EQ(server.requestCount(), requestsBefore + 1);
      EXPECT_EQ(c.outcome, decltype(c.outcome)(lastGroup()));
    } catch (const URLError& error) {
      EXPECT_EQ(c.outcome, decltype(c.outcome)(error.code())) << error.what();
      EXPECT_EQ(server.requestCount(), requestsBefore);
    }
  }
}

TEST(HTTPTransport, DoesNotFollowRedirects) {
  LocalServer server;
  // 307 asks for the same request again at the Location. That points to this same server, so
  // following it would raise the request count to 2.
  server.on("POST", "/moved", Reply(307).header("Location", server.url("/elsewhere")).body(""));
  const auto reply = sendRequest(post(server, "/moved"), {});
  EXPECT_EQ(reply.response.statusCode, 307);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HTTPTransport, TransportFailuresBecomeURLErrorsWithCurlsDetail) {
  LocalServer server;
  // Two ways for a body to end too early: a chunked one closed before its last chunk, and one that
  // announces 100 bytes but sends the 2 of "{}".
  server.on("POST", "/cut", Reply().chunk("{\"partial\":").closeConnection());
  server.on("POST", "/short", Reply().declaredLength(100).chunk("{}"));
  int closedPort = 0;
  {
    LocalServer gone;
    // Remembers a port that was free a moment ago; the server is gone at the end of the block, so
    // a connection to it is refused.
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

TEST(HTTPTransport, AReplyThatIsNotHTTPOrBreaksItsFramingIsABadServerResponse) {
  struct Case {
    std::string name;
    std::string reply;
  };
  // The TLS bytes are given with their length, 11, because a string made from the literal alone
  // would end at its first zero byte. In the last two cases "zz" is no hexadecimal size, and the
  // announced size 2 is followed by "cdef" where the chunk's line end belongs.
  const std::vector<Case> cases{
      {"another protocol's greeting", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"a TLS record on a plain connection", std::string("\x16\x03\x01\x00\x2a\x02\x00\x00\x26\x03\x03", 11)},
      {"an HTTP version that does not exist", "HTTP/4.0 200 OK\r\nContent-Length: 2\r\n\r\n{}"},
      {"a status line without a status", "HTTP/1.1 OK\r\n\r\n"},
      {"a chunked body with a broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc"},
      {"a chunk longer than announced",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcdef\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plays its script whatever the request says, so each case gets a server of its own.
    RawServer server(RawServer::Script().send(c.reply));
    try {
      sendRequest(post(server.url("/x")), {});
      ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::badServerResponse) << error.what();
    }
  }
  // A scheme the transport does not speak is still the URL's fault.
  try {
    sendRequest(post("ftp://127.0.0.1:1/x"), {});
    ADD_FAILURE() << "no error";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::unsupportedURL) << error.what();
  }
}

// Sets the process's HTTP limits for one test.
class ScopedLimits {
 public:
  explicit ScopedLimits(HTTPLimits limits) { setHTTPLimits(limits); }
  // Goes back to the defaults, not to the limits found before, so two of these must not be nested.
  ~ScopedLimits() { setHTTPLimits(HTTPLimits{}); }
  // A copy would reset the limits when destroyed, while the original is still in use.
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;
};

// What a server sends past a limit ends the call with dataLengthExceedsMaximum, said as such; up to
// the limit everything arrives.
TEST(HTTPTransport, AReplyPastALimitIsRefusedAsSuch) {
  const ScopedLimits limits(HTTPLimits{.maximumBodyBytes = 1000, .maximumLineBytes = 100});
  LocalServer server;
  server.on("POST", "/exactly", Reply().contentType("text/plain").body(std::string(1000, 'x')));
  // Refused from its header: the call does not wait for the body, which never comes.
  server.on("POST", "/announced", Reply().declaredLength(1001).stall(20s));
  server.on("POST", "/chunked", Reply().chunk(std::string(600, 'x')).pause(20ms).chunk(std::string(600, 'x')));
  const std::string many = [] {
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    return lines;
  }();
  RawServer longHeaderLine(RawServer::Script().send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(200000, 'a') + "\r\n"));
  RawServer longHeader(RawServer::Script().send("HTTP/1.1 200 OK\r\n" + many + "Content-Length: 2\r\n\r\n{}"));
  struct Case {
    std::string name;
    std::string url;
    std::optional<URLError::Code> error;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"a body of exactly the maximum", server.url("/exactly"), std::nullopt, ""},
      {"an announced length past the maximum", server.url("/announced"), URLError::Code::dataLengthExceedsMaximum,
       "announces 1001 bytes"},
      {"a chunked body growing past the maximum", server.url("/chunked"), URLError::Code::dataLengthExceedsMaximum,
       "longer than the maximum of 1000 bytes"},
      {"a header line past libcurl's limit", longHeaderLine.url("/x"), URLError::Code::dataLengthExceedsMaximum,
       "header line"},
      {"a header past libcurl's limit", longHeader.url("/x"), URLError::Code::dataLengthExceedsMaximum, "header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    try {
      const auto reply = sendRequest(post(c.url), {});
      EXPECT_EQ(c.error, std::nullopt);
      EXPECT_EQ(reply.body.size(), 1000u);
    } catch (const URLError& error) {
      EXPECT_EQ(c.error, error.code()) << error.what();
      EXPECT_THAT(error.detail(), ::testing::HasSubstr(c.detail));
    }
    EXPECT_LT(Clock::now() - start, testing::budget(10s));
  }
}

TEST(HTTPTransport, AStreamedLinePastTheMaximumEndsTheStream) {
  const ScopedLimits limits(HTTPLimits{.maximumBodyBytes = 1000, .maximumLineBytes = 100});
  LocalServer server;
  // Well past the body limit in all, which a stream does not have; then a line that never ends.
  Reply reply;
  reply.contentType("text/event-stream");
  for (int i = 0; i < 30; ++i) reply.chunk(std::string(100, 'a').append("\n"));
  reply.pause(20ms).chunk(std::string(60, 'b')).pause(20ms).chunk(std::string(60, 'b')).stall(20s);
  server.on("POST", "/s", reply);
  Recorder recorder;
  const auto transfer = streamLines(post(server, "/s"), {}, recorder.callbacks());
  const auto error = recorder.waitForCompletion();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), URLError::Code::dataLengthExceedsMaximum);
  EXPECT_THAT(error->detail(), ::testing::HasSubstr("maximum of 100 bytes"));
  EXPECT_EQ(recorder.lines(), std::vector<std::string>(30, std::string(100, 'a')));
}

TEST(HTTPTransport, DeliversStatusHeadersAndLinesAsTheyArrive) {
  LocalServer server;
  server.on("POST", "/v1/responses",
            Reply(200).contentType("text/event-stream").header("X-Stream", "yes").chunk("data: one\n\n").stall());
  Recorder recorder;
  const auto transfer = streamLines(post(server, "/v1/responses"), {}, recorder.callbacks());

  // The first event arrives while the server still holds the body open.
  ASSERT_TRUE(recorder.waitForLines(2));
  // "data: one\n\n" is two lines; the empty one, which ends a server-sent event, must be delivered
  // too.
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"data: one", ""}));
  const auto response = recorder.response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->headers.value("X-Stream"), "yes");
  EXPECT_EQ(recorder.completions(), 0);
  transfer.cancel();
  EXPECT_EQ(codeOf(recorder.waitForCompletion()), URLError::Code::cancelled);
  // One response, then the lines, then one completion. A cancelled stream is still told of its
  // end, with the code "cancelled".
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"response", "line", "line", "complete"}));
}

// A refused reply's body is the evidence of why: it comes whole, not as lines, and only its first
// 64 KiB are read, so a server that sends on (or never ends) cannot hold the transfer.
TEST(HTTPTransport, ARefusedStreamedReplysBodyComesWholeUpToItsCapInsteadOfAsLines) {
  const std::string big(maximumRefusedBodyBytes + 1, 'x');
  struct Case {
    const char* name;
    Reply reply;
    std::string body;
    std::optional<URLError::Code> completion;
  };
  const std::vector<Case> cases{
      {"in pieces", Reply(429).contentType("application/json").chunk("{\"error\":\n").pause(20ms).chunk("{}}\r\n"),
       "{\"error\":\n{}}\r\n", std::nullopt},
      {"empty", Reply(401).body(""), "", std::nullopt},
      {"exactly the cap", Reply(500).body(std::string(maximumRefusedBodyBytes, 'y')),
       std::string(maximumRefusedBodyBytes, 'y'), std::nullopt},
      {"past the cap, then silence", Reply(503).chunk(big).stall(20s), big.substr(0, maximumRefusedBodyBytes),
       URLError::Code::dataLengthExceedsMaximum},
      {"cut short", Reply(502).chunk("{\"err").closeConnection(), "{\"err", URLError::Code::networkConnectionLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server;
    server.on("POST", "/s", c.reply);
    Recorder recorder;
    const auto transfer = streamLines(post(server, "/s"), {}, recorder.callbacks());
    EXPECT_EQ(codeOf(recorder.waitForCompletion()), c.completion);
    EXPECT_EQ(recorder.refusedBody(), c.body);
    EXPECT_TRUE(recorder.lines().empty());
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"response", "refused body", "complete"}));
  }
}

TEST(HTTPTransport, CutsLinesAtEveryTerminatorAlsoAcrossChunks) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // "\r", "\n" and "\r\n" each end one line. In the first case "\r" ends "a" at once and the "\n"
  // that opens the next chunk belongs to it, so no empty line appears. In the second, "\r" is
  // followed by "\r\n": two line ends, hence "a", "" and then "b". A last line without an end,
  // such as "last", is delivered when the body finishes whole.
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
    // The pause lets each chunk arrive by itself; sent together, they could be read in one piece
    // and no line end would be split.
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
  // "data: 2" had no line end when the connection broke, so it may be incomplete. Only a body that
  // finishes whole delivers its unfinished last line.
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"data: 1"}));
}

TEST(HTTPTransport, InactivityTimesOutButALongBusyStreamDoesNot) {
  LocalServer server;
  server.on("POST", "/stall", Reply().chunk("a\n").stall());
  Reply busy;
  // Eight ticks 100 ms apart take 800 ms, twice the idle timeout set below, though no gap comes
  // near it.
  for (int i = 0; i < 8; ++i) busy.chunk("tick\n").pause(100ms);
  server.on("POST", "/busy", busy);
  const TransferSettings settings{.idleTimeout = 400ms, .bypassProxy = false};

  Recorder stalled;
  const auto start = Clock::now();
  const auto stalledTransfer = streamLines(post(server, "/stall"), settings, stalled.callbacks());
  const auto error = stalled.waitForCompletion();
  EXPECT_EQ(codeOf(error), URLError::Code::timedOut);
  // The server sends "a" and then nothing. The clock started before the request, so a stream that
  // gave up sooner than 400 ms after its last byte could be caught here.
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_EQ(stalled.lines(), (std::vector<std::string>{"a"}));

  // 800 ms in all, never 400 ms without a byte.
  Recorder busyRecorder;
  const auto busyTransfer = streamLines(post(server, "/busy"), settings, busyRecorder.callbacks());
  EXPECT_EQ(codeOf(busyRecorder.waitForCompletion()), std::nullopt);
  EXPECT_EQ(busyRecorder.lines().size(), 8u);

  // A blocking call times out on the request's own timeout when the client sets none.
  auto request = post(server, "/stall");
  // The settings passed below are empty, so this value decides. The reply has a status and a first
  // line before it falls silent: bytes already received do not save a blocking call.
  request.timeout = 300ms;
  try {
    sendRequest(request, {});
    ADD_FAILURE() << "no timeout";
  } catch (const URLError& e) {
    EXPECT_EQ(e.code(), URLError::Code::timedOut);
  }
}

TEST(HTTPTransport, EveryByteCountsAsActivityNotOnlyACompletedLine) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  struct Case {
    std::string name;
    RawServer::Script script;
  };
  // Each takes about 1.2 s, three times the timeout, with never more than 50 ms between two bytes.
  const std::vector<Case> cases{
      {"a long header line arriving slowly",
       RawServer::Script()
           .send(head)
           .drip("X-Slow: " + std::string(16, 'x') + "\r\n", 50ms)
           .send("Content-Length: 2\r\n\r\nok")},
      {"a status line arriving slowly",
       RawServer::Script().drip("HTTP/1.1 200 OK\r\n", 70ms).send("Content-Length: 2\r\n\r\nok")},
      {"a body arriving slowly",
       RawServer::Script().send(head + "Content-Length: 24\r\n\r\n").drip("ok" + std::string(22, '.'), 50ms)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.script);
    HTTPRequest request(URL(server.url("/slow")));
    // Counts from the latest byte, not from the start. The slow header line has 8 + 16 + 2 = 26
    // bytes, 50 ms apart, about 1.3 s; the status line has 17 bytes, 70 ms apart, about 1.2 s.
    // With activity counted per finished line, both would time out.
    request.timeout = 400ms;
    try {
      const auto reply = sendRequest(request, {});
      EXPECT_EQ(reply.response.statusCode, 200);
      // Compares two bytes only, because the slow body goes on with 22 dots after "ok" while the
      // others end there.
      EXPECT_EQ(std::string(reply.body.begin(), reply.body.begin() + 2), "ok");
    } catch (const URLError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST(HTTPTransport, ASilentServerTimesOutAfterTheTimeoutNotTwiceIt) {
  // The server reads the whole request, then sends nothing. The fault the upper bound catches made the
  // timeout run twice its length; it leaves a loaded (or sanitized) machine a quarter of the timeout
  // for the exchange itself. The process's one-time setup (the transfer loop, the trust store) is paid
  // by a first call before anything is timed.
  constexpr std::chrono::milliseconds timeout = 2s;
  {
    LocalServer warmUp;
    warmUp.on("POST", "/x", Reply::json(200, "{}"));
    ASSERT_EQ(sendRequest(post(warmUp, "/x"), {}).response.statusCode, 200);
  }
  // Silent for 20 s, far beyond the upper bound, so nothing but the timeout can end a call.
  RawServer server(RawServer::Script().pause(20s));
  // No body, a small one, and 4 MiB, which takes many writes. The wait for the reply must last one
  // timeout however long the sending was.
  for (const std::size_t bodySize : {std::size_t{0}, std::size_t{100}, std::size_t{4} << 20}) {
    SCOPED_TRACE(bodySize);
    auto request = post(server.url("/silent"), std::string(bodySize, 'x'));
    request.timeout = timeout;
    const auto start = Clock::now();
    try {
      sendRequest(request, {});
      ADD_FAILURE() << "no timeout";
    } catch (const URLError& error) {
      EXPECT_EQ(error.code(), URLError::Code::timedOut);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, timeout);
    // 2 s * 7 / 4 = 3.5 s, so a timeout that runs twice, 4 s, is caught.
    EXPECT_LT(elapsed, timeout * 7 / 4);
  }
}

TEST(HTTPTransport, AnEndlessTimeoutIsAcceptedWithoutOverflow) {
  LocalServer server;
  server.on("POST", "/x", Reply::json(200, "{}"));
  auto request = post(server, "/x");
  // Converted to a finer unit or added to the present time, this value overflows; a deadline that
  // wrapped round into the past would end the call at once.
  request.timeout = std::chrono::milliseconds::max();
  EXPECT_EQ(sendRequest(request, {}).response.statusCode, 200);
  // The same value by the other way in, as the client's idle timeout instead of the request's own.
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
  EXPECT_EQ(codeOf(recorder.waitForCompletion(testing::budget(1s))), URLError::Code::cancelled);
  EXPECT_LT(Clock::now() - start, testing::budget(1s));  // against a 20 s silence
}

TEST(HTTPTransport, DestroyingTheHandleStopsEveryCallbackPromptly) {
  LocalServer server;
  server.on("POST", "/stall", Reply().chunk("a\n").stall(20s).chunk("b\n"));
  Recorder recorder;
  auto transfer = std::make_unique<StreamingTransfer>(streamLines(post(server, "/stall"), {}, recorder.callbacks()));
  ASSERT_TRUE(recorder.waitForLines(1));
  const auto start = Clock::now();
  transfer.reset();
  EXPECT_LT(Clock::now() - start, testing::budget(1s));  // against a 20 s silence
  EXPECT_EQ(recorder.completions(), 0);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"a"}));
}

TEST(HTTPTransport, ACallbackMayCancelItsOwnTransfer) {
  LocalServer server;
  // Three lines in one chunk: "2" and "3" may already have been received when the callback for "1"
  // cancels, and must still not be delivered.
  server.on("POST", "/s", Reply().chunk("1\n2\n3\n").pause(50ms).chunk("4\n"));
  Recorder recorder;
  auto callbacks = recorder.callbacks();
  StreamingTransfer transfer;
  std::mutex transferMutex;
  // Keeps a copy of the recording callback, taken before the assignment replaces it. Calling
  // callbacks.onLine from inside would not reach the Recorder.
  callbacks.onLine = [&, record = callbacks.onLine](std::string_view line) {
    record(line);
    std::lock_guard lock(transferMutex);
    transfer.cancel();
  };
  {
    // Held until the handle is stored. The first line may arrive before streamLines has returned;
    // its callback then waits here instead of cancelling the still empty handle.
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
  // Callbacks run on the loop that also has to carry a blocking call, so the call would wait for a
  // thread that is waiting for it. It throws a std::logic_error instead, which is caught here so
  // that it does not leave the callback.
  callbacks.onLine = [&, record = callbacks.onLine](std::string_view line) {
    try {
      sendRequest(post(server, "/s"), {});
    } catch (const std::logic_error&) {
      refused = true;
    }
    record(line);
  };
  const auto transfer = streamLines(post(server, "/s"), {}, callbacks);
  // The refusal does not harm the stream, which finishes whole. This wait also orders the threads:
  // "refused" is written before the completion is recorded under the Recorder's mutex, so it can
  // be read afterwards without a lock of its own.
  EXPECT_EQ(codeOf(recorder.waitForCompletion()), std::nullopt);
  EXPECT_TRUE(refused);
}

TEST(HTTPTransport, BypassingTheProxyIsPerCall) {
  LocalServer target;
  LocalServer proxy;
  target.on("POST", "/x", Reply::json(200, "{}"));
  const ScopedEnv httpProxy("http_proxy", proxy.baseURL());
  // An exemption in the surrounding environment, in either spelling, could send the request past
  // the proxy, so both are cleared.
  const ScopedEnv noProxy("no_proxy", std::nullopt);
  const ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);

  // Through the proxy, a request line names the whole target URL.
  sendRequest(post(target, "/x"), {.idleTimeout = std::nullopt, .bypassProxy = false});
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, target.url("/x"));
  // The proxy answers by itself and forwards nothing; the reply's status does not matter, only
  // which server was asked.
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
    EXPECT_EQ(codeOf(recorder->waitForCompletion(testing::budget(10s))), std::nullopt);
    EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

// At process exit the loop cancels what still runs, delivers that, and joins its thread.
// An HTTP/2 front over TLS (nghttpx, of Debian's nghttp2-proxy) before `backend`, logging the client
// port and protocol of every request it passes on.
class HTTP2Front {
 public:
  HTTP2Front(const TestCertificates& certificates, int backendPort)
      : log_(std::filesystem::temp_directory_path() / ("velmora-front-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(backendPort) + ".log")) {
    port_ = freePort();
    const std::vector<std::string> arguments{
        program(), "--conf=/dev/null", "--workers=1", "--no-ocsp",
        "--frontend=127.0.0.1," + std::to_string(port_), "--backend=127.0.0.1," + std::to_string(backendPort),
        "--accesslog-file=" + log_.string(), "--accesslog-format=$remote_port $alpn",
        "--errorlog-file=/dev/null", certificates.keyFile(), certificates.certificateFile()};
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Ready once it accepts connections.
    for (int i = 0; i < 100 && !accepts(); ++i) std::this_thread::sleep_for(50ms);
  }
  ~HTTP2Front() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(log_);
  }
  HTTP2Front(const HTTP2Front&) = delete;
  HTTP2Front& operator=(const HTTP2Front&) = delete;

  static std::string program() { return "/usr/sbin/nghttpx"; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The client connections the requests came on, and the protocols they spoke. nghttpx writes a
  // request's line after its client has seen the reply's end, so this waits for all `requests` lines.
  std::pair<std::set<std::string>, std::set<std::string>> connectionsAndProtocols(std::size_t requests) const {
    const auto giveUp = std::chrono::steady_clock::now() + testing::budget(5s);
    for (;;) {
      std::set<std::string> ports;
      std::set<std::string> protocols;
      std::size_t lines = 0;
      std::ifstream log(log_);
      for (std::string port, protocol; log >> port >> protocol; ++lines) {
        ports.insert(port);
        protocols.insert(protocol);
      }
      if (lines >= requests || std::chrono::steady_clock::now() > giveUp) return {ports, protocols};
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  static int freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
  }
  bool accepts() const {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
  }

  std::filesystem::path log_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// With connections kept, calls in flight at once to one HTTPS server that speaks HTTP/2 are streams of
// one connection, or of as few as the server's limit of 100 streams on one needs when they are more
// (libcurl alone opens one for nearly every call past the first 100); with HTTP/2 turned off, each
// has a connection of its own.
TEST(HTTPTransport, ConcurrentHTTPSCallsWithKeptConnectionsAreStreamsOfOneHTTP2Connection) {
  if (::access(HTTP2Front::program().c_str(), X_OK) != 0) GTEST_SKIP() << "nghttpx is not installed (scripts/setup)";
  constexpr std::size_t mostStreams = 250;
  const TestCertificates certificates;
  LocalServer backend(mostStreams);
  // Every reply waits until all the calls of its case are in flight.
  std::atomic<std::size_t> allInFlight{0};
  backend.on("POST", "/s", [&backend, &allInFlight](const testing::RecordedRequest&) {
    backend.waitForRequests(allInFlight);
    return Reply().contentType("text/event-stream").chunk("a\n").pause(100ms).chunk("b");
  });
  const ScopedEnv certFile("SSL_CERT_FILE", certificates.caFile());
  struct Case {
    bool http2;
    std::size_t streams;
    std::size_t connections;
    std::string protocol;
  };
  for (const auto& c : {Case{true, 20, 1, "h2"}, Case{false, 20, 20, "http/1.1"}, Case{true, mostStreams, 3, "h2"}}) {
    SCOPED_TRACE(c.protocol + ", " + std::to_string(c.streams) + " streams");
    const std::size_t streams = c.streams;
    const HTTP2Front front(certificates, backend.port());  // a server of its own: no connection kept from before
    allInFlight = backend.requestCount() + streams;
    setKeepsConnectionsBetweenCalls(true);
    setUsesHTTP2(c.http2);
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<StreamingTransfer> transfers;
    for (std::size_t i = 0; i < streams; ++i) {
      recorders.push_back(std::make_unique<Recorder>());
      transfers.push_back(streamLines(post(front.url("/s")), {}, recorders.back()->callbacks()));
    }
    for (auto& recorder : recorders) {
      EXPECT_EQ(codeOf(recorder->waitForCompletion(testing::budget(10s))), std::nullopt);
      EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"a", "b"}));
    }
    setKeepsConnectionsBetweenCalls(false);
    setUsesHTTP2(true);
    transfers.clear();
    const auto [connections, protocols] = front.connectionsAndProtocols(streams);
    EXPECT_EQ(connections.size(), c.connections);
    EXPECT_EQ(protocols, std::set<std::string>{c.protocol});
  }
}

// A TCP listener on 127.0.0.1 that accepts every connection and reads nothing: a TLS handshake with it
// never completes. It holds each connection until release(), and closes it then (or at once, once
// released), so that the handshake fails.
class StallingListener {
 public:
  StallingListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;  // shut down
        std::lock_guard lock(mutex_);
        ++accepted_;
        closers_.emplace_back([this, connection] {
          std::unique_lock wait(mutex_);
          changed_.wait(wait, [this] { return released_; });
          ::close(connection);
        });
      }
    });
  }
  ~StallingListener() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto& closer : closers_) closer.join();
  }
  StallingListener(const StallingListener&) = delete;
  StallingListener& operator=(const StallingListener&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::size_t accepted_ = 0;
  std::vector<std::thread> closers_;
};

// Calls waiting for the first connection to a server still end when cancelled or past their deadline,
// and when that connection fails, the others are sent, each reporting its own failure.
TEST(HTTPTransport, CallsWaitingForAConnectionBeingSetUpEndAsTheirOwnCallsWould) {
  // A small store of authorities: the handshake waits for its parse on the loop.
  const TestCertificates certificates;
  const ScopedEnv certFile("SSL_CERT_FILE", certificates.caFile());
  StallingListener server;
  setKeepsConnectionsBetweenCalls(true);
  Recorder first;
  Recorder cancelled;
  Recorder late;
  std::vector<std::unique_ptr<Recorder>> others;
  std::vector<StreamingTransfer> transfers;
  transfers.push_back(streamLines(post(server.url("/s")), {}, first.callbacks()));
  transfers.push_back(streamLines(post(server.url("/s")), {}, cancelled.callbacks()));
  transfers.push_back(
      streamLines(post(server.url("/s")), {.idleTimeout = std::nullopt, .bypassProxy = false, .deadline = 100ms},
                  late.callbacks()));
  for (int i = 0; i < 2; ++i) {
    others.push_back(std::make_unique<Recorder>());
    transfers.push_back(streamLines(post(server.url("/s")), {}, others.back()->callbacks()));
  }
  transfers[1].cancel();
  EXPECT_EQ(codeOf(cancelled.waitForCompletion()), URLError::Code::cancelled);
  EXPECT_EQ(codeOf(late.waitForCompletion()), URLError::Code::timedOut);
  // Both ended while the first connection was still being set up, the only one made so far.
  EXPECT_EQ(first.completions(), 0);
  EXPECT_EQ(server.accepted(), 1u);

  server.release();
  const auto failure = codeOf(first.waitForCompletion(testing::budget(10s)));
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(*failure, URLError::Code::timedOut);
  EXPECT_NE(*failure, URLError::Code::cancelled);
  // The two calls still waiting then try connections of their own (libcurl makes the second wait for
  // the first's), and fail alike.
  for (auto& other : others) EXPECT_EQ(codeOf(other->waitForCompletion(testing::budget(10s))), failure);
  EXPECT_EQ(server.accepted(), 3u);
  setKeepsConnectionsBetweenCalls(false);
}

// At process exit the loop cancels what still runs, delivers that, and joins its thread.
TEST(HTTPTransportDeathTest, ExitingWithTransfersRunningCancelsThemAndEndsCleanly) {
  // This style starts the test program anew for the statement instead of only forking a process
  // that already runs the loop's thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit destroys static objects but not the locals here, so the Recorder stays valid for
  // callbacks during shutdown. The StreamingTransfer is never deleted: its destructor would end
  // the transfer without a completion, and the expected text could not appear.
  EXPECT_EXIT(
      {
        auto* server = new LocalServer();  // left running, as a host's threads may be
        server->on("POST", "/stall", Reply().chunk("a\n").stall(20s));
        Recorder recorder;
        auto callbacks = recorder.callbacks();
        callbacks.onComplete = [](std::optional<URLError> error) {
          // Written to stderr because that is the output EXPECT_EXIT compares with its pattern.
          std::fprintf(stderr, "completed: %s\n", error ? error->what() : "whole");
        };
        new StreamingTransfer(streamLines(post(*server, "/stall"), {}, callbacks));
        recorder.waitForLines(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "completed: cancelled");
}

#if defined(VELMORA_TEST_SANITIZED)
// A constant and not an #if at the place of use, which lies inside the arguments of EXPECT_EXIT,
// where a preprocessor directive has undefined behaviour.
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

// Every thread's stack of the process `pid` on stderr, through gdb (which a child allows to attach with
// PR_SET_PTRACER): what a child that overran its budget was doing, a hang or slow work.
void printStacksOf(pid_t pid) {
  std::fprintf(stderr, "child %d overran its budget; its threads:\n", static_cast<int>(pid));
  std::fflush(stderr);
  const std::string gdb = "gdb -batch -nx -p " + std::to_string(pid) + " -ex 'thread apply all bt' 1>&2";
  if (std::system(("command -v gdb >/dev/null && " + gdb + " || echo '(no gdb to show them)' >&2").c_str()) != 0) {
    std::fprintf(stderr, "(gdb failed)\n");
  }
}

// Waits for the child `pid` for at most `timeout`, then shows its stacks and kills it: its exit code,
// or -1 when it overran.
int exitCodeWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      printStacksOf(pid);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child made by fork() calls through a loop of its own, whether the parent had used the library or
// not; the parent's transfers, also one in flight during the fork, go on undisturbed.
TEST(HTTPTransportDeathTest, AForkedChildMakesItsOwnCallsAndLeavesTheParentsAlone) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded process";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // each case starts in a fresh process
  struct Case {
    std::string name;
    bool usedBeforeFork;
    bool childCalls;
  };
  const std::vector<Case> cases{
      {"forked before first use", false, true},
      {"forked after use, a stream in flight", true, true},
      {"forked after use, the child exits without a call", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool usedBeforeFork = c.usedBeforeFork;
    const bool childCalls = c.childCalls;
    EXPECT_EXIT(
        {
          // Before first use the child is forked while this process has one thread (as a host forks
          // its workers at start), and learns the server's port through a pipe.
          int portPipe[2];
          if (::pipe(portPipe) != 0) std::exit(7);
          std::optional<StreamingTransfer> inFlight;
          const auto runChild = [&](int port) {
            ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // for printStacksOf
            inFlight.reset();  // the parent's stream: let go of it without touching its connection
            try {
              const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
              if (childCalls && sendRequest(post(url), {}).response.statusCode != 200) ::_exit(3);
            } catch (const std::exception& error) {
              std::fprintf(stderr, "child: %s\n", error.what());
              ::_exit(2);
            }
            // LeakSanitizer would count what the parent's threads hold (they are not here) as leaked.
            if (sanitizedBuild) ::_exit(0);
            std::exit(0);  // runs the library's exit-time shutdown in the child
          };
          pid_t child = -1;
          if (!usedBeforeFork && (child = ::fork()) == 0) {
            int port = 0;
            if (::read(portPipe[0], &port, sizeof port) != sizeof port) ::_exit(8);
            runChild(port);
          }
          LocalServer server;
          server.on("POST", "/x", Reply::json(200, "{}"));
          server.on("POST", "/s", Reply().chunk("a\n").pause(500ms).chunk("b\n"));
          Recorder recorder;
          if (usedBeforeFork) {
            sendRequest(post(server, "/x"), {});
            inFlight = streamLines(post(server, "/s"), {}, recorder.callbacks());
            recorder.waitForLines(1);
            if ((child = ::fork()) == 0) runChild(server.port());
          } else {
            const int port = server.port();
            if (::write(portPipe[1], &port, sizeof port) != sizeof port) std::exit(9);
          }
          const int code = exitCodeWithin(child, testing::budget(10s));
          std::fprintf(stderr, "child exited with %d\n", code);
          if (code != 0) std::exit(1);
          if (usedBeforeFork) {
            if (codeOf(recorder.waitForCompletion()) != std::nullopt) std::exit(4);
            if (recorder.lines() != std::vector<std::string>{"a", "b"}) std::exit(5);
          }
          if (sendRequest(post(server, "/x"), {}).response.statusCode != 200) std::exit(6);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "child exited with 0");
  }
}

// Out of file descriptors, a call says so instead of blaming the host.
TEST(HTTPTransportDeathTest, RunningOutOfFileDescriptorsIsReportedAsSuch) {
#if defined(VELMORA_TEST_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own checks need file descriptors (without them UBSan reports invalid vptrs)";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first call also has to set up the loop, which needs descriptors of its own; later ones
  // need them only for the connection. Both shortages must give the same message.
  for (const bool loopRunning : {false, true}) {
    SCOPED_TRACE(loopRunning ? "the loop already running" : "the first call");
    // The limit is lowered to 512 at most so that opening /dev/null until it fails stays quick.
    // Descriptors already open keep working, so the server still listens and stderr can take the
    // report: the host is not at fault when the call fails.
    EXPECT_EXIT(
        {
          LocalServer server;
          server.on("POST", "/x", Reply::json(200, "{}"));
          if (loopRunning) sendRequest(post(server, "/x"), {});
          rlimit limit{};
          ::getrlimit(RLIMIT_NOFILE, &limit);
          limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 512);
          ::setrlimit(RLIMIT_NOFILE, &limit);
          while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
          }
          try {
            sendRequest(post(server, "/x"), {});
            // Does not match the expected text, so a call that succeeds fails the test although
            // the exit code is 0.
            std::fprintf(stderr, "no error\n");
          } catch (const URLError& error) {
            std::fprintf(stderr, "%s\n", error.what());
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "has run out of file descriptors");
  }
}

}  // namespace
}  // namespace velmora::detail
