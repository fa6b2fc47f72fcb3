#include "transport/transfer_loop.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "transport/curl_error.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

using Clock = std::chrono::steady_clock;

void initializeCurl() {
  // Thread-safe in this libcurl; the function-local static makes it once per process. No matching
  // curl_global_cleanup: the process's end releases everything, and cleanup at exit would race
  // with late users.
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialized != CURLE_OK) throw urlErrorFor(initialized, nullptr);
}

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

template <typename Callback>
void guarded(const char* what, Callback&& callback) noexcept {
  try {
    callback();
  } catch (...) {
    VELMORA_ASSERTION_FAILURE("a transfer's %s callback threw", std::string(what));
  }
}

// Deadlines are the last activity plus the timeout: a host's huge timeout must not overflow that sum.
std::chrono::milliseconds boundedTimeout(std::chrono::milliseconds timeout) {
  constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 365);
  return std::min(timeout, longest);
}

}  // namespace

// ---- Transfer ----

Transfer::Transfer(const HTTPRequest& request, const TransferSettings& settings, std::unique_ptr<TransferSink> sink)
    : body_(request.body), idleTimeout_(boundedTimeout(settings.idleTimeout.value_or(request.timeout))), sink_(std::move(sink)) {
  if (!isToken(request.method)) throw std::invalid_argument("not an HTTP method");
  initializeCurl();
  easy_.reset(curl_easy_init());
  if (!easy_) throw std::bad_alloc();
  CURL* easy = easy_.get();

  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers_.get(), line.c_str());
    if (!appended) throw std::bad_alloc();
    (void)headers_.release();
    headers_.reset(appended);
  }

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

  // One connection per call, never shared with or kept for another.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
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
}

void Transfer::waitUntilDone() {
  std::unique_lock lock(doneMutex_);
  doneChanged_.wait(lock, [&] { return done_; });
}

void Transfer::fail(URLError error) {
  if (!failure_) failure_ = std::move(error);
}

void Transfer::deliverResponse() {
  responseDelivered_ = true;
  if (isStopping()) return;
  try {
    sink_->onResponse(response_);
  } catch (...) {
    fail(URLError(URLError::Code::unknown, "the response callback threw"));
  }
}

std::size_t Transfer::receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.lastActivity_ = Clock::now();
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
  } catch (...) {
    transfer.fail(URLError(URLError::Code::unknown, "the data callback threw"));
  }
  // A cancel from inside the callback stops the transfer here.
  return (transfer.isStopping() || transfer.failure_) ? 0 : length;
}

// ---- TransferLoop ----

std::shared_ptr<TransferLoop> TransferLoop::shared() {
  // The loop itself is never destroyed, so that late callers (other statics' destructors) still find a
  // valid object, whose start() then refuses. At process exit the joiner cancels what still runs and
  // joins the thread.
  static const auto* const loop = new std::shared_ptr<TransferLoop>(std::make_shared<TransferLoop>());
  struct Joiner {
    ~Joiner() { (*loop)->shutdown(); }
  };
  static const Joiner joiner;
  return *loop;
}

TransferLoop::TransferLoop() {
  initializeCurl();
  multi_.reset(curl_multi_init());
  if (!multi_) throw std::bad_alloc();
  thread_ = std::thread([this] { run(); });
  threadID_ = thread_.get_id();
}

TransferLoop::~TransferLoop() { shutdown(); }

void TransferLoop::start(std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw URLError(URLError::Code::cancelled, "the transfer loop has shut down");
    starting_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_.get());
}

void TransferLoop::cancel(const std::shared_ptr<Transfer>& transfer) noexcept {
  transfer->cancelRequested_ = true;
  try {
    std::lock_guard lock(mutex_);
    cancelling_.push_back(transfer);
  } catch (...) {
    // Out of memory: the flag alone still stops delivery, and the transfer ends at its next callback.
  }
  curl_multi_wakeup(multi_.get());
}

void TransferLoop::detach(const std::shared_ptr<Transfer>& transfer) noexcept {
  transfer->detached_ = true;
  cancel(transfer);
  // On the loop thread the current callback is the last one; elsewhere wait for the loop to let go.
  if (!isLoopThread()) transfer->waitUntilDone();
}

void TransferLoop::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    if (thread_.joinable()) thread_.join();
  });
}

void TransferLoop::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> starting;
    std::vector<std::shared_ptr<Transfer>> cancelling;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      starting.swap(starting_);
      cancelling.swap(cancelling_);
      stopping = stopping_;
    }
    for (const auto& transfer : starting) add(transfer);
    for (const auto& transfer : cancelling) {
      if (running_.contains(transfer->easy_.get())) finish(transfer, URLError(URLError::Code::cancelled));
    }
    if (stopping) {
      while (!running_.empty()) {
        const auto transfer = running_.begin()->second;  // finish() erases the entry
        finish(transfer, URLError(URLError::Code::cancelled));
      }
      return;
    }

    int active = 0;
    curl_multi_perform(multi_.get(), &active);
    completeFinishedTransfers();
    expireIdleTransfers();
    curl_multi_poll(multi_.get(), nullptr, 0, pollTimeoutMilliseconds(), nullptr);
  }
}

void TransferLoop::add(const std::shared_ptr<Transfer>& transfer) {
  const auto now = Clock::now();
  transfer->lastActivity_ = now;
  running_.emplace(transfer->easy_.get(), transfer);
  if (transfer->cancelRequested_) {
    finish(transfer, URLError(URLError::Code::cancelled));
    return;
  }
  if (const auto code = curl_multi_add_handle(multi_.get(), transfer->easy_.get()); code != CURLM_OK) {
    finish(transfer, URLError(URLError::Code::unknown, curl_multi_strerror(code)));
    return;
  }
  nextIdleCheck_ = std::min(nextIdleCheck_, now + transfer->idleTimeout_);
}

void TransferLoop::finish(const std::shared_ptr<Transfer>& transfer, std::optional<URLError> error) {
  curl_multi_remove_handle(multi_.get(), transfer->easy_.get());
  running_.erase(transfer->easy_.get());
  // The owner's cancel wins over whatever the transfer ended with; then a failed callback.
  if (transfer->cancelRequested_) {
    error = URLError(URLError::Code::cancelled);
  } else if (transfer->failure_) {
    error = transfer->failure_;
  } else if (!error && !transfer->responseDelivered_) {
    error = URLError(URLError::Code::badServerResponse, "no HTTP response");
  }
  if (!transfer->detached_) guarded("completion", [&] { transfer->sink_->onComplete(std::move(error)); });
  {
    std::lock_guard lock(transfer->doneMutex_);
    transfer->done_ = true;
  }
  transfer->doneChanged_.notify_all();
}

void TransferLoop::completeFinishedTransfers() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = running_.find(message->easy_handle);
    if (found == running_.end()) continue;
    const auto transfer = found->second;  // finish() erases the entry
    const CURLcode result = message->data.result;
    finish(transfer, result == CURLE_OK ? std::nullopt
                                        : std::optional<URLError>(urlErrorFor(result, transfer->errorBuffer_.data())));
  }
}

void TransferLoop::expireIdleTransfers() {
  const auto now = Clock::now();
  if (now < nextIdleCheck_) return;
  nextIdleCheck_ = Clock::time_point::max();
  std::vector<std::shared_ptr<Transfer>> expired;
  for (const auto& [easy, transfer] : running_) {
    auto deadline = transfer->lastActivity_ + transfer->idleTimeout_;
    if (deadline <= now) {
      // Nothing was received; a request body still going out counts as activity too.
      curl_off_t uploaded = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
      if (uploaded == transfer->uploaded_) {
        expired.push_back(transfer);
        continue;
      }
      transfer->uploaded_ = uploaded;
      transfer->lastActivity_ = now;
      deadline = now + transfer->idleTimeout_;
    }
    nextIdleCheck_ = std::min(nextIdleCheck_, deadline);
  }
  for (const auto& transfer : expired) {
    const auto milliseconds = transfer->idleTimeout_.count();
    const std::string span = milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                                      : std::to_string(milliseconds) + " ms";
    finish(transfer, URLError(URLError::Code::timedOut, "no data received for " + span));
  }
}

int TransferLoop::pollTimeoutMilliseconds() const {
  // libcurl's own timers shorten the wait further; wake-ups end it at once.
  constexpr int idle = 60 * 60 * 1000;
  if (nextIdleCheck_ == Clock::time_point::max()) return idle;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextIdleCheck_ - Clock::now()).count() + 1;
  return static_cast<int>(std::clamp<long long>(left, 0, idle));
}

}  // namespace velmora::detail
