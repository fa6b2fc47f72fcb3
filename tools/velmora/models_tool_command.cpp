// velmora models: the models the server offers (LLM::OpenAI::Models::list), one id a line, sorted.
#include "models_tool_command.hpp"

#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>
#include <velmora/rest/models.hpp>

#include "credentials.hpp"
#include "error_report.hpp"

namespace velmora::cli {
namespace {

// The constructor binds the option to a member, so the object must stay in place until the command
// line has been parsed and run() called.
class Models final : public DeclaredCommand {
 public:
  explicit Models(CLI::App& command) {
    command.add_flag("--json", json_, "print each model's id, creation time and owner as JSON");
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    // Thrown before the request is made; main turns it into status 2.
    if (global.provider != "openai") throw UsageError("models: the offline placeholder offers no models");
    auto response = readingReply([&] { return LLM::OpenAI::Models::list(*makeAuthorizationProvider(global)); });
    // Compares bytes, so ids with capitals come before those in lower case.
    std::sort(response.data.begin(), response.data.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    if (!json_) {
      for (const auto& model : response.data) std::cout << model.id << '\n';
      return;
    }
    // Starts as an array explicitly: with no models it prints [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& model : response.data) {
      nlohmann::json entry{{"id", model.id}};
      // A value the server left out gets no key at all, instead of a null.
      if (model.created) entry["created"] = *model.created;
      if (model.owned_by) entry["owned_by"] = *model.owned_by;
      list.push_back(std::move(entry));
    }
    std::cout << list.dump(2) << '\n';
  }

 private:
  bool json_ = false;
};

}  // namespace

const ToolCommand modelsToolCommand{"models", "list the models the server offers", declare<Models>};

}  // namespace velmora::cli
