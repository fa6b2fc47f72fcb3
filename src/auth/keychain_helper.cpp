#include "velmora/auth/keychain_helper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

// For the session's object path, which the service is told to close.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "velmora/support/logging.hpp"
#include "velmora/support/utf8.hpp"

namespace velmora {

namespace {

// The longest one call may take, prompts included.
constexpr std::chrono::seconds operationBudget{5};

// The item class "generic password": the schema that secret-tool and other clients use for plain
// secrets. Lookups and deletions match its name too.
const SecretSchema genericPassword = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SecretSchemaAttributeType(0)}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Bounds one call: cancels its GCancellable once the budget is spent, which makes every pending
// libsecret and GDBus step return with G_IO_ERROR_CANCELLED.
class Deadline {
 public:
  Deadline()
      : cancellable_(g_cancellable_new()), watchdog_([this](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          if (!wake.wait_for(lock, stop, operationBudget, [&stop] { return stop.stop_requested(); })) {
            expired_ = true;
            g_cancellable_cancel(cancellable_.get());
          }
        }) {}

  GCancellable* cancellable() const { return cancellable_.get(); }

  // The reason to log for a failed step.
  std::string describe(const GError* error) const {
    if (expired_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return "no answer within " + std::to_string(operationBudget.count()) + " s";
    }
    return error->message;
  }

 private:
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::atomic<bool> expired_{false};
  std::jthread watchdog_;  // last: stopped and joined before the cancellable goes
};

// GIO would answer a missing bus address by running dbus-launch, which starts a bus of its own (and
// can block on X11). Only a bus that is already there is used: DBUS_SESSION_BUS_ADDRESS, or the
// per-user socket $XDG_RUNTIME_DIR/bus that GIO looks for next. Returns why there is none.
std::optional<std::string> missingSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) {
    if (std::string_view(address).find("autolaunch:") != std::string_view::npos) {
      return "DBUS_SESSION_BUS_ADDRESS asks for an autolaunched bus, which is never started";
    }
    return std::nullopt;
  }
  if (const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR"); runtimeDir && *runtimeDir) {
    struct stat status{};
    const std::string socket = std::string(runtimeDir) + "/bus";
    if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == ::getuid()) {
      return std::nullopt;
    }
  }
  return "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus)";
}

// Ends the service's session there (libsecret only forgets it, which would leave one session per call
// in the daemon for as long as the process lives), then drops the proxy.
struct ServiceClose {
  void operator()(SecretService* service) const {
    if (const gchar* session = secret_service_get_session_dbus_path(service)) {
      GDBusProxy* proxy = G_DBUS_PROXY(service);
      if (const gchar* owner = g_dbus_proxy_get_name_owner(proxy)) {
        g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), owner, session, "org.freedesktop.Secret.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
    }
    g_object_unref(service);
  }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceClose>;

// A Secret Service proxy of this call's own with an open session, or null after logging why not.
// libsecret's shared proxy is not used: it stays bound to the daemon it first met, so after a restart
// of the service every call would go to one that has exited. `failure` says what the caller could
// not do ("cannot read the key of account \"a\"").
ServicePtr connect(const Deadline& deadline, const std::string& failure) {
  if (auto reason = missingSessionBus()) {
    velmoraLog().error("Keychain unavailable: {}: {}", failure, *reason);
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
  if (!bus) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain unavailable: {}: cannot connect to the D-Bus session bus: {}", failure,
                       deadline.describe(error));
    return nullptr;
  }
  // GIO's shared session connection raises SIGTERM in the process when the bus goes away; a library
  // must not end its host for that.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);

  ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                              deadline.cancellable(), &error));
  if (!service) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain unavailable: {}: the Secret Service does not answer: {}", failure,
                       deadline.describe(error));
  }
  return service;
}

std::unique_ptr<GHashTable, HashTableUnref> itemAttributes(const std::string& account) {
  return std::unique_ptr<GHashTable, HashTableUnref>(secret_attributes_build(
      &genericPassword, "service", BundleIDHelper::bundleIdentifier().c_str(), "account", account.c_str(),
      nullptr));
}

// A lookup answers "nothing" both for a missing item and for one in a locked collection (whose unlock
// prompt failed or was dismissed); the state of the default collection tells the two apart.
bool defaultCollectionIsLocked(SecretService* service, const Deadline& deadline) {
  GError* error = nullptr;
  std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
  g_clear_error(&error);
  return collection && secret_collection_get_locked(collection.get());
}

}  // namespace

bool KeychainHelper::setAPIKey(const std::string& key, const std::string& account) {
  const std::string failure = "cannot store the key of account \"" + account + "\"";
  if (!isValidUTF8(key)) {
    velmoraLog().error("Keychain: {}: the key is not valid UTF-8", failure);
    return false;
  }
  const Deadline deadline;
  const ServicePtr service = connect(deadline, failure);
  if (!service) return false;
  const auto attributes = itemAttributes(account);

  // A missing old item is fine, and a failed deletion shows again in the add below.
  GError* error = nullptr;
  secret_service_clear_sync(service.get(), &genericPassword, attributes.get(), deadline.cancellable(), &error);
  g_clear_error(&error);

  const std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(key.data(), static_cast<gssize>(key.size()),
                                                                        "text/plain"));
  const std::string label = BundleIDHelper::bundleIdentifier() + ": " + account;
  const bool stored = secret_service_store_sync(service.get(), &genericPassword, attributes.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                                deadline.cancellable(), &error);
  if (!stored) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain: {}: {}", failure, error ? deadline.describe(error) : "the store refused the item");
  }
  return stored;
}

std::optional<std::string> KeychainHelper::apiKey(const std::string& account) {
  const std::string failure = "cannot read the key of account \"" + account + "\"";
  const Deadline deadline;
  const ServicePtr service = connect(deadline, failure);
  if (!service) return std::nullopt;

  GError* error = nullptr;
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_service_lookup_sync(
      service.get(), &genericPassword, itemAttributes(account).get(), deadline.cancellable(), &error));
  if (error) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain: {}: {}", failure, deadline.describe(error));
    return std::nullopt;
  }
  if (!value) {
    if (defaultCollectionIsLocked(service.get(), deadline)) {
      velmoraLog().error("Keychain locked: {}: the default collection of the Secret Service is locked", failure);
    }
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string key = data ? std::string(data, length) : std::string();
  if (!isValidUTF8(key)) {
    velmoraLog().error("Keychain: {}: the stored data is not valid UTF-8", failure);
    return std::nullopt;
  }
  return key;
}

}  // namespace velmora
