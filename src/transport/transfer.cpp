#include "transport/transfer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "transport/connection_share.hpp"
#include "transport/curl_error.hpp"
#include "transport/trust_store.hpp"
#include "velmora/support/http_connections.hpp"

namespace velmora::detail {

namespace {

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Deadlines are the last activity plus the timeout: a host's huge timeout must not overflow that sum.
std::chrono::milliseconds boundedTimeout(std::chrono::milliseconds timeout) {
  constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 365);
  return std::min(timeout, longest);
}

// "https://host:port" of a URL: what a connection is for.
std::string originOf(const std::string& url) {
  const auto authority = url.find("://");
  return authority == std::string::npos ? url : url.substr(0, url.find_first_of("/?#", authority + 3));
}

// Whether the TLS handshake of the transfer's connection agreed on HTTP/2.
bool negotiatedHTTP2(CURL* easy) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) {
    return false;
  }
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(session->internals), &protocol, &length);
  return std::string_view(reinterpret_cast<const char*>(protocol), protocol ? length : 0) == "h2";
}

}  // namespace

Transfer::Transfer(const HTTPRequest& request, const TransferSettings& settings, Body body,
                   std::unique_ptr<TransferSink> sink)
    : body_(request.body),
      idleTimeout_(boundedTimeout(settings.idleTimeout.value_or(request.timeout))),
      deadline_(settings.deadline ? std::optional(boundedTimeout(*settings.deadline)) : std::nullopt),
      sink_(std::move(sink)),
      process_(::getpid()) {
  if (!isToken(request.method)) throw std::invalid_argument("not an HTTP method");
  initializeCurl();
  easy_.reset(curl_easy_init());
  if (!easy_) throw std::bad_alloc();
  CURL* easy = easy_.get();

  const auto append = [&](const std::string& line) {
    curl_slist* appended = curl_slist_append(headers_.get(), line.c_str());
    if (!appended) throw std::bad_alloc();
    (void)headers_.release();
    headers_.reset(appended);
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" before a large body: a server or proxy that ignores it costs a
  // second's wait for each upload. "Name:" removes the header libcurl would add.
  if (request.headers.count("Expect") == 0) append("Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.string().c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.method == "GET" && body_.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    static const char empty[] = "";
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.empty() ? empty : reinterpret_cast<const char*>(body_.data()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
  // The request's own User-Agent and Accept-Encoding win; without them the library names itself and
  // a whole body may come in any encoding libcurl can decode (it hands over the decoded bytes).
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "velmora/" VELMORA_VERSION_TEXT);
  if (body == Body::whole && request.headers.count("Accept-Encoding") == 0) {
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  }

  // One connection per call, never shared with or kept for another, unless the host asks for reuse.
  const bool keeps = keepsConnectionsBetweenCalls();
  if (!keeps) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  // HTTP/2 where the TLS handshake agrees on it. A kept connection then carries concurrent calls as
  // streams, and a call waits for a connection still being made to learn whether it can share it.
  if (usesHTTP2()) {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (keeps) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    if (keeps && waitsForHTTP2Connections() && request.url.scheme() == "https") {
      waitsAt_ = originOf(request.url.string());
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::connectionReady);
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (request.url.scheme() == "https") {
    trustStore_ = useTrustStore(easy);
    // libcurl resumes a session and reuses a connection only under the same groups.
    if (const std::string groups = tlsKeyExchangeGroups(); !groups.empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, groups.c_str());
    }
  }
  if (resumesTLSSessions()) share_ = useConnectionShare(easy, trustStore_);
  // A credential must not travel to another host: redirects are not followed; TLS is verified.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (settings.bypassProxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receiveBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::openSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
}

Transfer::~Transfer() {
  // In a child process the handle still refers to the parent's connection: cleaning it up could
  // close that connection's TLS session under the parent. Leave it alone.
  if (::getpid() != process_) (void)easy_.release();
}

void Transfer::waitUntilDone() {
  std::unique_lock lock(doneMutex_);
  doneChanged_.wait(lock, [&] { return done_; });
}

void Transfer::fail(URLError error) {
  if (!failure_) failure_ = std::move(error);
}

std::optional<URLError> Transfer::outcome(std::optional<URLError> error) const {
  if (cancelRequested_) return URLError(URLError::Code::cancelled);
  if (failure_) return failure_;
  if (!error && !responseDelivered_) return URLError(URLError::Code::badServerResponse, "no HTTP response");
  return error;
}

URLError Transfer::errorFor(CURLcode code) const {
  long osError = socketError_;
  if (osError == 0) curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osError);
  URLError error = urlErrorFor(code, errorBuffer_.data(), static_cast<int>(osError));
  // libcurl refuses a reply that is not HTTP (no status line, an unknown version) as an unsupported
  // protocol. Once connected, that is the server's answer, not the URL's fault.
  const char* address = nullptr;
  const bool connected = curl_easy_getinfo(easy_.get(), CURLINFO_PRIMARY_IP, &address) == CURLE_OK &&
                         address != nullptr && *address != '\0';
  if (code == CURLE_UNSUPPORTED_PROTOCOL && connected) {
    return URLError(URLError::Code::badServerResponse, "the reply is not HTTP: " + error.detail());
  }
  // A body whose chunked framing is broken is the server's fault too, not a lost connection (libcurl
  // reports both as a receive error; its text names the framing).
  if (code == CURLE_RECV_ERROR && error.detail().find("chunked-encoding") != std::string::npos) {
    return URLError(URLError::Code::badServerResponse, error.detail());
  }
  // libcurl caps a reply's header: one line at CURL_MAX_HTTP_HEADER ("out of memory" past it), all of
  // it at 300 KiB (a receive error). Said as such while the header is still coming.
  constexpr std::size_t wholeHeaderLimit = 300 * 1024;
  if (connected && !responseDelivered_) {
    if (code == CURLE_OUT_OF_MEMORY) {
      return URLError(URLError::Code::dataLengthExceedsMaximum,
                      "a header line of the reply is longer than libcurl's limit of " +
                          std::to_string(CURL_MAX_HTTP_HEADER) + " bytes");
    }
    if (code == CURLE_RECV_ERROR && headerBytes_ + CURL_MAX_HTTP_HEADER >= wholeHeaderLimit) {
      return URLError(URLError::Code::dataLengthExceedsMaximum,
                      "the reply's header is larger than libcurl's limit of " + std::to_string(wholeHeaderLimit) +
                          " bytes: " + error.detail());
    }
  }
  return error;
}

void Transfer::markDone() {
  {
    std::lock_guard lock(doneMutex_);
    done_ = true;
  }
  doneChanged_.notify_all();
}

void Transfer::deliverResponse() {
  responseDelivered_ = true;
  if (isStopping()) return;
  try {
    sink_->onResponse(response_);
  } catch (const URLError& error) {
    fail(error);  // the owner refuses the reply
  } catch (...) {
    fail(URLError(URLError::Code::unknown, "the response callback threw"));
  }
}

curl_socket_t Transfer::openSocket(void* user, curlsocktype, curl_sockaddr* address) {
  // libcurl's own socket() with close-on-exec, keeping the reason of a failure: libcurl reports any as
  // "Couldn't connect", also a process out of file descriptors.
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  static_cast<Transfer*>(user)->socketError_ = socket < 0 ? errno : 0;
  return socket < 0 ? CURL_SOCKET_BAD : socket;
}

int Transfer::connectionReady(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.connected_ = true;
  transfer.multiplexes_ = negotiatedHTTP2(transfer.easy_.get());
  return CURL_PREREQFUNC_OK;
}

std::size_t Transfer::receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity_ = Clock::now();  // a connection may carry other calls too: what came is this one's
  transfer.headerBytes_ += length;
  if (transfer.isStopping() || transfer.failure_) return 0;
  if (transfer.responseDelivered_) return length;  // trailers

  const std::string_view raw(data, length);
  const std::string_view line = trimmed(raw);
  if (raw.starts_with("HTTP/")) {
    transfer.response_ = {};  // a new reply: an interim 1xx one is forgotten
  } else if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(transfer.easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      transfer.response_.statusCode = static_cast<int>(status);
      transfer.deliverResponse();
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    try {
      transfer.response_.headers.add(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    } catch (const InvalidHeaderError&) {
      // A field that could not be carried (a name that is no token, a NUL in the value) is left out.
    }
  }
  return (transfer.isStopping() || transfer.failure_) ? 0 : length;
}

std::size_t Transfer::receiveBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity_ = Clock::now();
  if (!transfer.responseDelivered_) {
    long status = 0;
    curl_easy_getinfo(transfer.easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response_.statusCode = static_cast<int>(status);
    transfer.deliverResponse();
  }
  if (transfer.isStopping() || transfer.failure_) return 0;
  try {
    transfer.sink_->onData(transfer, std::string_view(data, length));
  } catch (const URLError& error) {
    transfer.fail(error);
  } catch (...) {
    transfer.fail(URLError(URLError::Code::unknown, "the data callback threw"));
  }
  // A cancel from inside the callback stops the transfer here.
  return (transfer.isStopping() || transfer.failure_) ? 0 : length;
}

}  // namespace velmora::detail
