// velmora key set / status / delete: the API key kept in the Secret Service (commands.hpp).
#include "key_tool_command.hpp"

#include <iostream>

#include "commands.hpp"

namespace velmora::cli {
namespace {

class Key final : public DeclaredCommand {
 public:
  explicit Key(CLI::App& command)
      : set_(command.add_subcommand("set", "store the key read from stdin (typed without echo)")),
        status_(command.add_subcommand("status", "say whether a key is stored (never shows it); exit status 1 when none is")),
        delete_(command.add_subcommand("delete", "delete the stored key")) {
    command.require_subcommand(1);
  }

  // Sends nothing, so OPENAI_BASE_URL is not looked at.
  void run(const GlobalOptions& global) override {
    if (*set_) runKeySet(std::cout, global.verbose);
    if (*status_) runKeyStatus(std::cout, global.verbose);
    if (*delete_) runKeyDelete(std::cout, global.verbose);
  }

 private:
  CLI::App* set_;
  CLI::App* status_;
  CLI::App* delete_;
};

}  // namespace

const ToolCommand keyToolCommand{
    "key", "the API key kept in the Secret Service", declare<Key>};

}  // namespace velmora::cli
