#pragma once

#include <optional>
#include <string>

namespace velmora {

// Keeps API keys in the desktop's Secret Service (through libsecret): one generic-password item per
// account, found by the attributes service (the bundle identifier) and account, holding the key as
// UTF-8 text in the default collection.
//
// Every call is synchronous and safe from any thread; each opens a session with the service of its
// own (so a restarted service is found again) and closes it. Each gives up after 5 seconds (an
// unresponsive bus or service, an unlock prompt nobody answers), without a thread of its own. Without
// a reachable Secret Service they fail at once, with one error line on velmoraLog() (isAvailable
// excepted); they never start a D-Bus session bus of their own and never fall back to a file. Nothing
// of a key is ever logged.
struct KeychainHelper {
  // Replaces the key of `account`: deletes every matching item, then adds the new one. True when the
  // store accepted the new item; false for a key that is not valid UTF-8 (the store is left untouched)
  // and when the add fails (any old item is gone by then, unless the store refused to delete it).
  static bool setAPIKey(const std::string& key, const std::string& account);

  // The key stored for `account`; no value when there is none, when the store cannot be read (also
  // when its collection is locked) or when the stored data is not valid UTF-8.
  static std::optional<std::string> apiKey(const std::string& account);

  // Deletes every item of `account`. True when the service answered and none is left (also when there
  // was none); false when it cannot be reached or refused.
  static bool deleteAPIKey(const std::string& account);

  // Whether a Secret Service answers now (a headless machine usually has none). Logs nothing.
  static bool isAvailable();
};

}  // namespace velmora
