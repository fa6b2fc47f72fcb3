#include "transport/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <mutex>
#include <string>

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

// The store as libcurl's OpenSSL code builds it for a handshake that verifies the server; no value
// when a file or folder cannot be read (libcurl then reports that itself).
std::shared_ptr<X509_STORE> load(const Source& source) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  const char* file = source.file.empty() ? nullptr : source.file.c_str();
  const char* directory = source.directory.empty() ? nullptr : source.directory.c_str();
  if ((file != nullptr || directory != nullptr) && X509_STORE_load_locations(store.get(), file, directory) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // libcurl's own flags: issuers from the store first, an intermediate in the store is an anchor.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

std::shared_ptr<X509_STORE> storeFor(const Source& source) {
  // Never destroyed: handshakes may still run while the process exits.
  static std::mutex mutex;
  static auto* const cached = new std::pair<Source, std::shared_ptr<X509_STORE>>();
  std::lock_guard lock(mutex);
  if (!cached->second || !(cached->first == source)) {
    auto store = load(source);
    if (!store) return nullptr;
    *cached = {source, std::move(store)};
  }
  return cached->second;
}

CURLcode installStore(CURL*, void* context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

std::shared_ptr<const void> useTrustStore(CURL* easy) {
  const Source source = currentSource(easy);
  if (auto store = storeFor(source)) {
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installStore) == CURLE_OK) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store.get());
      // libcurl loads nothing itself and keeps no store of its own for the loop's later handshakes
      // (it would keep the first one it saw, whatever the variables say later).
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      return store;
    }
  }
  // Another TLS library under libcurl, or a place that cannot be read: libcurl's own options (and
  // its own error for an unreadable file).
  curl_easy_setopt(easy, CURLOPT_CAINFO, source.file.empty() ? nullptr : source.file.c_str());
  curl_easy_setopt(easy, CURLOPT_CAPATH, source.directory.empty() ? nullptr : source.directory.c_str());
  return nullptr;
}

}  // namespace velmora::detail
