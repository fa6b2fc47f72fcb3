/*
 * Checks KeychainHelper, and the two authorization providers that read through it, against a
 * running Secret Service and against a bus that is absent, dead, silent or restarted. Tests on the
 * fixture share one test keyring, so each works on recorded account names that teardown empties
 * again. Tests that point the process at another bus run their body through inFreshProcess,
 * because the connection cannot be replaced from outside once made. The body's failures travel
 * back as stderr text and an exit status. A LogCapture is opened just before the calls it judges,
 * so that the log lines of the preparation do not count.
 */
#include "velmora/auth/keychain_helper.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/private_bus.hpp"
#include "testing/scoped_env.hpp"
#include "testing/secret_service.hpp"
#include "testing/temporary_directory.hpp"
#include "velmora/auth/openai_api_key_authorization_provider.hpp"
#include "velmora/auth/openai_environment_authorization_provider.hpp"
#include "velmora/support/logging.hpp"

namespace velmora {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using AuthorizationError = LLM::Authorization::AuthorizationError;
using Attributes = std::map<std::string, std::string>;

// Filters on the err level so that a test can demand exactly one error while debug lines, such as
// the provider's "No API key set in keychain.", pass through uncounted.
std::vector<std::string> errorLines(const LogCapture& capture) {
  std::vector<std::string> errors;
  for (const auto& line : capture.lines()) {
    if (line.level == spdlog::level::err) errors.push_back(line.message);
  }
  return errors;
}

// Looks at lines of every level, since a key written to a debug line would be as bad as one in an
// error.
bool anyLineContains(const LogCapture& capture, const std::string& text) {
  for (const auto& line : capture.lines()) {
    if (line.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// Tests compare the whole map, so an item with an additional, missing or renamed attribute fails,
// not only one with a wrong account.
Attributes expectedAttributes(const std::string& account) {
  return {{"account", account},
          {"service", BundleIDHelper::bundleIdentifier()},
          {"xdg:schema", "org.freedesktop.Secret.Generic"}};
}

// Against the throw-away keyring of scripts/keyring-env.sh; removes what each test stored.
class KeychainHelperTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp before store_ is filled, and gtest then leaves out the test
  // body. Bodies may therefore use store_ without checking it.
  void SetUp() override {
    if (!testing::testKeyringPassword()) {
      GTEST_SKIP() << "needs the private test keyring: . scripts/keyring-env.sh; keyring_start";
    }
    store_.emplace();
  }
  void TearDown() override {
    // gtest calls TearDown after a skipped SetUp too, and then there is no store to clean.
    if (!store_) return;
    for (const auto& account : accounts_) store_->remove(account);
  }

  // The name is recorded before the test can store anything under it, so an ASSERT that ends the
  // test early still leaves nothing in the keyring. The result is a copy, because a reference into
  // accounts_ would dangle once a later call makes the vector grow.
  std::string account(std::string_view name) {
    accounts_.push_back(testing::uniqueAccount(name));
    return accounts_.back();
  }
  // The provider's fixed account, emptied now and again after the test.
  std::string providerAccount() {
    // The provider takes no account name, so its tests cannot use a unique one. A key left by an
    // interrupted run would make the test for a missing key fail, hence the removal before use.
    accounts_.emplace_back(OpenAIAPIKeyAuthorizationProvider::keychainAccount);
    store_->remove(accounts_.back());
    return accounts_.back();
  }

  // Holds a value only between a SetUp that found the keyring password and the end of the test.
  std::optional<testing::SecretServiceFixture> store_;
  // Names handed out, not items known to exist: TearDown also calls remove for accounts that were
  // deleted by the test or never stored.
  std::vector<std::string> accounts_;
};

TEST_F(KeychainHelperTest, StoresOneGenericPasswordItemAndReadsTheKeyBackExactly) {
  // The empty key must come back as an empty string, which differs from nullopt for no key. The
  // key with a NUL needs its length given, 3 + 1 + 6 = 10 bytes, because construction from a plain
  // literal would stop after "nul".
  const std::vector<std::string> keys{"sk-proj-Abc123_xyz", "", "ключ 🔑 clé", std::string("nul\0inside", 10),
                                      std::string(4096, 'k')};
  for (const auto& key : keys) {
    // Cutting at 20 bytes matters only for the 4096-byte key, which would otherwise fill the
    // failure message. PrintToString escapes the NUL.
    SCOPED_TRACE(::testing::PrintToString(key.substr(0, 20)));
    // Each key gets an account of its own, so the single item found below was created by this
    // round and is not a replacement of the last one.
    const std::string name = account("roundtrip");
    LogCapture capture;
    ASSERT_TRUE(KeychainHelper::setAPIKey(key, name));
    EXPECT_EQ(KeychainHelper::apiKey(name), key);
    EXPECT_EQ(store_->items(name), std::vector<Attributes>{expectedAttributes(name)});
    EXPECT_TRUE(capture.lines().empty());
  }
}

// Storing twice under one account must overwrite: an added second item would make the count 2 and
// leave it open which key a read returns.
TEST_F(KeychainHelperTest, ReplacingAKeyLeavesOneItemHoldingTheNewKey) {
  const std::string name = account("replace");
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-A", name));
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-B", name));
  EXPECT_EQ(KeychainHelper::apiKey(name), "key-B");
  EXPECT_EQ(store_->items(name).size(), 1U);
}

TEST_F(KeychainHelperTest, AccountsAreSeparateAndAMissingOneIsNoErrorInAnUnlockedStore) {
  const std::string first = account("first");
  const std::string second = account("second");
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-first", first));
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-second", second));
  EXPECT_EQ(KeychainHelper::apiKey(first), "key-first");
  EXPECT_EQ(KeychainHelper::apiKey(second), "key-second");

  // Opened after the two stores, so it covers the lookup of the missing account alone. That lookup
  // has to be silent at every level, which sets it apart from a locked or unreachable store, where
  // an error is logged.
  LogCapture capture;
  EXPECT_EQ(KeychainHelper::apiKey(account("never-stored")), std::nullopt);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(KeychainHelperTest, DeletingRemovesEveryItemOfTheAccountOnlyAndAMissingOneIsNoFailure) {
  const std::string gone = account("delete");
  const std::string kept = account("kept");
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-gone", gone));
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-kept", kept));
  EXPECT_TRUE(KeychainHelper::isAvailable());
  // Covers both deletions and the reads between them. The second deletion finds no item and must
  // still return true without a line, so callers may delete without asking first.
  LogCapture capture;
  EXPECT_TRUE(KeychainHelper::deleteAPIKey(gone));
  EXPECT_EQ(KeychainHelper::apiKey(gone), std::nullopt);
  EXPECT_TRUE(store_->items(gone).empty());
  EXPECT_EQ(KeychainHelper::apiKey(kept), "key-kept");
  EXPECT_TRUE(KeychainHelper::deleteAPIKey(gone));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(KeychainHelperTest, RefusesAKeyThatIsNotUTF8AndLeavesTheStoredOneAlone) {
  const std::string name = account("not-utf8");
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-kept", name));
  // The samples break UTF-8 in different ways: a byte it never uses, a lead byte with nothing
  // after it, an encoded surrogate, an overlong form and a stray continuation byte. A check that
  // only looks for bytes above 0x7f, or only at lengths, would not tell them from valid text such
  // as the Cyrillic key above.
  for (const std::string bad : {"\xff", "sk-\xc3", "\xed\xa0\x80", "\xc0\xaf", "ok\x80"}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    LogCapture capture;
    EXPECT_FALSE(KeychainHelper::setAPIKey(bad, name));
    EXPECT_EQ(errorLines(capture),
              std::vector<std::string>{"Keychain: cannot store the key of account \"" + name +
                                       "\": the key is not valid UTF-8"});
  }
  // Read after all five refusals: the check has to come before the old item is touched, or a
  // refused key would cost the user the working one.
  EXPECT_EQ(KeychainHelper::apiKey(name), "key-kept");
}

TEST_F(KeychainHelperTest, StoredDataThatIsNotUTF8ReadsAsNoKey) {
  const std::string name = account("raw");
  // Goes around setAPIKey, which refuses such bytes, to imitate an item written by another
  // program. The length of 3 keeps the trailing NUL in the data.
  store_->storeRaw(name, std::string("\xff\xfe\0", 3));
  LogCapture capture;
  EXPECT_EQ(KeychainHelper::apiKey(name), std::nullopt);
  EXPECT_EQ(errorLines(capture), std::vector<std::string>{"Keychain: cannot read the key of account \"" + name +
                                                          "\": the stored data is not valid UTF-8"});
}

TEST_F(KeychainHelperTest, ALockedCollectionIsLoggedAsLockedNotAsAMissingKey) {
  const std::string name = account("locked");
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-before-lock", name));
  store_->lockDefaultCollection();
  // Unlocks in a destructor because the ASSERT further down can return early, and the keyring is
  // shared with the other tests. The destructor also runs before TearDown, which then removes the
  // account from an unlocked collection. Exceptions are caught since one leaving a destructor ends
  // the process. The password can be dereferenced because SetUp skips the test without it.
  struct Unlock {
    testing::SecretServiceFixture& store;
    ~Unlock() {
      try {
        store.unlockDefaultCollection(*testing::testKeyringPassword());
      } catch (const std::exception& error) {
        ADD_FAILURE() << "the test keyring stays locked: " << error.what();
      }
    }
  } unlockAfterwards{*store_};

  // A lookup in a locked collection returns nullopt just like a missing key, so the log line is
  // the only way to tell the two apart. That is why its full text is compared.
  LogCapture reading;
  EXPECT_EQ(KeychainHelper::apiKey(name), std::nullopt);
  EXPECT_EQ(errorLines(reading),
            std::vector<std::string>{"Keychain locked: cannot read the key of account \"" + name +
                                     "\": the default collection of the Secret Service is locked"});

  LogCapture writing;
  EXPECT_FALSE(KeychainHelper::setAPIKey("key-while-locked", name));
  const auto errors = errorLines(writing);
  ASSERT_EQ(errors.size(), 1U);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The
  // remaining text is held only to mention "locked", not to an exact wording.
  EXPECT_EQ(errors[0].rfind("Keychain: cannot store the key of account \"" + name + "\": ", 0), 0U) << errors[0];
  EXPECT_NE(errors[0].find("locked"), std::string::npos) << errors[0];
  EXPECT_FALSE(anyLineContains(writing, "key-while-locked"));
}

TEST_F(KeychainHelperTest, CallsFromManyThreadsAtOnceEachSeeTheirOwnAccount) {
  std::vector<std::string> names;
  // All names are made before a thread starts, because account() appends to accounts_ without a
  // lock. While the threads run, names is only read.
  for (int i = 0; i < 8; ++i) names.push_back(account("thread"));
  // One counter for each thread, so none is written by two threads and no lock is needed. Counting
  // here also keeps the expectations on the main thread.
  std::vector<int> failures(names.size(), 0);
  {
    // The jthreads join when this block ends, so failures is complete and no longer written to
    // when it is compared below.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The index is captured by value: by reference, a thread could see the value the loop has
      // already moved on to.
      threads.emplace_back([&, i] {
        for (int round = 0; round < 5; ++round) {
          const std::string key = "key-" + std::to_string(i) + "-" + std::to_string(round);
          if (!KeychainHelper::setAPIKey(key, names[i]) || KeychainHelper::apiKey(names[i]) != key) ++failures[i];
        }
      });
    }
  }
  EXPECT_EQ(failures, std::vector<int>(names.size(), 0));
  // Each account was stored five times, so a count above 1 would mean that concurrent calls
  // created items where they should have replaced one.
  for (const auto& name : names) EXPECT_EQ(store_->items(name).size(), 1U) << name;
}

TEST_F(KeychainHelperTest, ProviderThrowsAndLogsOnceWhenNoKeyIsStored) {
  providerAccount();
  // A key under a different account shows that the provider looks for its own account and does not
  // take whichever item the store holds.
  ASSERT_TRUE(KeychainHelper::setAPIKey("key-of-another-account", account("provider-other")));
  OpenAIAPIKeyAuthorizationProvider provider;
  LogCapture capture;
  try {
    provider.requestAuthorization();
    ADD_FAILURE() << "no error thrown";
  } catch (const AuthorizationError& error) {
    EXPECT_EQ(error.kind(), AuthorizationError::Kind::unableToGetAPIKey);
  }
  const auto lines = capture.lines();
  // The single line is at debug level: having no key yet is a normal state, and with the store
  // reachable no error line may come before it.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, spdlog::level::debug);
  EXPECT_EQ(lines[0].message, "No API key set in keychain.");
  EXPECT_EQ(capture.messages("Velmora"), std::vector<std::string>{"No API key set in keychain."});
}

TEST_F(KeychainHelperTest, ProviderReadsTheStoredKeyAfreshOnEveryCall) {
  const std::string fixed = providerAccount();
  // Pins the literal value, since keys already stored under this name would no longer be found if
  // the constant changed.
  EXPECT_EQ(fixed, "llm.openAI.apiKey");
  // One provider serves both requests, so a key cached at construction or at the first call would
  // show as "sk-first" in the second comparison.
  OpenAIAPIKeyAuthorizationProvider provider;
  ASSERT_TRUE(KeychainHelper::setAPIKey("sk-first", fixed));
  EXPECT_EQ(provider.requestAuthorization(), LLM::Authorization::apiKey("sk-first"));
  ASSERT_TRUE(KeychainHelper::setAPIKey("sk-second", fixed));
  EXPECT_EQ(provider.requestAuthorization(), LLM::Authorization::apiKey("sk-second"));
}

// The environment's provider asks the store only when OPENAI_API_KEY is not set.
TEST_F(KeychainHelperTest, EnvironmentProviderFallsBackToTheStoredKeyWithTheEnvironmentsProject) {
  ASSERT_TRUE(KeychainHelper::setAPIKey("sk-stored", providerAccount()));
  const ScopedEnv project("OPENAI_PROJECT_ID", "proj_1");
  const ScopedEnv organization("OPENAI_ORG_ID", std::nullopt);
  OpenAIEnvironmentAuthorizationProvider provider;
  {
    // Unset only for this block. Afterwards the variable is set while "sk-stored" is still in the
    // keyring, so the last expectation shows that the environment wins over the store, with the
    // project applied in both cases.
    const ScopedEnv key("OPENAI_API_KEY", std::nullopt);
    EXPECT_EQ(provider.requestAuthorization(), LLM::Authorization::apiKey("sk-stored", {.project = "proj_1"}));
  }
  const ScopedEnv key("OPENAI_API_KEY", "sk-env");
  EXPECT_EQ(provider.requestAuthorization(), LLM::Authorization::apiKey("sk-env", {.project = "proj_1"}));
}

// --- Without a reachable Secret Service -------------------------------------------------------------
// GIO and libsecret keep their connection for the life of the process, so each case runs in a process
// of its own: gtest's "threadsafe" death-test style starts the test program afresh for the statement.
// The child hands its failed expectations to the parent through stderr and its exit status.
[[noreturn]] void exitWithFailuresReported() {
  // Reads the parts recorded so far for the running test, which in the child are the failures of
  // the body. They would otherwise be lost with the process, as the parent sees only stderr and
  // the exit status.
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                   part.message());
    }
  }
  // _Exit skips static destructors and exit handlers, so nothing that libraries do at shutdown can
  // alter the status. Nothing printed above is lost, as stderr is not buffered.
  std::_Exit(result->Failed() ? 1 : 0);
}

// The body is a callable and not inline code because a failed ASSERT returns from the enclosing
// function: here it leaves only the body, and the report below still runs. Returning from the body
// also destroys its local objects, such as a private bus or temporary directory, which _Exit would
// not do. A child ended by a signal fails the expectation too, since only exit code 0 is accepted.
template <class Body>
void inFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        exitWithFailuresReported();
      },
      ::testing::ExitedWithCode(0), "");
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    path_ = testing::makeTemporaryDirectory("velmora-keychain");
  }
  ~TemporaryDirectory() {
    // With an error_code, remove_all reports file system errors there and does not throw them out
    // of the destructor. A directory that cannot be removed is simply left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Lists directories as well as files at every depth, so an empty result means that nothing at all
// was created. The directory itself must exist, or the iterator throws.
std::vector<std::string> filesUnder(const std::filesystem::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    found.push_back(entry.path().string());
  }
  return found;
}

// Points every place a file-based fallback could write (home, XDG directories, libsecret's own file
// backend) into an empty directory, for the life of the object.
class IsolatedHome {
 public:
  // Members are initialised in the order of their declaration: the scratch directory first, then
  // the path inside it, then prepare, which needs that path.
  IsolatedHome() : home_(scratch_.path() / "home"), variables_(prepare(home_)) {}

  // Looks at home only. What a test puts into the scratch directory itself, such as a fake program
  // or a socket, is not counted as a file written by the helper.
  std::vector<std::string> files() const { return filesUnder(home_); }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

 private:
  // Creates the directory before any variable names it. The settings are held by pointer, so a
  // growing vector moves pointers and never a ScopedEnv. The names are all different, so the order
  // in which they are undone does not matter.
  static std::vector<std::unique_ptr<ScopedEnv>> prepare(const std::filesystem::path& home) {
    std::filesystem::create_directory(home);
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      set.push_back(std::make_unique<ScopedEnv>(name, home.string()));
    }
    // Makes the unwanted fallback as easy as possible: if the helper let libsecret choose its
    // backend, the key would land in the keyring file under home and files() would report it.
    set.push_back(std::make_unique<ScopedEnv>("SECRET_BACKEND", "file"));
    set.push_back(std::make_unique<ScopedEnv>("SECRET_FILE_TEST_PATH", (home / "keyring").string()));
    set.push_back(std::make_unique<ScopedEnv>("SECRET_FILE_TEST_PASSWORD", "file-backend-password"));
    return set;
  }

  // Declared first so that it is destroyed last: the environment is restored before the directory
  // it points to disappears.
  TemporaryDirectory scratch_;
  std::filesystem::path home_;
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

// Storing, reading and the provider each fail fast with exactly one error line that names the
// operation and contains `reason`, and never mentions the key.
void expectEachOperationFailsWithOneLine(const std::string& reason) {
  const std::string key = "sk-must-never-be-logged";
  const std::string account = testing::uniqueAccount("unreachable");
  // One clock runs across all the blocks below, so the one-second limit at the end is for the
  // operations together, not for each.
  const auto started = std::chrono::steady_clock::now();
  {
    LogCapture capture;
    EXPECT_FALSE(KeychainHelper::setAPIKey(key, account));
    const auto errors = errorLines(capture);
    // Fatal because errors[0] is read next. It ends only this helper, and the caller's body
    // carries on with its own checks.
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].rfind("Keychain unavailable: cannot store the key of account \"" + account + "\": ", 0), 0U)
        << errors[0];
    EXPECT_NE(errors[0].find(reason), std::string::npos) << errors[0];
    EXPECT_FALSE(anyLineContains(capture, key));
  }
  {
    LogCapture capture;
    EXPECT_EQ(KeychainHelper::apiKey(account), std::nullopt);
    const auto errors = errorLines(capture);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].rfind("Keychain unavailable: cannot read the key of account \"" + account + "\": ", 0), 0U)
        << errors[0];
    EXPECT_NE(errors[0].find(reason), std::string::npos) << errors[0];
  }
  {
    LogCapture capture;
    OpenAIAPIKeyAuthorizationProvider provider;
    EXPECT_THROW(provider.requestAuthorization(), AuthorizationError);
    // The error comes from the store lookup. The provider's own line follows it at debug level, so
    // it is the last line but not part of this count.
    EXPECT_EQ(errorLines(capture).size(), 1U);
    EXPECT_EQ(capture.lines().back().message, "No API key set in keychain.");
  }
  {
    LogCapture capture;
    // Contrast with deleting a missing account, which succeeds: here it is unknown whether a key
    // remains, so the result has to be false.
    EXPECT_FALSE(KeychainHelper::deleteAPIKey(account));
    const auto errors = errorLines(capture);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].rfind("Keychain unavailable: cannot delete the key of account \"" + account + "\": ", 0), 0U)
        << errors[0];
  }
  {
    LogCapture capture;
    // Asking whether the store is there is not a failed operation, so the answer false comes
    // without a line at any level.
    EXPECT_FALSE(KeychainHelper::isAvailable());
    EXPECT_TRUE(capture.lines().empty());
  }
  // Generous: what this guards against is a bus being launched or a call waiting for its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(KeychainWithoutSecretServiceDeathTest, FailsAtOnceWithOneLineAndWritesNoFile) {
  struct Case {
    const char* name;
    std::optional<std::string> busAddress;  // relative paths are made absolute in the scratch directory
    const char* reason;
  };
  const std::vector<Case> cases{
      {"address of a dead socket", "unix:path=nothing-listens", "cannot connect to the D-Bus session bus"},
      {"no address, X11 display set", std::nullopt, "no D-Bus session bus"},
      {"autolaunch address", "autolaunch:", "autolaunched bus, which is never started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child runs this test again from its start and passes over the statements of other cases,
    // so each case begins with no connection made by an earlier one.
    inFreshProcess([&] {
      IsolatedHome home;
      // GIO would run dbus-launch for a missing address when there is a display; this one leaves a mark.
      const auto bin = home.scratch() / "bin";
      std::filesystem::create_directory(bin);
      // The script uses only shell built-ins: the redirection creates the empty file "launched",
      // then it exits with 1. The stream is a temporary, closed at the end of this statement, so
      // the script is not still open for writing when something tries to run it.
      std::ofstream(bin / "dbus-launch") << "#!/bin/sh\n: > '" << (bin / "launched").string() << "'\nexit 1\n";
      std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
      // The fake's directory comes first, so it is found before an installed dbus-launch, while sh
      // and other programs stay reachable.
      const ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
      const ScopedEnv display("DISPLAY", ":0");
      std::optional<std::string> address = c.busAddress;
      // The prefix is 10 characters long, so "unix:path=nothing-listens" becomes "unix:path=", the
      // scratch path and "/nothing-listens", a socket nobody creates. The autolaunch address and
      // the unset one pass through unchanged.
      if (address && address->rfind("unix:path=", 0) == 0) {
        address = "unix:path=" + (home.scratch() / address->substr(10)).string();
      }
      const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);

      expectEachOperationFailsWithOneLine(c.reason);
      EXPECT_EQ(home.files(), std::vector<std::string>{});
      EXPECT_FALSE(std::filesystem::exists(bin / "launched"));
    });
  }
}

TEST(KeychainWithoutSecretServiceDeathTest, ABusThatGoesAwayLeavesTheProcessRunningAndANewOneIsUsed) {
  inFreshProcess([] {
    IsolatedHome home;
    testing::PrivateBus bus;
    // Optional, so that the setting can be ended and made again for the second bus within the same
    // body.
    std::optional<ScopedEnv> address(std::in_place, "DBUS_SESSION_BUS_ADDRESS", bus.address());
    expectEachOperationFailsWithOneLine("the Secret Service does not answer");

    // The same process has just failed on this bus for lack of a service, so the calls below also
    // show that such a failure is not remembered.
    bus.startSecretService();
    const std::string account = testing::uniqueAccount("bus-goes-away");
    ASSERT_TRUE(KeychainHelper::setAPIKey("sk-before-the-bus-goes", account));
    ASSERT_EQ(KeychainHelper::apiKey(account), "sk-before-the-bus-goes");

    // GIO ends the process (SIGTERM) when a shared connection that exits on close loses its bus; it does
    // so from the default main context, which a host with a GLib main loop runs.
    bus.stop();
    // Plays the part of a host's main loop for at least 30 × 10 ms = 300 ms, so that the closing
    // of the connection is dispatched. FALSE keeps each iteration from blocking, and the inner
    // loop drains what is ready. Were the process ended here, the parent would see a signal in
    // place of exit code 0.
    for (int i = 0; i < 30; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
      LogCapture capture;
      EXPECT_EQ(KeychainHelper::apiKey(account), std::nullopt);
      EXPECT_EQ(errorLines(capture).size(), 1U);
    }

    testing::PrivateBus another;
    another.startSecretService();
    // Ends the first setting before the second is made, so the two never overlap and the address
    // of the stopped bus is not what gets restored later.
    address.reset();
    address.emplace("DBUS_SESSION_BUS_ADDRESS", another.address());
    EXPECT_TRUE(KeychainHelper::setAPIKey("sk-on-the-new-bus", account));
    EXPECT_EQ(KeychainHelper::apiKey(account), "sk-on-the-new-bus");
    EXPECT_EQ(home.files(), std::vector<std::string>{});
  });
}

// A long-running host outlives a restart of the Secret Service on the same bus: the calls after it
// reach the new service, and while there is none each fails at once with one line.
TEST(KeychainOnAPrivateBusDeathTest, CallsReachTheServiceThatRunsNowNotTheOneThatExited) {
  inFreshProcess([] {
    IsolatedHome home;
    testing::PrivateBus bus;
    bus.startSecretService();
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const std::string account = testing::uniqueAccount("restart");
    ASSERT_TRUE(KeychainHelper::setAPIKey("sk-before-the-restart", account));
    ASSERT_EQ(KeychainHelper::apiKey(account), "sk-before-the-restart");

    // No keychain call is made between stop and start, so the helper first meets the change in the
    // read below. That read has to succeed at once and without an error line, not fail once and
    // recover on the next call.
    bus.stopSecretService();
    bus.startSecretService();
    {
      LogCapture capture;
      EXPECT_EQ(KeychainHelper::apiKey(account), "sk-before-the-restart");
      EXPECT_TRUE(KeychainHelper::setAPIKey("sk-after-the-restart", account));
      EXPECT_EQ(KeychainHelper::apiKey(account), "sk-after-the-restart");
      EXPECT_EQ(errorLines(capture), std::vector<std::string>{});
    }

    bus.stopSecretService();
    {
      LogCapture capture;
      // The bus is up but the service is gone, which can be known immediately: the limit of one
      // second makes sure that the call does not use up the 5 s allowed for a service that is
      // merely slow.
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(KeychainHelper::apiKey(account), std::nullopt);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
      const auto errors = errorLines(capture);
      ASSERT_EQ(errors.size(), 1U);
      EXPECT_EQ(errors[0].rfind("Keychain unavailable: cannot read the key of account \"" + account + "\": ", 0), 0U)
          << errors[0];
    }

    bus.startSecretService();
    EXPECT_EQ(KeychainHelper::apiKey(account), "sk-after-the-restart");
    EXPECT_EQ(home.files(), std::vector<std::string>{});
  });
}

// On a bus of its own, where no other client holds sessions.
TEST(KeychainOnAPrivateBusDeathTest, EveryCallClosesTheSessionItOpened) {
  inFreshProcess([] {
    testing::PrivateBus bus;
    bus.startSecretService();
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const testing::SecretServiceFixture store;
    // Compared with a count taken beforehand and not with zero, so that a session held by the
    // fixture itself does not matter.
    const std::size_t before = store.openSessions();
    const std::string account = testing::uniqueAccount("sessions");
    // Five rounds of three calls make 15, so even a leak in one kind of call adds five sessions.
    // The read of an unknown account covers the path that returns without a key.
    for (int round = 0; round < 5; ++round) {
      ASSERT_TRUE(KeychainHelper::setAPIKey("key-" + std::to_string(round), account));
      ASSERT_EQ(KeychainHelper::apiKey(account), "key-" + std::to_string(round));
      EXPECT_EQ(KeychainHelper::apiKey(testing::uniqueAccount("sessions-missing")), std::nullopt);
    }
    // Every call has waited for its Close to be answered; a service that drops the session object
    // a moment later is given time (a leak keeps the count up however long this waits).
    std::size_t after = store.openSessions();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops as soon as the counts agree, so the full ten seconds pass only when the test is about
    // to fail.
    while (after != before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = store.openSessions();
    }
    EXPECT_EQ(after, before);
  });
}

TEST(KeychainOnAPrivateBusDeathTest, AServiceThatStopsAnsweringIsGivenUpOnAfterTheBudget) {
  inFreshProcess([] {
    testing::PrivateBus bus;
    bus.startSecretService();
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const std::string account = testing::uniqueAccount("paused");
    ASSERT_TRUE(KeychainHelper::setAPIKey("sk-stored", account));

    // A paused service differs from a stopped one: it still exists but sends no reply, so only the
    // helper's own time limit can end the call.
    bus.pauseSecretService(true);
    {
      LogCapture capture;
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(KeychainHelper::apiKey(account), std::nullopt);
      // The limit in the message is 5 s, and the 3 s on top allow for a slow machine while still
      // catching a much longer default timeout.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
      const auto errors = errorLines(capture);
      ASSERT_EQ(errors.size(), 1U);
      EXPECT_EQ(errors[0].rfind("Keychain unavailable: cannot read the key of account \"" + account + "\": ", 0), 0U)
          << errors[0];
      EXPECT_NE(errors[0].find("no answer within 5 s"), std::string::npos) << errors[0];
    }
    bus.pauseSecretService(false);
    // The call that was given up must not spoil later ones: once the service runs again, the same
    // process reads the key stored before the pause.
    EXPECT_EQ(KeychainHelper::apiKey(account), "sk-stored");
  });
}

TEST(KeychainWithoutSecretServiceDeathTest, ABusThatNeverAnswersIsGivenUpOnAfterTheBudget) {
  inFreshProcess([] {
    IsolatedHome home;
    // Accepts connections (the backlog does) and never says a word.
    const auto socketPath = home.scratch() / "silent.sock";
    // No accept follows, so a client can connect but waits for an answer to its handshake. This
    // puts the time limit to the test while connecting, where the paused service does so after a
    // connection exists.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // string::copy writes no terminating NUL. The structure starts out zeroed and at most all but
    // one byte of the path is filled, so the last byte stays zero.
    socketPath.string().copy(where.sun_path, sizeof where.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath.string());

    LogCapture capture;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(KeychainHelper::apiKey(testing::uniqueAccount("silent")), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    const auto errors = errorLines(capture);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].find("no answer within 5 s"), std::string::npos) << errors[0];
    ::close(listener);
  });
}

}  // namespace
}  // namespace velmora
