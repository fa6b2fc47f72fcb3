#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::testing {

// A D-Bus session bus of the test's own with no service files: nothing on it can be activated, and the
// Secret Service is there only after startSecretService(). Everything lives in a temporary directory;
// the daemons are ended by their PIDs.
class PrivateBus {
 public:
  PrivateBus();  // throws std::runtime_error when the bus does not come up
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Runs gnome-keyring's Secret Service on this bus with an unlocked login collection; returns once it
  // owns its name (throws std::runtime_error when it does not). Its data directory outlives a stop, so
  // a service started again holds the items of the one before.
  void startSecretService();
  // Ends the Secret Service alone (the bus stays); returns once its name has no owner.
  void stopSecretService();
  // Stops and continues the Secret Service's process: while paused it owns its name and answers nothing.
  void pauseSecretService(bool paused);
  // Ends the Secret Service and the bus and waits for them; the address then leads nowhere.
  void stop();

 private:
  std::string directory_;
  std::string address_;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;

  void waitForSecretServiceOwner(bool owned) const;
};

}  // namespace velmora::testing
