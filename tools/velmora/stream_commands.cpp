#include "stream_commands.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <velmora/json/event_driven_parser.hpp>
#include <velmora/llm/gemini.hpp>
#include <velmora/llm/llm.hpp>
#include <velmora/rest/responses_request.hpp>
#include <velmora/support/mime_type.hpp>

#include "answer_output.hpp"
#include "answer_stream.hpp"
#include "command_files.hpp"
#include "conversation_state.hpp"
#include "error_report.hpp"

namespace velmora::cli {

namespace {

using LLM::OpenAI;
using Background = OpenAI::Generations::Request::Background;
using ListParser = LLM::EventDrivenParser<nlohmann::json>;

// The items of --list, printed by the list parser's handler as the stream hands the deltas over (here,
// as the reading loop takes them): one line each,
// until close() (after which a late one is dropped, so nothing is printed once the command is done).
class ItemPrinter {
 public:
  explicit ItemPrinter(std::ostream& out) : out_(out) {}
  void print(const nlohmann::json& item) {
    std::lock_guard lock(mutex_);
    if (!closed_) out_ << item.dump() << '\n' << std::flush;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
  bool closed_ = false;
};

std::shared_ptr<ListParser> listParser(const std::optional<std::string>& listKey,
                                       const std::shared_ptr<ItemPrinter>& printer) {
  if (!listKey) return nullptr;
  return std::make_shared<ListParser>(*listKey, [printer](nlohmann::json item) { printer->print(item); });
}

// Reads `stream` to its end, handing each element to `show`; a Ctrl-C meanwhile calls `cancel`, which
// ends it. A stream event that does not decode is the server's doing (see readingReply).
template <typename Stream, typename Show>
void readStream(Stream& stream, const std::function<void()>& cancel, StreamInterrupt* interrupt, Show&& show) {
  const CancelOnInterrupt cancelling(interrupt, cancel);
  readingReply([&] {
    while (auto element = stream.next()) show(std::move(*element));
  });
}

bool wasInterrupted(const StreamInterrupt* interrupt) { return interrupt && interrupt->interrupted(); }

// Prints a text stream (or, with a list parser, only drains it while the parser prints the items).
void printTextStream(RequestStream<std::string> stream, bool printText, AnswerStyle style, std::ostream& out,
                     const std::shared_ptr<ItemPrinter>& items, StreamInterrupt* interrupt) {
  AnswerOutput answer(out, style);
  try {
    readStream(stream, [&stream] { stream.cancelRequest(); }, interrupt, [&](std::string delta) {
      if (printText) answer.write(delta);
    });
  } catch (...) {
    items->close();
    answer.cutShort();
    throw;
  }
  items->close();
  if (wasInterrupted(interrupt)) {
    answer.cutShort();
    throw Interrupted();
  }
  if (printText) answer.finish();
}

std::string partialImagePath(const std::string& outFile, int number) {
  const std::filesystem::path path(outFile);
  auto name = path.stem().string() + "-" + std::to_string(number) + path.extension().string();
  return (path.parent_path() / name).string();
}

// The progress line of an image stream on a terminal: partial images so far, their bytes and the time
// since the call, redrawn in place a few times a second. Lines for standard output go through it, so
// that they do not break into the line when both share the terminal.
class ImageProgress {
 public:
  ImageProgress(std::ostream& err, bool shown) : err_(err) {
    if (!shown) return;
    ticker_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        draw();
        tick_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
      }
    });
  }
  ~ImageProgress() { end(); }
  ImageProgress(const ImageProgress&) = delete;
  ImageProgress& operator=(const ImageProgress&) = delete;

  void received(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    ++images_;
    bytes_ += bytes;
    if (ticker_.joinable()) draw();
  }
  // Writes `line` on `out`, the progress line taken away for it and drawn again below.
  void print(std::ostream& out, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (ticker_.joinable()) err_ << "\r\033[K" << std::flush;
    out << line << std::flush;
    if (ticker_.joinable()) draw();
  }
  // Stops redrawing and leaves the last state on its line.
  void end() {
    if (!ticker_.joinable()) return;
    ticker_.request_stop();
    ticker_.join();
    err_ << '\n' << std::flush;
  }

 private:
  void draw() {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    err_ << "\r\033[Kvelmora: ";
    if (images_ == 0) {
      err_ << "waiting for the first partial image";
    } else {
      err_ << images_ << (images_ == 1 ? " partial image, " : " partial images, ") << bytes_ << " bytes";
    }
    err_ << ", " << std::fixed << std::setprecision(1) << elapsed.count() << " s" << std::flush;
  }

  std::ostream& err_;
  std::mutex mutex_;
  std::condition_variable_any tick_;
  int images_ = 0;
  std::size_t bytes_ = 0;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::jthread ticker_;  // last: it stops before the state it draws goes
};

std::string wroteLine(const Bytes& image, const std::string& path) {
  std::ostringstream line;
  line << "wrote " << image.size() << " bytes (" << mimeType(image) << ") to " << path << '\n';
  return line.str();
}

}  // namespace

void run(const StreamCommand& command, const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err,
         StreamInterrupt* interrupt) {
  if (provider.kind() == LLM::ModelProvider::Kind::openAI && !command.storedPrompt && !command.listKey) {
    runTextAnswer(command, provider.openAI(), out, err, interrupt);
    return;
  }
  const auto images = readImages(command.imageFiles);
  const auto items = std::make_shared<ItemPrinter>(out);
  auto stream = provider.visit([&](const auto& modelProvider) {
    if (command.storedPrompt) {
      const auto& stored = *command.storedPrompt;
      // The template decides the format of its answer: the schema type takes no part.
      return LLM::stream<LLM::Gemini::DummyObject, nlohmann::json>(stored.id, stored.version, stored.variables,
                                                                   listParser(command.listKey, items), modelProvider,
                                                                   {.images = images});
    }
    return LLM::stream(command.text, modelProvider, {.instructions = command.instructions, .images = images});
  });
  printTextStream(std::move(stream), !command.listKey, command.style, out, items, interrupt);
}

std::string runTextAnswer(const StreamCommand& command, const LLM::OpenAI& openAI, std::ostream& out,
                          std::ostream& err, StreamInterrupt* interrupt) {
  const AnswerRequest request{.text = command.text,
                              .instructions = command.instructions,
                              .images = readImages(command.imageFiles),
                              .previousResponseID = command.previousResponseID};
  AnswerOutput answer(out, command.style);
  std::optional<CompletedResponse> completed;
  try {
    completed = streamAnswer(openAI, request, [&](std::string_view delta) { answer.write(delta); }, interrupt);
  } catch (...) {
    answer.cutShort();
    throw;
  }
  if (!completed) {
    answer.cutShort();
    throw Interrupted();
  }
  answer.finish();
  rememberResponseID(completed->id);
  if (command.usage) printUsage(completed->usage, err);
  if (command.showResponseID) printResponseID(completed->id, err);
  return completed->id;
}

void runStreamed(const StructuredCommand& command, const std::optional<std::string>& listKey,
                 const LLM::ModelProvider& provider, std::ostream& out, std::ostream& err,
                 StreamInterrupt* interrupt) {
  const auto name = command.name.value_or(formatName(command.schemaFile));
  const auto schema = readSchema(command.schemaFile, err);
  const auto images = readImages(command.imageFiles);
  const auto items = std::make_shared<ItemPrinter>(out);
  auto stream = provider.visit([&](const auto& modelProvider) {
    return LLM::structuredStream(command.text, name, schema, listParser(listKey, items), modelProvider,
                                 {.instructions = command.instructions, .images = images});
  });
  printTextStream(std::move(stream), !listKey, {}, out, items, interrupt);
}

void runStreamed(const ImageCommand& command, const ImageStreamOptions& options, const LLM::ModelProvider& provider,
                 std::ostream& out, std::ostream& err, StreamInterrupt* interrupt) {
  const auto images = readImages(options.imageFiles);
  const LLM::ImageStreamOptions imageOptions{
      .images = images,
      .partialImages = options.partialImages,
      .quality = command.quality,
      .background = command.transparentBackground ? std::optional(Background::transparent) : std::nullopt,
      .size = command.size};
  auto stream = provider.visit([&](const auto& modelProvider) {
    if (options.storedPrompt) {
      const auto& stored = *options.storedPrompt;
      return LLM::streamImageGeneration(stored.id, stored.version, stored.variables, modelProvider, imageOptions);
    }
    return LLM::streamImageGeneration(command.text, modelProvider, imageOptions);
  });

  std::optional<Bytes> last;
  {
    ImageProgress progress(err, ::isatty(STDERR_FILENO) == 1);
    int received = 0;
    readStream(stream, [&stream] { stream.cancel(); }, interrupt, [&](Bytes image) {
      const auto path = partialImagePath(command.outFile, ++received);
      writeFile(path, image);
      progress.received(image.size());
      progress.print(out, wroteLine(image, path));
      last = std::move(image);
    });
  }
  if (wasInterrupted(interrupt)) throw Interrupted();
  if (!last) throw std::runtime_error("the server sent no partial image that could be decoded");
  writeFile(command.outFile, *last);
  out << wroteLine(*last, command.outFile) << std::flush;
}

}  // namespace velmora::cli
