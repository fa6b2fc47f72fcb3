/*
 * Carries out the tool's requests for text, schema-bound JSON, images and moderation, and manages
 * the stored API key. Each request overload of run makes one provider call, checks what came back
 * and only then writes the result to `out`. The text and structured commands branch on the
 * provider kind first, because the Gemini path returns a bare answer while the OpenAI path returns
 * a whole response with id, status and usage. The key functions work on one keychain account and
 * ask whether the Secret Service is available only after an operation has failed, to choose the
 * message.
 */
#include "commands.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>
#include <velmora/auth/keychain_helper.hpp>
#include <velmora/auth/openai_api_key_authorization_provider.hpp>
#include <velmora/json/schema.hpp>
#include <velmora/llm/gemini.hpp>
#include <velmora/llm/llm.hpp>
#include <velmora/openai/openai.hpp>
#include <velmora/rest/moderation.hpp>
#include <velmora/rest/responses_request.hpp>
#include <velmora/rest/responses_response.hpp>
#include <velmora/support/data_url.hpp>
#include <velmora/support/logging.hpp>
#include <velmora/support/mime_type.hpp>

#include "command_files.hpp"
#include "conversation_state.hpp"
#include "error_report.hpp"
#include "markdown_render.hpp"

namespace velmora::cli {

namespace {

using LLM::OpenAI;
using Responses = OpenAI::Responses;

// Goes to `err`, so that `out` still holds nothing but the answer when it is piped. The reason is
// added only when the response carries details.
void warnIfCutShort(const Responses::Response& response, std::ostream& err) {
  if (response.status != Responses::Response::Status::incomplete) return;
  err << "velmora: warning: the answer was cut short (status incomplete";
  if (response.incompleteDetails) err << ", reason " << response.incompleteDetails->reason;
  err << ")\n";
}

// --json: the answer with the reply's model, identifier, status and token usage.
nlohmann::json replyJSON(const Responses::Response& response, nlohmann::json answer) {
  // nlohmann::json reads a list of pairs that each start with a string as an object, so this
  // yields {"answer": ..., "model": ...} and not an array of arrays.
  return {{"answer", std::move(answer)},
          {"model", response.model},
          {"id", response.id},
          {"status", response.status},
          {"usage", response.usage}};
}

// Typing a key shows nothing on the terminal; echo comes back when the line is read, and also when
// the tool is interrupted meanwhile. One at a time.
class EchoOff {
 public:
  // The terminal's settings are saved before the handlers go in, and the handlers go in before
  // echo goes off, so a handler has settings to put back. When standard input has no terminal
  // settings, nothing is changed and the destructor has nothing to undo.
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    // std::signal answers the disposition it replaces; keeping it in the table lets the destructor
    // put back exactly what was there.
    for (auto& [signal, previous] : handlers_) previous = std::signal(signal, &restoreAndRaise);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Kept apart from active_: even if switching echo off fails, the handlers are in place and
    // must be taken out again.
    installed_ = true;
    // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the question do
    // not become part of the answer.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  // Undoes the constructor in reverse: echo first, while the handlers still cover an interruption,
  // then the previous handlers.
  ~EchoOff() {
    if (!installed_) return;
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    active_ = false;
    for (const auto& [signal, previous] : handlers_) std::signal(signal, previous);
    installed_ = false;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  // Runs as a signal handler, so it keeps to calls POSIX allows there. Going back to the default
  // action and raising the signal again makes the process end by that signal, as its parent would
  // expect, instead of carrying on with the read.
  static void restoreAndRaise(int signal) {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }

  // All state is static because a signal handler receives only the signal's number and cannot
  // reach an object. That is why two EchoOff objects must not overlap: the second would save the
  // quiet settings over the original ones.
  static inline termios saved_{};
  // volatile sig_atomic_t is the type the language lets a handler share with the code it
  // interrupts.
  static inline volatile std::sig_atomic_t active_ = 0;
  static inline bool installed_ = false;
  // The second member is a placeholder until the constructor stores the real previous handler
  // there.
  static inline std::pair<int, void (*)(int)> handlers_[] = {
      {SIGINT, SIG_DFL}, {SIGTERM, SIG_DFL}, {SIGHUP, SIG_DFL}, {SIGQUIT, SIG_DFL}};
};

// One line of standard input without surrounding white space; asked for on stderr at a terminal.
std::string readSecretLine(const char* question) {
  std::string line;
  // Only a terminal gets the question and the echo handling; a piped key is read without any
  // prompt.
  if (::isatty(STDIN_FILENO)) {
    {
      // Echo goes off before the question shows, so nothing typed in answer can appear.
      EchoOff echoOff;
      std::cerr << question << std::flush;
      std::getline(std::cin, line);
    }
    // The Enter key was not echoed either, so the line break is written here to keep later output
    // off the question's line.
    std::cerr << '\n';
  } else {
    std::getline(std::cin, line);
  }
  // Trimming also removes the \r of a line with Windows endings. For "  ab \r" the first kept
  // index is 2 and the last 3, so 3 - 2 + 1 = 2 characters remain.
  const auto first = line.find_first_not_of(" \t\r\n");
  // A blank line and the end of input both give an empty string, which runKeySet refuses.
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// On the Gemini path only the text, instructions, images and `json` count: there is no response to
// take an id, a status or token counts from, and the function returns before the markdown step.
void run(const PromptCommand& command, const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err) {
  if (provider.kind() == LLM::ModelProvider::Kind::gemini) {
    const auto text =
        LLM::prompt(command.text, provider.gemini(),
                    {.instructions = command.instructions, .images = readImages(command.imageFiles)});
    out << (command.json ? nlohmann::json{{"answer", text}}.dump(2) : text) << '\n';
    return;
  }
  // The request of OpenAI::prompt, with the whole reply, so that all of it can be shown.
  const OpenAI& openAI = provider.openAI();
  const auto response = readingReply([&] {
    return openAI.promptResponse(command.text, std::nullopt,
                                 {.instructions = command.instructions,
                                  .images = readImages(command.imageFiles),
                                  .request = {.previousResponseID = command.previousResponseID}});
  });
  // Kept before anything is printed, so --continue can pick up this answer even when it was cut
  // short or holds no text.
  rememberResponseID(response.id);
  warnIfCutShort(response, err);
  const auto text = response.firstMessageText();
  if (!text) err << "velmora: warning: the answer holds no text\n";
  if (command.json) {
    // An answer without text becomes JSON null, which a script can tell from an empty string.
    out << replyJSON(response, text ? nlohmann::json(*text) : nlohmann::json()).dump(2) << '\n';
  } else if (command.markdown) {
    out << renderMarkdown(text.value_or(""), command.color) << std::flush;
  } else {
    out << text.value_or("") << '\n';
  }
  // Usage and id follow the answer and go to `err`, so they never mix with output that is piped
  // on.
  if (command.usage) printUsage(response.usage, err);
  if (command.showResponseID) printResponseID(response.id, err);
}

void printUsage(const LLM::OpenAI::Responses::Response::Usage& usage, std::ostream& err) {
  err << "velmora: tokens: input " << usage.inputTokens << " (cached " << usage.inputTokensDetails.cachedTokens
      << "), output " << usage.outputTokens << " (reasoning " << usage.outputTokensDetails.reasoningTokens
      << "), total " << usage.totalTokens << '\n';
}

void printResponseID(const std::string& responseID, std::ostream& err) {
  err << "velmora: response id " << responseID << '\n';
}

// The schema is read before the provider is looked at, so a bad schema file fails before any
// request is sent. Unlike the text command, this one does not keep the response id, so --continue
// will not pick up a structured answer.
void run(const StructuredCommand& command, const LLM::ModelProvider& provider, std::ostream& out,
         std::ostream& err) {
  const auto name = command.name.value_or(formatName(command.schemaFile));
  auto schema = readSchema(command.schemaFile, err);
  if (provider.kind() == LLM::ModelProvider::Kind::gemini) {
    const auto answer = LLM::structuredAnswer(command.text, name, schema, provider.gemini(),
                                              {.instructions = command.instructions,
                                               .images = readImages(command.imageFiles)});
    out << (command.json ? nlohmann::json{{"answer", answer}} : answer).dump(2) << '\n';
    return;
  }
  // The schema is moved into the format here and must not be used below; the Gemini branch, which
  // needs it too, has already returned.
  auto format = Responses::Text::jsonSchema(name, std::move(schema), /*strict=*/true);
  // The request of OpenAI::prompt<T>, for a schema known only at run time.
  const OpenAI& openAI = provider.openAI();
  const auto response = readingReply([&] {
    return openAI.promptResponse(command.text, std::move(format),
                                 {.instructions = command.instructions, .images = readImages(command.imageFiles)});
  });
  // Comes before decoding: an answer cut short may stop in the middle of its JSON, and the warning
  // then still explains the error that follows.
  warnIfCutShort(response, err);
  auto answer = response.decodedOutput<nlohmann::json>();
  if (command.json) {
    out << replyJSON(response, std::move(answer)).dump(2) << '\n';
  } else {
    out << answer.dump(2) << '\n';
  }
}

void run(const ImageCommand& command, const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err) {
  const auto image = readingReply([&] {
    // The generic lambda is instantiated for each provider type, so one call of LLM::generateImage
    // serves them all.
    return provider.visit([&](const auto& modelProvider) {
      return LLM::generateImage(command.text, modelProvider, command.size, command.quality,
                                command.transparentBackground);
    });
  });
  if (!image) throw std::runtime_error("the provider sent no image");
  // With "-" the image bytes own `out`, so the status line must go to `err`; one more character on
  // `out` would corrupt the image.
  if (command.outFile == "-") {
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    err << "wrote " << image->size() << " bytes (" << mimeType(*image) << ") to standard output\n";
  } else {
    // Reached only with an image in hand, so a failed request leaves an existing file as it was.
    writeFile(command.outFile, *image);
    out << "wrote " << image->size() << " bytes (" << mimeType(*image) << ") to " << command.outFile << '\n';
  }
}

// The caller must set the text, the image file or both: without an image file the text is
// dereferenced unchecked.
void run(const ModerateCommand& command, const std::shared_ptr<AuthorizationProvider>& provider, std::ostream& out) {
  using Moderation = OpenAI::Moderation;
  using Input = Moderation::Request::Input;
  const auto response = readingReply([&] {
    if (!command.imageFile) return Moderation::moderateText(*provider, *command.text);
    const Bytes image = readFile(*command.imageFile);
    if (!command.text) return Moderation::moderateImage(*provider, image);
    // Both in one call: the same items the two calls above send.
    return Moderation::moderateTextAndImages(
        *provider, {Input{Input::InputType::text, *command.text, std::nullopt},
                    Input{Input::InputType::image_url, std::nullopt, Input::ImageURL{imageDataURL(image)}}});
  });
  if (response.results.empty()) throw std::runtime_error("the server sent no verdict");
  for (const auto& result : response.results) {
    out << "flagged: " << (result.flagged ? "yes" : "no") << '\n';
    // The records' JSON forms carry the categories' names ("self-harm/intent", ...).
    const nlohmann::json categories = result.categories;
    const nlohmann::json scores = result.categoryScores;
    // Both records are walked through their JSON forms, so a new category needs no change here,
    // but its name must be the same in both, since at() throws on a missing one.
    for (const auto& [name, flagged] : categories.items()) {
      if (!flagged.get<bool>()) continue;
      // The name is padded to 24 columns so that the scores line up; a score of 0.91234 prints as
      // 0.9123.
      out << "  " << std::left << std::setw(24) << name << ' ' << std::fixed << std::setprecision(4)
          << scores.at(name).get<double>() << '\n';
    }
  }
}

namespace {

// Where the key can come from on a machine without a desktop keyring.
constexpr const char* kHeadlessHint =
    "no Secret Service answers here (as on most headless or remote machines): put the key in OPENAI_API_KEY, or set "
    "key_command in the configuration file to a command that prints it (`velmora config` shows where the file is)";

// Where the library's log says more: asked for, or already shown with --verbose.
std::string logHint(bool verbose, const std::string& what) {
  // `what` completes the sentence: "its answer" gives "(--verbose shows its answer)", or "(the log
  // above shows its answer)" when the log is already on.
  return verbose ? "(the log above shows " + what + ")" : "(--verbose shows " + what + ")";
}

std::string keyLocation() {
  return "(service " + BundleIDHelper::bundleIdentifier() + ", account " +
         OpenAIAPIKeyAuthorizationProvider::keychainAccount + ")";
}

}  // namespace

// An empty key is refused before the keychain is touched, so a stray Enter cannot replace a stored
// key.
void runKeySet(std::ostream& out, bool verbose) {
  const std::string key = readSecretLine("OpenAI API key: ");
  if (key.empty()) throw UsageError("no API key on standard input");
  if (!KeychainHelper::setAPIKey(key, OpenAIAPIKeyAuthorizationProvider::keychainAccount)) {
    if (!KeychainHelper::isAvailable()) throw std::runtime_error(std::string("cannot store the key: ") + kHeadlessHint);
    throw std::runtime_error("the Secret Service did not store the key " + logHint(verbose, "its answer"));
  }
  out << "API key stored in the Secret Service " << keyLocation() << "\n";
}

// The key is fetched only to test that it is there. A missing result has several causes, so
// availability is asked next, to separate a machine without the service from a missing or locked
// key.
void runKeyStatus(std::ostream& out, bool verbose) {
  if (KeychainHelper::apiKey(OpenAIAPIKeyAuthorizationProvider::keychainAccount)) {
    out << "An API key is stored in the Secret Service " << keyLocation() << "\n";
    return;
  }
  if (!KeychainHelper::isAvailable()) {
    out << "No API key is stored: " << kHeadlessHint << "\n";
  } else {
    out << "No API key can be read from the Secret Service " << keyLocation()
        << ": none is stored, or its collection is locked " << logHint(verbose, "which") << "\n";
  }
  // The explanation is already on `out`; this exception only carries the failing exit status.
  throw QuietFailure();
}

void runKeyDelete(std::ostream& out, bool verbose) {
  if (!KeychainHelper::deleteAPIKey(OpenAIAPIKeyAuthorizationProvider::keychainAccount)) {
    if (!KeychainHelper::isAvailable()) throw std::runtime_error(std::string("cannot delete the key: ") + kHeadlessHint);
    throw std::runtime_error("the Secret Service did not delete the key " + logHint(verbose, "its answer"));
  }
  out << "No API key is stored in the Secret Service " << keyLocation() << " now\n";
}

}  // namespace velmora::cli
