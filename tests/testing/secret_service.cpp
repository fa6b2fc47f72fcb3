/*
 * Works on the Secret Service along two paths that share the libsecret proxy service_: storing,
 * clearing and locking use libsecret's synchronous functions, while searching, counting sessions
 * and unlocking are D-Bus calls made through call(). Both paths address items by the same two
 * attributes, service and account, so items() finds what storeRaw() put in and remove() deletes
 * it. References are counted by hand: whoever asks call(), attributesOf() or defaultCollection()
 * for an object must release it.
 */
#include "testing/secret_service.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include <libsecret/secret.h>

#include "velmora/support/logging.hpp"

namespace velmora::testing {

namespace {

// The library's item class; restated here because it is what other clients see.
const SecretSchema genericPassword = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SecretSchemaAttributeType(0)}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* busName = "org.freedesktop.secrets";
constexpr int callTimeoutMs = 5000;

// Takes ownership of error and accepts null, since a libsecret call can come back empty without
// setting one; the text is then "what: failed". The message is copied before the GError that holds
// it is freed.
[[noreturn]] void fail(const char* what, GError* error) {
  std::string message = std::string(what) + ": " + (error ? error->message : "failed");
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

GHashTable* attributesOf(const std::string& account) {
  return secret_attributes_build(&genericPassword, "service", BundleIDHelper::bundleIdentifier().c_str(),
                                 "account", account.c_str(), nullptr);
}

// Returns a reply the caller must unref, or throws with the method's name. A floating parameters
// value, as g_variant_new returns, is consumed by the call. No reply type is demanded, so a
// caller's format string has to fit the method's real signature.
GVariant* call(SecretService* service, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), busName, path,
                                                interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                callTimeoutMs, nullptr, &error);
  if (!reply) fail(method, error);
  return reply;
}

// The lookup also returns null without an error when no collection has the default alias, and that
// throws too.
SecretCollection* defaultCollection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) fail("default collection", error);
  return collection;
}

}  // namespace

std::optional<std::string> testKeyringPassword() {
  const char* password = std::getenv("VELMORA_TEST_KEYRING_PASSWORD");
  // A variable that is set but empty counts as unset.
  if (!password || !*password) return std::nullopt;
  return std::string(password);
}

SecretServiceFixture::SecretServiceFixture() {
  GError* error = nullptr;
  // Opening the session now means that a later store does not open one between two openSessions()
  // counts.
  service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service_) fail("Secret Service", error);
}

SecretServiceFixture::~SecretServiceFixture() { g_object_unref(service_); }

std::vector<std::map<std::string, std::string>> SecretServiceFixture::items(const std::string& account) const {
  // Searched on the wire (SearchItems gives locked and unlocked paths), by service and account alone.
  GVariantBuilder query;
  g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&query, "{ss}", "service", BundleIDHelper::bundleIdentifier().c_str());
  g_variant_builder_add(&query, "{ss}", "account", account.c_str());
  GVariant* found = call(service_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                         g_variant_new("(a{ss})", &query));
  std::vector<std::map<std::string, std::string>> result;
  for (std::size_t list = 0; list < 2; ++list) {  // unlocked, then locked
    GVariant* paths = g_variant_get_child_value(found, list);
    for (std::size_t i = 0; i < g_variant_n_children(paths); ++i) {
      GVariant* pathValue = g_variant_get_child_value(paths, i);
      GVariant* reply = call(service_, g_variant_get_string(pathValue, nullptr), "org.freedesktop.DBus.Properties",
                             "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"));
      // The property arrives wrapped in a variant, and boxed is a new reference to its content.
      // The keys and values read below point into it, so emplace has to copy them before it is
      // released.
      GVariant* boxed = nullptr;
      g_variant_get(reply, "(v)", &boxed);
      std::map<std::string, std::string> attributes;
      GVariantIter iter;
      g_variant_iter_init(&iter, boxed);
      const gchar* key = nullptr;
      const gchar* value = nullptr;
      while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) attributes.emplace(key, value);
      result.push_back(std::move(attributes));
      g_variant_unref(boxed);
      g_variant_unref(reply);
      g_variant_unref(pathValue);
    }
    g_variant_unref(paths);
  }
  g_variant_unref(found);
  return result;
}

void SecretServiceFixture::remove(const std::string& account) const {
  GHashTable* attributes = attributesOf(account);
  GError* error = nullptr;
  secret_service_clear_sync(service_, &genericPassword, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  // Judged by error and not by the return value, which is also false when nothing matched:
  // removing an account without items is no failure.
  if (error) fail("clear", error);
}

void SecretServiceFixture::storeRaw(const std::string& account, std::string_view data) const {
  GHashTable* attributes = attributesOf(account);
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  GError* error = nullptr;
  // Storing under attributes that an item of the collection already has updates that item, so a
  // second call for the same account replaces the bytes.
  const bool stored = secret_service_store_sync(service_, &genericPassword, attributes, SECRET_COLLECTION_DEFAULT,
                                                "test item", value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!stored) fail("store", error);
}

// The service exposes a session as a child object of this path, so the count is the number of
// child nodes in the introspection XML.
std::size_t SecretServiceFixture::openSessions() const {
  GVariant* reply = call(service_, "/org/freedesktop/secrets/session", "org.freedesktop.DBus.Introspectable",
                         "Introspect", nullptr);
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  // xml points into reply, so the reply can go only after the parsing.
  g_variant_unref(reply);
  if (!node) fail("Introspect", error);
  // nodes is null or a null-terminated array: with two children, nodes[0] and nodes[1] are counted
  // and nodes[2] ends the loop at 2.
  std::size_t sessions = 0;
  while (node->nodes && node->nodes[sessions]) ++sessions;
  g_dbus_node_info_unref(node);
  return sessions;
}

void SecretServiceFixture::lockDefaultCollection() const {
  SecretCollection* collection = defaultCollection(service_);
  GList* objects = g_list_append(nullptr, collection);
  GError* error = nullptr;
  const int locked = secret_service_lock_sync(service_, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  // One object was handed in, so 1 means success. A count of 0 can come without an error, which
  // fail() accepts.
  if (locked != 1) fail("lock", error);
}

void SecretServiceFixture::unlockDefaultCollection(const std::string& password) const {
  SecretCollection* collection = defaultCollection(service_);
  // Copied because the text belongs to the proxy, which is released on the next line.
  const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  g_object_unref(collection);
  // A "plain" session: the password travels unencrypted over the private test bus.
  GVariant* opened = call(service_, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")));
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  // output is a new reference, but session points into opened, so opened must live until Close has
  // been sent.
  g_variant_get(opened, "(v&o)", &output, &session);
  // The secret is a structure of session path, algorithm parameters (no bytes here), value and
  // content type. It stays floating, and the g_variant_new below consumes it.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
  g_variant_unref(call(service_, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                       "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path.c_str(), secret)));
  // Without this the extra session would still show up in openSessions().
  g_variant_unref(call(service_, session, "org.freedesktop.Secret.Session", "Close", nullptr));
  g_variant_unref(output);
  g_variant_unref(opened);
}

std::string uniqueAccount(std::string_view name) {
  static std::atomic<int> counter{0};
  // The first call with "a" in process 4321 gives "test.a.4321.1", the next one ends in ".2"; the
  // atomic counter keeps concurrent calls apart.
  return "test." + std::string(name) + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

}  // namespace velmora::testing
