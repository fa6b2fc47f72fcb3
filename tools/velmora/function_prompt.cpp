/*
 * Offers functions declared in JSON files to the model, in one of two ways. The function files and
 * the --run commands are read and checked first; then, with no commands, a single request is sent
 * and the calls in its reply are printed for the caller to carry out. With commands, each function
 * is bound to its program in a FunctionSet, and LLM::runFunctions holds the conversation until
 * there is an answer to print.
 */
#include "function_prompt.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>
#include <velmora/llm/function_loop.hpp>
#include <velmora/llm/function_set.hpp>
#include <velmora/openai/model.hpp>
#include <velmora/openai/openai_transport.hpp>
#include <velmora/rest/responses_request.hpp>
#include <velmora/rest/responses_response.hpp>

#include "command_files.hpp"
#include "command_runner.hpp"
#include "error_report.hpp"
#include "schema_check.hpp"

namespace velmora::cli {

namespace {

using LLM::OpenAI;
using Request = OpenAI::Responses::Request;

struct DeclaredFunction {
  std::string name;
  std::optional<std::string> description;
  LLM::Schema parameters;
  bool strict = true;
};

// Checks the document's shape, then its schema, and only then converts it, so each stage can rely
// on the one before. The checks throw UsageError, while a conversion error keeps its own type
// inside a FailureContext.
DeclaredFunction readFunction(const std::string& path, std::ostream& err) {
  const std::string source = "function file " + path;
  auto document = readJSONFile(path, source);
  // The order matters: operator[] on a mutable JSON object inserts a null for a missing key, so
  // contains is asked first.
  if (!document.is_object() || !document.contains("name") || !document["name"].is_string() ||
      !document.contains("parameters")) {
    throw UsageError(source + ": an object with \"name\" and \"parameters\" is expected");
  }
  checkSchemaDocument(document["parameters"], source, err);
  try {
    // A field of the wrong type, such as "strict": "yes", throws here, and the handler below adds
    // the file's name to the error. An absent "strict" gives true.
    DeclaredFunction function{document["name"].get<std::string>(), std::nullopt,
                              document["parameters"].get<LLM::Schema>(), document.value("strict", true)};
    if (document.contains("description")) function.description = document["description"].get<std::string>();
    return function;
  } catch (...) {
    std::throw_with_nested(FailureContext(source));
  }
}

// NAME=COMMAND of each --run, the command checked.
std::map<std::string, std::vector<std::string>> readRuns(const std::vector<std::string>& runs) {
  std::map<std::string, std::vector<std::string>> commands;
  for (const auto& run : runs) {
    // Only the first = separates, so "get=./x --k=v" gives the name "get" and the command "./x
    // --k=v". A leading = would leave the name empty and is refused.
    const auto equals = run.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError("--run " + run + ": NAME=COMMAND is expected");
    const std::string name = run.substr(0, equals);
    // A name given twice keeps its last command.
    commands[name] = executableCommand(run.substr(equals + 1), "--run " + name);
  }
  return commands;
}

nlohmann::json callLine(const OpenAI::Responses::FunctionCall& call) {
  // With exceptions turned off by the third argument, text that is not JSON gives a discarded
  // value, and the line then carries the raw text as a string.
  auto arguments = nlohmann::json::parse(call.arguments, nullptr, false);
  if (arguments.is_discarded()) arguments = call.arguments;  // shown as the model wrote it
  return {{"call_id", call.callID}, {"name", call.name}, {"arguments", std::move(arguments)}};
}

}  // namespace

void run(const PromptCommand& command, const FunctionPrompt& functions, const LLM::ModelProvider& provider,
         std::ostream& out, std::ostream& err) {
  if (provider.kind() != LLM::ModelProvider::Kind::openAI) throw UsageError("--function needs the OpenAI provider");
  if (!command.imageFiles.empty() || command.json) throw UsageError("--function takes no --image and no --json");
  std::vector<DeclaredFunction> declared;
  for (const auto& file : functions.functionFiles) declared.push_back(readFunction(file, err));
  const auto commands = readRuns(functions.runs);
  const OpenAI& openAI = provider.openAI();

  if (commands.empty()) {
    Request request(openAI.authorizationProvider->requestAuthorization(),
                    openAI.model.value_or(OpenAI::Model::gpt41nano));
    request.input = OpenAI::Responses::Input::string(command.text);
    if (!command.instructions.empty()) request.instructions = command.instructions;
    request.previousResponseID = command.previousResponseID;
    request.exclude = std::vector{Request::Exclude::instructions};
    // The list is optional, so it has to exist before the loop pushes through it.
    request.tools = std::vector<Request::Tool>{};
    for (const auto& function : declared) {
      request.tools->push_back(
          Request::Tool::function(function.name, function.description, function.parameters, function.strict));
    }
    const auto reply = OpenAI::submit<OpenAI::Responses::Response>(request, *openAI.authorizationProvider);
    for (const auto& call : reply.functionCalls()) out << callLine(call).dump() << '\n';
    if (const auto text = reply.firstMessageText()) out << *text << '\n';
    return;
  }

  LLM::FunctionSet set;
  for (const auto& function : declared) {
    const auto found = commands.find(function.name);
    if (found == commands.end()) throw UsageError("function " + function.name + " has no --run");
    // The program is captured by value, so the handler keeps its own copy and does not depend on
    // the map.
    set.add(function.name, function.description, function.parameters, function.strict,
            [program = found->second](const nlohmann::json& arguments) { return runCommand(program, arguments.dump()); });
  }
  // The loop above finds functions without a command; this one finds commands without a function.
  // With f declared and --run given for f and h, h passes the first loop and is refused here. Both
  // run before the conversation starts.
  for (const auto& run : commands) {
    const std::string& name = run.first;
    if (!std::any_of(declared.begin(), declared.end(), [&](const auto& f) { return f.name == name; })) {
      throw UsageError("--run " + name + ": no --function declares " + name);
    }
  }
  LLM::FunctionLoopOptions options{.maxTurns = functions.maxTurns};
  if (!command.instructions.empty()) options.instructions = command.instructions;
  options.request.previousResponseID = command.previousResponseID;  // the first turn's; the loop chains the rest
  // The answer is written only after the whole loop has returned, so an error on the way leaves
  // nothing on `out` from here.
  out << LLM::runFunctions(openAI, command.text, set, options) << '\n';
}

}  // namespace velmora::cli
