#include "transport/connection_share.hpp"

#include <unistd.h>

#include <array>
#include <mutex>

namespace velmora::detail {

namespace {

// One libcurl share with a lock per kind of data it holds. Handles on the loop thread and callers
// setting up or dropping theirs use it at once.
class Share {
 public:
  Share() : handle_(curl_share_init()) {
    if (handle_ == nullptr) throw std::bad_alloc();
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  // The last handle using it has been cleaned up (each holds the share until then). In a child made
  // by fork() the parent's handles are never cleaned up: libcurl then refuses and the share stays.
  ~Share() { curl_share_cleanup(handle_); }

  CURLSH* handle() const noexcept { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* share) {
    static_cast<Share*>(share)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* share) {
    static_cast<Share*>(share)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// The share of one store of authorities (or of none), in the process that made it.
struct Entry {
  std::weak_ptr<const void> trust;
  std::shared_ptr<Share> share;
  pid_t process = 0;

  bool serves(const std::shared_ptr<const void>& other) const noexcept {
    return share && process == ::getpid() && !trust.owner_before(other) && !other.owner_before(trust);
  }
};

}  // namespace

std::shared_ptr<const void> useConnectionShare(CURL* easy, const std::shared_ptr<const void>& trust) {
  // Never destroyed: handles may still be cleaned up while the process exits. The current store's
  // share, and the one of calls without a store; an older store's lives on while its calls do.
  static std::mutex mutex;
  static auto* const entries = new std::array<Entry, 2>();
  std::shared_ptr<Share> share;
  {
    std::lock_guard lock(mutex);
    Entry& entry = (*entries)[trust ? 1 : 0];
    if (!entry.serves(trust)) entry = {trust, std::make_shared<Share>(), ::getpid()};
    share = entry.share;
  }
  if (curl_easy_setopt(easy, CURLOPT_SHARE, share->handle()) != CURLE_OK) return nullptr;
  return share;
}

}  // namespace velmora::detail
