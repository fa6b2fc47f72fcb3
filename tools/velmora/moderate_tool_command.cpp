// velmora moderate: a text, an image or both checked against the content policy (ModerateCommand,
// commands.hpp).
#include "moderate_tool_command.hpp"

#include <iostream>

#include "commands.hpp"
#include "credentials.hpp"
#include "error_report.hpp"
#include "options.hpp"

namespace velmora::cli {
namespace {

// The constructor binds the options to moderate_ by reference and run() reads it after parsing, so
// the object has to outlive the parse and stay at its address.
class Moderate final : public DeclaredCommand {
 public:
  explicit Moderate(CLI::App& command) {
    command.add_option("--text", moderate_.text, "the text to check")->check(utf8Text());
    command.add_option("--image", moderate_.imageFile, "the image to check")->type_name("FILE")->check(imageFile());
    // At least one of the two options is required and both may be given, so run() does not have to
    // handle a command with nothing to check.
    command.require_option(1, 2);
  }

  void run(const GlobalOptions& global) override {
    checkBaseURLVariable(global);
    // Tested before makeAuthorizationProvider, so no authorization is set up for a provider that
    // is refused anyway.
    if (global.provider != "openai") throw UsageError("moderate: only OpenAI moderates");
    cli::run(moderate_, makeAuthorizationProvider(global), std::cout);
  }

 private:
  ModerateCommand moderate_;
};

}  // namespace

const ToolCommand moderateToolCommand{
    "moderate", "check a text, an image or both against the content policy", declare<Moderate>};

}  // namespace velmora::cli
