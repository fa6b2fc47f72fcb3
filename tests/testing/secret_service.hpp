#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _SecretService SecretService;  // libsecret's, kept out of the tests' includes

namespace velmora::testing {

// The password of the throw-away keyring that scripts/keyring-env.sh starts, from
// VELMORA_TEST_KEYRING_PASSWORD; no value when the tests do not run against that keyring (tests that
// change the store then skip rather than touch someone's real one).
std::optional<std::string> testKeyringPassword();

// Arranges and inspects the library's items in the Secret Service directly, past KeychainHelper.
// Every call throws std::runtime_error when the service fails.
class SecretServiceFixture {
 public:
  SecretServiceFixture();
  ~SecretServiceFixture();
  SecretServiceFixture(const SecretServiceFixture&) = delete;
  SecretServiceFixture& operator=(const SecretServiceFixture&) = delete;

  // The attributes of every item with the library's service and this account, in every collection,
  // locked or not.
  std::vector<std::map<std::string, std::string>> items(const std::string& account) const;
  // Deletes the account's items.
  void remove(const std::string& account) const;
  // Stores arbitrary bytes as the account's item, as another client could.
  void storeRaw(const std::string& account, std::string_view data) const;

  // How many sessions the service holds open for its clients, this fixture's own included.
  std::size_t openSessions() const;

  void lockDefaultCollection() const;
  // gnome-keyring would ask a prompt (there is no display for it); its own interface takes the password.
  void unlockDefaultCollection(const std::string& password) const;

 private:
  SecretService* service_;
};

// An account name no other test (or earlier run) uses.
std::string uniqueAccount(std::string_view name);

}  // namespace velmora::testing
