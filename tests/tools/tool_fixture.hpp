#pragma once

// The fixture of the tests that run the velmora program against a local server.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.hpp"
#include "testing/local_server.hpp"
#include "testing/temporary_directory.hpp"
#include "velmora/support/base64.hpp"
#include "velmora/support/bytes.hpp"

namespace velmora {

using Environment = std::map<std::string, std::optional<std::string>>;

const std::string kKey = "sk-tool-test-key";
// A PNG's first bytes are enough for the MIME sniffing.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixel";

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A whole Responses reply with one message of `text` and token counts.
inline std::string replyWith(const std::string& id, const std::string& text) {
  using nlohmann::json;
  const json message{{"id", "msg_1"},
                     {"type", "message"},
                     {"status", "completed"},
                     {"role", "assistant"},
                     {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
  return json{{"id", id},
              {"object", "response"},
              {"status", "completed"},
              {"model", "gpt-4.1-nano"},
              {"output", json::array({message})},
              {"usage",
               {{"input_tokens", 12},
                {"input_tokens_details", {{"cached_tokens", 4}}},
                {"output_tokens", 7},
                {"output_tokens_details", {{"reasoning_tokens", 2}}},
                {"total_tokens", 19}}}}
      .dump();
}

inline std::string base64Of(const std::string& text) { return base64Encode(Bytes(text.begin(), text.end())); }

class VelmoraTool : public ::testing::Test {
 protected:
  VelmoraTool() {
    directory_ = testing::makeTemporaryDirectory("velmora-tool");
  }
  ~VelmoraTool() override { std::filesystem::remove_all(directory_); }

  // Runs the tool with the key in OPENAI_API_KEY and the local server as base address, without proxy
  // variables; the Secret Service is out of reach unless a test says otherwise. `environment` overrides
  // these.
  testing::ProcessResult velmora(std::vector<std::string> arguments, const Environment& environment = {},
                                 const std::string& input = {}) {
    arguments.insert(arguments.begin(), VELMORA_TOOL_PATH);
    return testing::runProcess(arguments, toolEnvironment(environment), input);
  }
  // The same with stdin a terminal, typing `typed` once the tool asks with `prompt`.
  testing::ProcessResult velmoraAtTerminal(std::vector<std::string> arguments, const Environment& environment,
                                           const std::string& prompt, const std::string& typed) {
    arguments.insert(arguments.begin(), VELMORA_TOOL_PATH);
    return testing::runProcessAtTerminal(arguments, toolEnvironment(environment), prompt, typed);
  }

  // The same, and once its stdout holds `marker` the tool gets SIGINT, as Ctrl-C sends it.
  testing::ProcessResult velmoraInterrupted(std::vector<std::string> arguments, const std::string& marker,
                                            const Environment& environment = {}) {
    arguments.insert(arguments.begin(), VELMORA_TOOL_PATH);
    return testing::runProcessSignalled(arguments, toolEnvironment(environment), marker, SIGINT);
  }

  Environment toolEnvironment(const Environment& overrides) const {
    Environment merged{{"OPENAI_API_KEY", kKey},
                       {"OPENAI_BASE_URL", server_.baseURL() + "/v1"},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (directory_ / "no-bus").string()},
                       {"VELMORA_LOG_LEVEL", std::nullopt},
                       // The tool keeps the last answer's id and reads a configuration file: both here.
                       {"XDG_STATE_HOME", (directory_ / "state").string()},
                       {"XDG_CONFIG_HOME", (directory_ / "config").string()}};
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"}) {
      merged[proxy] = std::nullopt;
    }
    for (const auto& [name, value] : overrides) merged[name] = value;
    return merged;
  }

  std::string file(const std::string& name, const std::string& content) {
    const auto path = directory_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string path(const std::string& name) const { return (directory_ / name).string(); }

  testing::LocalServer server_;
  std::filesystem::path directory_;
};

}  // namespace velmora
