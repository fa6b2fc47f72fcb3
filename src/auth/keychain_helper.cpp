#include "velmora/auth/keychain_helper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// For the session's object path, which the service is told to close.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "velmora/support/logging.hpp"
#include "velmora/support/utf8.hpp"

namespace velmora {

namespace {

// The longest one call may take, prompts included.
constexpr int operationBudgetMs = 5000;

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
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceUnref {
  void operator()(GSource* source) const { g_source_unref(source); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// One credential-store call: its asynchronous D-Bus steps run on a main context of its own, pushed
// as this thread's default for the call's lifetime (so every proxy, signal subscription and reply of
// the call belongs to it alone), and a timeout source on that context cancels the call's GCancellable
// once the budget is spent, which makes the pending step return with G_IO_ERROR_CANCELLED.
class BoundedCall {
 public:
  BoundedCall() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_.get());
    timeout_.reset(g_timeout_source_new(static_cast<guint>(operationBudgetMs)));
    g_source_set_callback(timeout_.get(), &BoundedCall::expire, this, nullptr);
    g_source_attach(timeout_.get(), context_.get());
  }
  ~BoundedCall() {
    g_source_destroy(timeout_.get());
    g_main_context_pop_thread_default(context_.get());
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

  // Starts one step with `start(callback, data)` and runs the context until the step has finished;
  // the result is for the step's _finish function and stays valid until the next step.
  template <class Start>
  GAsyncResult* await(Start start) {
    result_.reset();
    start(&BoundedCall::finished, this);
    while (!result_) g_main_context_iteration(context_.get(), TRUE);
    return result_.get();
  }

  // The reason to log for a failed step.
  std::string describe(const GError* error) const {
    if (expired_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return "no answer within " + std::to_string(operationBudgetMs / 1000) + " s";
    }
    return error->message;
  }

 private:
  static gboolean expire(gpointer self) {
    auto* call = static_cast<BoundedCall*>(self);
    call->expired_ = true;
    g_cancellable_cancel(call->cancellable_.get());
    return G_SOURCE_REMOVE;
  }
  static void finished(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedCall*>(self)->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
  }

  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::unique_ptr<GSource, SourceUnref> timeout_;
  std::unique_ptr<GAsyncResult, ObjectUnref> result_;
  bool expired_ = false;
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
// in the daemon for as long as the process lives), then drops the proxy. Within the call's budget the
// answer is waited for, so the session is gone when the call returns; past it the request is only sent.
struct ServiceClose {
  BoundedCall* call = nullptr;

  void operator()(SecretService* service) const {
    const gchar* session = secret_service_get_session_dbus_path(service);
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    const std::unique_ptr<gchar, decltype(&g_free)> owner(session ? g_dbus_proxy_get_name_owner(proxy) : nullptr,
                                                          &g_free);
    if (owner) {
      GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
      const auto close = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus, owner.get(), session, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, data);
      };
      if (call && !g_cancellable_is_cancelled(call->cancellable())) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(bus, call->await([&](GAsyncReadyCallback done, gpointer data) {
          close(call->cancellable(), done, data);
        }), &error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);  // a session the service has dropped already is closed too
      } else {
        close(nullptr, nullptr, nullptr);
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
ServicePtr connect(BoundedCall& call, const std::string& failure, bool logs = true) {
  if (auto reason = missingSessionBus()) {
    if (logs) velmoraLog().error("Keychain unavailable: {}: {}", failure, *reason);
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(call.await([&](GAsyncReadyCallback done, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), done, data);
  }), &error);
  if (!bus) {
    const ErrorPtr owned(error);
    if (logs) velmoraLog().error("Keychain unavailable: {}: cannot connect to the D-Bus session bus: {}", failure,
                       call.describe(error));
    return nullptr;
  }
  // GIO's shared session connection raises SIGTERM in the process when the bus goes away; a library
  // must not end its host for that.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);

  ServicePtr service(secret_service_open_finish(call.await([&](GAsyncReadyCallback done, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable(), done, data);
  }), &error), ServiceClose{&call});
  if (!service) {
    const ErrorPtr owned(error);
    if (logs) velmoraLog().error("Keychain unavailable: {}: the Secret Service does not answer: {}", failure,
                       call.describe(error));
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
bool defaultCollectionIsLocked(SecretService* service, BoundedCall& call) {
  GError* error = nullptr;
  std::unique_ptr<SecretCollection, ObjectUnref> collection(
      secret_collection_for_alias_finish(call.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(),
                                    done, data);
      }), &error));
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
  BoundedCall call;
  const ServicePtr service = connect(call, failure);
  if (!service) return false;
  const auto attributes = itemAttributes(account);

  // A missing old item is fine, and a failed deletion shows again in the add below.
  GError* error = nullptr;
  secret_service_clear_finish(service.get(), call.await([&](GAsyncReadyCallback done, gpointer data) {
    secret_service_clear(service.get(), &genericPassword, attributes.get(), call.cancellable(), done, data);
  }), &error);
  g_clear_error(&error);

  const std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(key.data(), static_cast<gssize>(key.size()),
                                                                        "text/plain"));
  const std::string label = BundleIDHelper::bundleIdentifier() + ": " + account;
  const bool stored = secret_service_store_finish(service.get(), call.await([&](GAsyncReadyCallback done, gpointer data) {
    secret_service_store(service.get(), &genericPassword, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                         value.get(), call.cancellable(), done, data);
  }), &error);
  if (!stored) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain: {}: {}", failure, error ? call.describe(error) : "the store refused the item");
  }
  return stored;
}

std::optional<std::string> KeychainHelper::apiKey(const std::string& account) {
  const std::string failure = "cannot read the key of account \"" + account + "\"";
  BoundedCall call;
  const ServicePtr service = connect(call, failure);
  if (!service) return std::nullopt;

  GError* error = nullptr;
  const auto attributes = itemAttributes(account);
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_lookup_finish(service.get(), call.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_lookup(service.get(), &genericPassword, attributes.get(), call.cancellable(), done, data);
      }), &error));
  if (error) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain: {}: {}", failure, call.describe(error));
    return std::nullopt;
  }
  if (!value) {
    if (defaultCollectionIsLocked(service.get(), call)) {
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

bool KeychainHelper::deleteAPIKey(const std::string& account) {
  const std::string failure = "cannot delete the key of account \"" + account + "\"";
  BoundedCall call;
  const ServicePtr service = connect(call, failure);
  if (!service) return false;
  GError* error = nullptr;
  const auto attributes = itemAttributes(account);
  secret_service_clear_finish(service.get(), call.await([&](GAsyncReadyCallback done, gpointer data) {
    secret_service_clear(service.get(), &genericPassword, attributes.get(), call.cancellable(), done, data);
  }), &error);
  if (error) {
    const ErrorPtr owned(error);
    velmoraLog().error("Keychain: {}: {}", failure, call.describe(error));
    return false;
  }
  return true;
}

bool KeychainHelper::isAvailable() {
  BoundedCall call;
  return connect(call, "", false) != nullptr;
}

}  // namespace velmora
