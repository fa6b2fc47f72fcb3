#include "transport/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace velmora::detail {

namespace {

// Where the authorities come from.
struct Source {
  std::string file;
  std::string directory;

  friend bool operator==(const Source&, const Source&) = default;
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Source currentSource(CURL* easy) {
  Source source{variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR")};
  if (source.file.empty()) {
    // A fresh handle reports libcurl's built-in bundle.
    char* builtIn = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) source.file = builtIn;
  }
  return source;
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The store as libcurl's OpenSSL code builds it for a handshake that verifies the server; no value
// when a file or folder cannot be read.
std::shared_ptr<X509_STORE> load(const Source& source) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  const char* file = orNull(source.file);
  const char* directory = orNull(source.directory);
  if ((file != nullptr || directory != nullptr) && X509_STORE_load_locations(store.get(), file, directory) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // libcurl's own flags: issuers from the store first, an intermediate in the store is an anchor.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// The parses still running in this process. At exit the process waits for them, so that the TLS
// library's own exit cleanup does not run under them (this object is made after libcurl, and so that
// library, has initialised, and is destroyed before it cleans up). A child made by fork() does not
// wait for its parent's.
class RunningParses {
 public:
  static RunningParses& shared() {
    static RunningParses running;
    return running;
  }
  RunningParses(const RunningParses&) = delete;
  RunningParses& operator=(const RunningParses&) = delete;
  ~RunningParses() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0 || process_ != ::getpid(); });
  }
  void begin() {
    std::lock_guard lock(mutex_);
    if (process_ != ::getpid()) {
      process_ = ::getpid();
      count_ = 0;
    }
    ++count_;
  }
  void end() {
    // Notified under the lock: the exit-time waiter may return (and destroy this) as soon as it sees
    // the count drop.
    std::lock_guard lock(mutex_);
    --count_;
    changed_.notify_all();
  }

 private:
  RunningParses() = default;
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t process_ = ::getpid();
  int count_ = 0;
};

// One parse of one source's authorities, begun once and waited for by every handshake under it.
class Authorities {
 public:
  static std::shared_ptr<Authorities> parse(Source source) {
    auto authorities = std::make_shared<Authorities>(std::move(source));
    auto& running = RunningParses::shared();
    running.begin();
    try {
      std::thread([authorities, &running] {
        authorities->finish(load(authorities->source_));
        running.end();
      }).detach();
    } catch (const std::system_error&) {
      running.end();
      authorities->finish(load(authorities->source_));  // no thread to be had: parsed here
    }
    return authorities;
  }

  explicit Authorities(Source source) : source_(std::move(source)), process_(::getpid()) {}

  const Source& source() const noexcept { return source_; }
  pid_t process() const noexcept { return process_; }

  // The parsed store; none when a file or folder could not be read.
  X509_STORE* store() {
    std::unique_lock lock(mutex_);
    loaded_.wait(lock, [&] { return result_.has_value(); });
    return result_->get();
  }

 private:
  void finish(std::shared_ptr<X509_STORE> store) {
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(store);
    }
    loaded_.notify_all();
  }

  const Source source_;
  const pid_t process_;
  std::mutex mutex_;
  std::condition_variable loaded_;
  std::optional<std::shared_ptr<X509_STORE>> result_;
};

std::shared_ptr<Authorities> authoritiesFor(Source source) {
  // Never destroyed: handshakes may still run while the process exits. A child made by fork() parses
  // anew: the parent's parsing thread may not be there.
  static std::mutex mutex;
  static auto* const cached = new std::shared_ptr<Authorities>();
  std::lock_guard lock(mutex);
  auto& current = *cached;
  if (!current || !(current->source() == source) || current->process() != ::getpid()) {
    current = Authorities::parse(std::move(source));
  }
  return current;
}

CURLcode installStore(CURL*, void* context, void* data) {
  auto& authorities = *static_cast<Authorities*>(data);
  auto* ssl = static_cast<SSL_CTX*>(context);
  if (X509_STORE* store = authorities.store()) {
    SSL_CTX_set1_cert_store(ssl, store);
    return CURLE_OK;
  }
  // A file or folder that cannot be read: what libcurl itself would load, and its failure.
  const Source& source = authorities.source();
  if (SSL_CTX_load_verify_locations(ssl, orNull(source.file), orNull(source.directory)) == 1) return CURLE_OK;
  ERR_clear_error();
  return CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

std::shared_ptr<const void> useTrustStore(CURL* easy) {
  Source source = currentSource(easy);
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installStore) == CURLE_OK) {
    auto authorities = authoritiesFor(std::move(source));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, authorities.get());
    // libcurl loads nothing itself and keeps no store of its own for the loop's later handshakes
    // (it would keep the first one it saw, whatever the variables say later).
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    return authorities;
  }
  // Another TLS library under libcurl: its own options.
  curl_easy_setopt(easy, CURLOPT_CAINFO, orNull(source.file));
  curl_easy_setopt(easy, CURLOPT_CAPATH, orNull(source.directory));
  return nullptr;
}

}  // namespace velmora::detail
