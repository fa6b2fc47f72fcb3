#include "transport/transfer_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "transport/curl_error.hpp"
#include "velmora/detail/support/handover_batch.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

// "2 s", or "1500 ms" when it is no whole number of seconds.
std::string spanText(std::chrono::milliseconds span) {
  const auto milliseconds = span.count();
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s" : std::to_string(milliseconds) + " ms";
}

template <typename Callback>
void guarded(const char* what, Callback&& callback) noexcept {
  try {
    callback();
  } catch (...) {
    VELMORA_ASSERTION_FAILURE("a transfer's %s callback threw", std::string(what));
  }
}

[[noreturn]] void failToStart(const char* what) {
  const int error = errno;
  throw urlErrorFor(CURLE_COULDNT_CONNECT, (std::string("cannot start the transfer loop: ") + what).c_str(), error);
}

}  // namespace

std::shared_ptr<TransferLoop> TransferLoop::shared() {
  // The loop itself is never destroyed, so that late callers (other statics' destructors) still find a
  // valid object, whose start() then refuses. At process exit the joiner cancels what still runs and
  // joins the thread.
  static std::mutex mutex;
  static auto* const current = new std::shared_ptr<TransferLoop>();
  // libcurl's TLS library registers its own exit-time cleanup when it initialises: done before the
  // joiner exists, that cleanup runs after the loop has stopped, not under connections still open.
  initializeCurl();
  struct Joiner {
    ~Joiner() {
      std::shared_ptr<TransferLoop> loop;
      {
        std::lock_guard lock(mutex);
        loop = *current;
      }
      if (loop) loop->shutdown();
    }
  };
  static const Joiner joiner;

  std::lock_guard lock(mutex);
  if (*current && (*current)->isInherited()) {
    // A forked child: the parent's loop has no thread here. Streams inherited from the parent may
    // still refer to it, so it stays allocated, but it never runs again; this process gets its own.
    static auto* const inherited = new std::vector<std::shared_ptr<TransferLoop>>();
    inherited->push_back(std::move(*current));
    current->reset();
  }
  if (!*current) *current = std::make_shared<TransferLoop>();
  return *current;
}

TransferLoop::TransferLoop() : process_(::getpid()) {
  initializeCurl();
  multi_.reset(curl_multi_init());
  if (!multi_) throw std::bad_alloc();
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) failToStart("epoll_create1");
  wakeFD_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFD_ < 0) {
    ::close(epoll_);
    failToStart("eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wakeFD_;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFD_, &event) != 0) {
    ::close(wakeFD_);
    ::close(epoll_);
    failToStart("epoll_ctl");
  }
  CURLM* multi = multi_.get();
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &TransferLoop::onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &TransferLoop::onTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  // Calls to one server over HTTP/2 share a connection as streams (each call's own settings say
  // whether it may).
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // At most 1,000 streams on one connection, fewer where the server allows fewer (libcurl's own cap is
  // 100). libcurl 7.88 runs every transfer of a connection whenever its socket is readable, so the
  // work of one wake grows with the streams on it: 10,000 streams on ten connections took less than
  // half the CPU they took on one (bench/README.md).
  curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
  thread_ = std::thread([this] { run(); });
  threadID_ = thread_.get_id();
}

TransferLoop::~TransferLoop() {
  if (isInherited()) {
    (void)multi_.release();  // the parent's connections: leave them alone
    return;
  }
  shutdown();
  multi_.reset();
  ::close(wakeFD_);
  ::close(epoll_);
}

bool TransferLoop::isInherited() const noexcept { return ::getpid() != process_; }

void TransferLoop::wake() noexcept {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) already means a pending wake-up.
  [[maybe_unused]] const auto written = ::write(wakeFD_, &one, sizeof one);
}

void TransferLoop::start(std::shared_ptr<Transfer> transfer, std::chrono::milliseconds delay) {
  transfer->startAt_ = Clock::now() + delay;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || isInherited()) throw URLError(URLError::Code::cancelled, "the transfer loop has shut down");
    starting_.push_back(std::move(transfer));
  }
  wake();
}

void TransferLoop::cancel(const std::shared_ptr<Transfer>& transfer) noexcept {
  transfer->cancelRequested_ = true;
  // In a forked child the parent's loop never runs again (and its lock may have been held at the fork).
  if (isInherited()) return;
  try {
    std::lock_guard lock(mutex_);
    cancelling_.push_back(transfer);
  } catch (...) {
    // Out of memory: the flag alone still stops delivery, and the transfer ends at its next callback.
  }
  wake();
}

void TransferLoop::detach(const std::shared_ptr<Transfer>& transfer) noexcept {
  transfer->detached_ = true;
  cancel(transfer);
  // On the loop thread the current callback is the last one; elsewhere wait for the loop to let go.
  // An inherited loop has no thread that could still call.
  if (!isLoopThread() && !isInherited()) transfer->waitUntilDone();
}

void TransferLoop::shutdown() {
  if (isInherited()) return;  // its thread lives in the parent
  std::call_once(shutdownOnce_, [this] {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  });
}

void TransferLoop::run() {
  std::array<epoll_event, 128> events{};
  while (takeRequests()) {
    settle();
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMilliseconds());
    const auto now = Clock::now();
    // What libcurl reads in one turn comes in many calls (one per HTTP chunk, which on a flood is an
    // event each, and more in its immediate timer's action): the streams they feed wake their
    // consumers once, at the end of the turn.
    {
      const HandoverBatch batch;
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == wakeFD_) {
          std::uint64_t count = 0;
          [[maybe_unused]] const auto read = ::read(wakeFD_, &count, sizeof count);
        } else {
          act(events[i].data.fd, events[i].events, now);
        }
      }
      if (Clock::now() >= curlDeadline_) {
        curlDeadline_ = Clock::time_point::max();  // libcurl sets its next timer while acting
        int running = 0;
        curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
      }
    }
    completeFinishedTransfers();
    expireIdleTransfers();
    startWaitingTransfers(Clock::now());
  }
}

bool TransferLoop::takeRequests() {
  std::vector<std::shared_ptr<Transfer>> starting;
  std::vector<std::shared_ptr<Transfer>> cancelling;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    starting.swap(starting_);
    cancelling.swap(cancelling_);
    stopping = stopping_;
  }
  const auto now = Clock::now();
  for (auto& transfer : starting) {
    if (transfer->startAt_ > now) {
      waiting_.push_back(std::move(transfer));
    } else {
      add(transfer);
    }
  }
  for (const auto& transfer : cancelling) {
    if (const auto waiting = std::find(waiting_.begin(), waiting_.end(), transfer); waiting != waiting_.end()) {
      waiting_.erase(waiting);
      add(transfer);  // cancelled before it began: it ends at once
    } else if (running_.contains(transfer->easy_.get())) {
      finish(transfer, URLError(URLError::Code::cancelled));
    }
  }
  if (!stopping) return true;
  for (const auto& transfer : waiting_) {
    transfer->cancelRequested_ = true;
    add(transfer);
  }
  waiting_.clear();
  while (!running_.empty()) {
    const auto transfer = running_.begin()->second;  // finish() erases the entry
    finish(transfer, URLError(URLError::Code::cancelled));
  }
  return false;
}

void TransferLoop::add(const std::shared_ptr<Transfer>& transfer) {
  const auto now = Clock::now();
  transfer->lastActivity_ = now;
  running_.emplace(transfer->easy_.get(), transfer);
  if (transfer->cancelRequested_) {
    finish(transfer, URLError(URLError::Code::cancelled));
    return;
  }
  // Held or not, a call's timeouts run from here.
  if (transfer->deadline_) transfer->endBy_ = now + *transfer->deadline_;
  nextIdleCheck_ = std::min({nextIdleCheck_, now + transfer->idleTimeout_, transfer->endBy_});
  if (!transfer->waitsAt().empty()) {
    connectionWait_.add(transfer);
  } else {
    handToCurl(transfer);
  }
}

bool TransferLoop::handToCurl(const std::shared_ptr<Transfer>& transfer) {
  if (const auto code = curl_multi_add_handle(multi_.get(), transfer->easy_.get()); code != CURLM_OK) {
    finish(transfer, URLError(URLError::Code::unknown, curl_multi_strerror(code)));
    return false;
  }
  return true;
}

bool TransferLoop::send(const std::shared_ptr<Transfer>& transfer) {
  if (!handToCurl(transfer)) return true;
  // libcurl picks the transfer's connection on its first run, which adding only schedules: running it
  // now shows whether it found room on one that is up before the next is let go.
  int running = 0;
  curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
  return transfer->connected_;
}

void TransferLoop::settle() {
  do {
    connectionWait_.admit();
  } while (completeFinishedTransfers());
}

void TransferLoop::startWaitingTransfers(Clock::time_point now) {
  if (waiting_.empty()) return;
  const auto due = std::stable_partition(waiting_.begin(), waiting_.end(),
                                         [now](const auto& transfer) { return transfer->startAt_ > now; });
  const std::vector<std::shared_ptr<Transfer>> starting(due, waiting_.end());
  waiting_.erase(due, waiting_.end());
  for (const auto& transfer : starting) add(transfer);
}

void TransferLoop::finish(const std::shared_ptr<Transfer>& transfer, std::optional<URLError> error) {
  curl_multi_remove_handle(multi_.get(), transfer->easy_.get());
  running_.erase(transfer->easy_.get());
  if (!transfer->waitsAt().empty()) connectionWait_.remove(*transfer);
  error = transfer->outcome(std::move(error));
  if (!transfer->detached_) guarded("completion", [&] { transfer->sink_->onComplete(std::move(error)); });
  transfer->markDone();
}

void TransferLoop::act(int socket, std::uint32_t events, Clock::time_point now) {
  // Every byte read or written counts as activity, so a slow header line or TLS handshake whose bytes
  // keep coming does not time out.
  if (const auto watched = sockets_.find(socket); watched != sockets_.end()) {
    if (const auto found = running_.find(watched->second); found != running_.end()) found->second->lastActivity_ = now;
  }
  int flags = 0;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) flags |= CURL_CSELECT_IN;
  if (events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
  if (events & EPOLLERR) flags |= CURL_CSELECT_ERR;
  int running = 0;
  curl_multi_socket_action(multi_.get(), socket, flags, &running);
}

bool TransferLoop::completeFinishedTransfers() {
  bool ended = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = running_.find(message->easy_handle);
    if (found == running_.end()) continue;
    const auto transfer = found->second;  // finish() erases the entry
    const CURLcode result = message->data.result;
    finish(transfer, result == CURLE_OK ? std::nullopt : std::optional<URLError>(transfer->errorFor(result)));
    ended = true;
  }
  return ended;
}

void TransferLoop::expireIdleTransfers() {
  const auto now = Clock::now();
  if (now < nextIdleCheck_) return;
  nextIdleCheck_ = Clock::time_point::max();
  std::vector<std::shared_ptr<Transfer>> expired;
  for (const auto& [easy, transfer] : running_) {
    const auto due = std::min(transfer->lastActivity_ + transfer->idleTimeout_, transfer->endBy_);
    if (due <= now) {
      expired.push_back(transfer);
    } else {
      nextIdleCheck_ = std::min(nextIdleCheck_, due);
    }
  }
  for (const auto& transfer : expired) {
    if (transfer->endBy_ <= now) {
      finish(transfer, URLError(URLError::Code::timedOut, "no whole reply within " + spanText(*transfer->deadline_)));
    } else {
      finish(transfer, URLError(URLError::Code::timedOut, "no data received for " + spanText(transfer->idleTimeout_)));
    }
  }
}

int TransferLoop::waitMilliseconds() const {
  constexpr long long longest = 60 * 60 * 1000;
  auto deadline = std::min(curlDeadline_, nextIdleCheck_);
  for (const auto& transfer : waiting_) deadline = std::min(deadline, transfer->startAt_);
  if (deadline == Clock::time_point::max()) return static_cast<int>(longest);
  // Rounded up: waking a little early would only spin until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, longest));
}

int TransferLoop::onSocket(CURL* easy, curl_socket_t socket, int what, void* data, void*) noexcept {
  auto& loop = *static_cast<TransferLoop*>(data);
  if (what == CURL_POLL_REMOVE) {
    // libcurl may already have closed it; either way it is no longer watched.
    ::epoll_ctl(loop.epoll_, EPOLL_CTL_DEL, socket, nullptr);
    loop.sockets_.erase(socket);
    return 0;
  }
  epoll_event event{};
  event.data.fd = socket;
  event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  try {
    const auto [entry, added] = loop.sockets_.try_emplace(socket, easy);
    entry->second = easy;
    if (::epoll_ctl(loop.epoll_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event) == 0) return 0;
    // A socket number libcurl reused after a close that was not reported, or the reverse.
    if (::epoll_ctl(loop.epoll_, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) == 0) return 0;
    loop.sockets_.erase(socket);
  } catch (...) {
    // Out of memory: the transfer fails below.
  }
  return -1;  // libcurl ends the transfer
}

int TransferLoop::onTimer(CURLM*, long timeoutMilliseconds, void* data) noexcept {
  auto& loop = *static_cast<TransferLoop*>(data);
  loop.curlDeadline_ = timeoutMilliseconds < 0 ? Clock::time_point::max()
                                               : Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  return 0;
}

}  // namespace velmora::detail
