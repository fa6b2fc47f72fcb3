// fake_openai_server: a local stand-in for OpenAI's streamed Responses endpoint, for the benchmarks of
// bench/README.md. It listens on 127.0.0.1 only and prints its port on the first line of standard
// output.
//
//   fake_openai_server [PORT]        (no PORT or 0: any free port)
//
// POST .../responses (any path that ends so, e.g. /v1/responses) answers 200 with a server-sent event
// stream (the reply scenario: with one JSON response); GET /healthz answers "ok"; anything else 404. The request body is read and ignored. Each
// stream is rendered once per set of parameters (HTTP chunk framing included) and then sent from
// memory, so that the server costs next to nothing beside the client it serves.
//
// Parameters come from the query string (?n=1000&scenario=image) or from request headers
// "x-fake-NAME: VALUE" (a header wins):
//   scenario      text (default): `n` output_text.delta events of the text `delta` (default "tok ")
//                 structured: a JSON document {"items":[{"name","score","tags"}...]} of about
//                   `doc_bytes` bytes (default 200000) in deltas of `chunk` characters (default 4)
//                 functions: `calls` function calls of list_items (default 1, at most 1000), each
//                   with the structured scenario's document as its arguments, in argument deltas of
//                   `chunk` characters
//                 reply: no stream but one whole completed response (application/json), its message's
//                   text about `answer_bytes` bytes (default 1048576) of prose with escaped quotes, line
//                   breaks and \u escapes
//                 image: `m` partial images (default 3, at most 200) of `image_bytes` random bytes each
//                   (default 1125000, 1.5 MB of Base64); with final=1 the finished item carries the
//                   last one as its result
//   minimal       1: a text stream of only created, the deltas, output_text.done and completed
//   te            chunked (default) or length (one Content-Length body)
//   per_chunk     events per HTTP chunk (default 1)
//   pace_us       0 (default): the whole body in one send loop (a flood); more: `write_events` HTTP
//                 chunks (default 1) per send, one send every pace_us microseconds
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Parameters {
  std::string scenario = "text";
  long deltas = 1000;
  std::string delta = "tok ";
  long docBytes = 200000;
  long chunk = 4;
  long images = 3;
  long calls = 1;
  long imageBytes = 1125000;
  long answerBytes = 1 << 20;
  bool finalImage = false;
  bool minimal = false;
  bool chunked = true;
  long perChunk = 1;
  long paceMicros = 0;
  long writeChunks = 1;

  void set(std::string_view name, const std::string& value) {
    const long number = std::atol(value.c_str());
    if (name == "scenario") scenario = value;
    else if (name == "n") deltas = std::clamp(number, 0L, 20'000'000L);
    else if (name == "delta") delta = value;
    else if (name == "doc_bytes") docBytes = std::clamp(number, 0L, 64L << 20);
    else if (name == "chunk") chunk = std::max(number, 1L);
    else if (name == "m") images = std::clamp(number, 0L, 200L);
    else if (name == "calls") calls = std::clamp(number, 0L, 1000L);
    else if (name == "image_bytes") imageBytes = std::clamp(number, 0L, 32L << 20);
    else if (name == "answer_bytes") answerBytes = std::clamp(number, 0L, 64L << 20);
    else if (name == "final") finalImage = number != 0;
    else if (name == "minimal") minimal = number != 0;
    else if (name == "te") chunked = value != "length";
    else if (name == "per_chunk") perChunk = std::max(number, 1L);
    else if (name == "pace_us") paceMicros = std::clamp(number, 0L, 1'000'000L);
    else if (name == "write_events") writeChunks = std::max(number, 1L);
  }

  // What the rendered body depends on (not the pacing, which is how it is sent).
  std::string renderKey() const {
    return scenario + '|' + std::to_string(deltas) + '|' + delta + '|' + std::to_string(docBytes) + '|' +
           std::to_string(chunk) + '|' + std::to_string(images) + '|' + std::to_string(calls) + '|' +
           std::to_string(imageBytes) + '|' + std::to_string(answerBytes) + '|' +
           std::to_string(finalImage) + std::to_string(minimal) + std::to_string(chunked) + '|' +
           std::to_string(perChunk);
  }
};

// A rendered reply: the status line and headers, then the body; `chunkEnds` are the offsets in
// `bytes` where each HTTP chunk ends (the pacing's units).
struct Reply {
  std::string bytes;
  std::size_t headLength = 0;
  std::vector<std::size_t> chunkEnds;
};

void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
}

// The events of one stream, framed into HTTP chunks as they are added.
class EventWriter {
 public:
  explicit EventWriter(const Parameters& parameters) : parameters_(parameters) {}

  long next() { return sequence_++; }

  // One event: "event: TYPE", "data: JSON", a blank line.
  void add(std::string_view type, std::string_view json) {
    pending_ += "event: ";
    pending_ += type;
    pending_ += "\ndata: ";
    pending_ += json;
    pending_ += "\n\n";
    if (++inPending_ == parameters_.perChunk) flush();
  }

  Reply finish() {
    flush();
    if (parameters_.chunked) body_ += "0\r\n\r\n";
    Reply reply;
    reply.bytes =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\nx-request-id: req_bench\r\n";
    reply.bytes += parameters_.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                       : "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
    reply.headLength = reply.bytes.size();
    reply.bytes += body_;
    for (const std::size_t end : chunkEnds_) reply.chunkEnds.push_back(reply.headLength + end);
    return reply;
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    if (parameters_.chunked) {
      char size[24];
      std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
      body_ += size;
      body_ += pending_;
      body_ += "\r\n";
    } else {
      body_ += pending_;
    }
    chunkEnds_.push_back(body_.size());
    pending_.clear();
    inPending_ = 0;
  }

  const Parameters& parameters_;
  std::string body_;
  std::string pending_;
  long inPending_ = 0;
  long sequence_ = 0;
  std::vector<std::size_t> chunkEnds_;
};

// A response object with `status`, the `output` array (JSON) and, once completed, its usage.
std::string response(std::string_view status, std::string_view output, long outputTokens) {
  std::string json = "{\"id\":\"resp_bench\",\"object\":\"response\",\"created_at\":1767225600,\"status\":\"";
  json += status;
  json += "\",\"error\":null,\"incomplete_details\":null,\"instructions\":null,\"max_output_tokens\":null,"
          "\"model\":\"gpt-4.1-nano-2025-04-14\",\"output\":";
  json += output;
  json += ",\"parallel_tool_calls\":true,\"previous_response_id\":null,\"reasoning\":{\"effort\":null,"
          "\"summary\":null},\"store\":true,\"temperature\":1.0,\"text\":{\"format\":{\"type\":\"text\"}},"
          "\"tool_choice\":\"auto\",\"tools\":[],\"top_p\":1.0,\"truncation\":\"disabled\",\"usage\":";
  json += status == "completed"
              ? "{\"input_tokens\":12,\"input_tokens_details\":{\"cached_tokens\":0},\"output_tokens\":" +
                    std::to_string(outputTokens) +
                    ",\"output_tokens_details\":{\"reasoning_tokens\":0},\"total_tokens\":" +
                    std::to_string(outputTokens + 12) + "}"
              : std::string("null");
  json += ",\"user\":null,\"metadata\":{}}";
  return json;
}

void addResponseEvent(EventWriter& events, std::string_view type, std::string_view status, std::string_view output,
                      long outputTokens) {
  events.add(type, "{\"type\":\"" + std::string(type) + "\",\"sequence_number\":" + std::to_string(events.next()) +
                       ",\"response\":" + response(status, output, outputTokens) + "}");
}

// The output text part of a message holding `escapedText`, and the completed message item holding `part`.
std::string outputTextPart(std::string_view escapedText) {
  return "{\"type\":\"output_text\",\"annotations\":[],\"text\":\"" + std::string(escapedText) + "\"}";
}

std::string messageItem(std::string_view part) {
  return "{\"id\":\"msg_bench\",\"type\":\"message\",\"status\":\"completed\",\"role\":\"assistant\",\"content\":[" +
         std::string(part) + "]}";
}

// A message whose text arrives in `pieces`, one delta event each.
void renderMessage(EventWriter& events, const Parameters& parameters, const std::vector<std::string_view>& pieces) {
  std::string text;
  for (const auto piece : pieces) text += piece;
  std::string escapedText;
  appendEscaped(escapedText, text);
  const std::string itemFields = "\"item_id\":\"msg_bench\",\"output_index\":0,\"content_index\":0";
  const std::string part = outputTextPart(escapedText);
  const std::string item = messageItem(part);

  addResponseEvent(events, "response.created", "in_progress", "[]", 0);
  if (!parameters.minimal) {
    addResponseEvent(events, "response.in_progress", "in_progress", "[]", 0);
    events.add("response.output_item.added",
               "{\"type\":\"response.output_item.added\",\"sequence_number\":" + std::to_string(events.next()) +
                   ",\"output_index\":0,\"item\":{\"id\":\"msg_bench\",\"type\":\"message\",\"status\":\"in_progress\","
                   "\"role\":\"assistant\",\"content\":[]}}");
    events.add("response.content_part.added",
               "{\"type\":\"response.content_part.added\",\"sequence_number\":" + std::to_string(events.next()) + "," +
                   itemFields + ",\"part\":{\"type\":\"output_text\",\"annotations\":[],\"text\":\"\"}}");
  }
  std::string delta;
  for (const auto piece : pieces) {
    delta = "{\"type\":\"response.output_text.delta\"," + itemFields + ",\"delta\":\"";
    appendEscaped(delta, piece);
    delta += "\",\"sequence_number\":" + std::to_string(events.next()) + "}";
    events.add("response.output_text.delta", delta);
  }
  events.add("response.output_text.done", "{\"type\":\"response.output_text.done\",\"sequence_number\":" +
                                              std::to_string(events.next()) + "," + itemFields + ",\"text\":\"" +
                                              escapedText + "\"}");
  if (!parameters.minimal) {
    events.add("response.content_part.done", "{\"type\":\"response.content_part.done\",\"sequence_number\":" +
                                                 std::to_string(events.next()) + "," + itemFields + ",\"part\":" +
                                                 part + "}");
    events.add("response.output_item.done", "{\"type\":\"response.output_item.done\",\"sequence_number\":" +
                                                std::to_string(events.next()) + ",\"output_index\":0,\"item\":" +
                                                item + "}");
  }
  addResponseEvent(events, "response.completed", "completed", "[" + item + "]", static_cast<long>(pieces.size()));
}

// About `size` bytes of {"items":[...]}, each item a name, a score and two tags (one with an escaped
// quote now and then).
std::string structuredDocument(long size) {
  static constexpr const char* tags[] = {"red", "green", "blue", "a \\\"quoted\\\" tag", "x", "y", "z"};
  std::string document = "{\"items\":[";
  for (long i = 0; i == 0 || static_cast<long>(document.size()) < size - 2; ++i) {
    if (i > 0) document += ',';
    char item[160];
    std::snprintf(item, sizeof item, "{\"name\":\"item %ld\",\"score\":%ld.%ld,\"tags\":[\"%s\",\"%s\"]}", i, i % 97,
                  i % 10, tags[i % 7], tags[(i + 3) % 7]);
    document += item;
  }
  return document + "]}";
}

std::string base64(const std::vector<unsigned char>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (const int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void renderImages(EventWriter& events, const Parameters& parameters) {
  const std::string itemFields = "\"output_index\":0,\"item_id\":\"ig_bench\"";
  auto callEvent = [&](const std::string& type) {
    events.add(type, "{\"type\":\"" + type + "\",\"sequence_number\":" + std::to_string(events.next()) + "," +
                         itemFields + "}");
  };
  addResponseEvent(events, "response.created", "in_progress", "[]", 0);
  addResponseEvent(events, "response.in_progress", "in_progress", "[]", 0);
  events.add("response.output_item.added",
             "{\"type\":\"response.output_item.added\",\"sequence_number\":" + std::to_string(events.next()) +
                 ",\"output_index\":0,\"item\":{\"id\":\"ig_bench\",\"type\":\"image_generation_call\","
                 "\"status\":\"in_progress\"}}");
  callEvent("response.image_generation_call.in_progress");
  callEvent("response.image_generation_call.generating");
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  std::vector<unsigned char> image(static_cast<std::size_t>(parameters.imageBytes));
  std::string last;
  for (long n = 0; n < parameters.images; ++n) {
    for (auto& byte : image) {  // xorshift: the bytes of each image differ and do not compress
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<unsigned char>(state >> 24);
    }
    last = base64(image);
    events.add("response.image_generation_call.partial_image",
               "{\"type\":\"response.image_generation_call.partial_image\",\"sequence_number\":" +
                   std::to_string(events.next()) + "," + itemFields + ",\"partial_image_index\":" + std::to_string(n) +
                   ",\"output_format\":\"png\",\"size\":\"1024x1024\",\"quality\":\"low\",\"background\":\"opaque\","
                   "\"partial_image_b64\":\"" + last + "\"}");
  }
  callEvent("response.image_generation_call.completed");
  const std::string item =
      "{\"id\":\"ig_bench\",\"type\":\"image_generation_call\",\"status\":\"completed\",\"background\":\"opaque\","
      "\"output_format\":\"png\",\"quality\":\"low\",\"size\":\"1024x1024\",\"revised_prompt\":\"a bench picture\","
      "\"result\":\"" + (parameters.finalImage ? last : std::string()) + "\"}";
  events.add("response.output_item.done", "{\"type\":\"response.output_item.done\",\"sequence_number\":" +
                                              std::to_string(events.next()) + ",\"output_index\":0,\"item\":" + item +
                                              "}");
  addResponseEvent(events, "response.completed", "completed", "[" + item + "]", 1056);
}

// `calls` function calls, one after the other, each with `arguments` in deltas of `chunk` characters:
// its item added, the deltas, the arguments done and the item done, as the API sends them.
void renderFunctionCalls(EventWriter& events, const Parameters& parameters, const std::string& arguments) {
  std::string escaped;
  appendEscaped(escaped, arguments);
  addResponseEvent(events, "response.created", "in_progress", "[]", 0);
  addResponseEvent(events, "response.in_progress", "in_progress", "[]", 0);
  std::string output = "[";
  for (long n = 0; n < parameters.calls; ++n) {
    const std::string index = std::to_string(n);
    const std::string head = "{\"id\":\"fc_bench_" + index + "\",\"type\":\"function_call\",\"status\":\"";
    const std::string tail = "\",\"call_id\":\"call_bench_" + index + "\",\"name\":\"list_items\"}";
    const std::string itemFields = "\"item_id\":\"fc_bench_" + index + "\",\"output_index\":" + index;
    events.add("response.output_item.added", "{\"type\":\"response.output_item.added\",\"sequence_number\":" +
                                                 std::to_string(events.next()) + ",\"output_index\":" + index +
                                                 ",\"item\":" + head + "in_progress\",\"arguments\":\"" + tail + "}");
    std::string delta;
    for (std::size_t at = 0; at < arguments.size(); at += static_cast<std::size_t>(parameters.chunk)) {
      delta = "{\"type\":\"response.function_call_arguments.delta\",\"sequence_number\":" +
              std::to_string(events.next()) + "," + itemFields + ",\"delta\":\"";
      appendEscaped(delta, std::string_view(arguments).substr(at, static_cast<std::size_t>(parameters.chunk)));
      delta += "\",\"obfuscation\":\"Xh2nUl3d9Q2hF\"}";
      events.add("response.function_call_arguments.delta", delta);
    }
    events.add("response.function_call_arguments.done",
               "{\"type\":\"response.function_call_arguments.done\",\"sequence_number\":" +
                   std::to_string(events.next()) + "," + itemFields + ",\"arguments\":\"" + escaped + "\"}");
    const std::string item = head + "completed\",\"arguments\":\"" + escaped + tail;
    events.add("response.output_item.done", "{\"type\":\"response.output_item.done\",\"sequence_number\":" +
                                                std::to_string(events.next()) + ",\"output_index\":" + index +
                                                ",\"item\":" + item + "}");
    output += (n > 0 ? "," : "") + item;
  }
  addResponseEvent(events, "response.completed", "completed", output + "]", static_cast<long>(arguments.size() / 4));
}

// The reply scenario: the completed response alone, as a call that does not stream receives it (always
// with a Content-Length).
Reply renderWholeReply(const Parameters& parameters) {
  static constexpr std::string_view sentence =
      R"(The \"quick\" brown fox jumps over the lazy dog \u00e9t\u00e9 \u2014 caf\u00e9.\n)";
  std::string text;
  while (static_cast<long>(text.size()) < parameters.answerBytes) text += sentence;
  const std::string body =
      response("completed", "[" + messageItem(outputTextPart(text)) + "]", static_cast<long>(text.size() / 4));
  Reply reply;
  reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nx-request-id: req_bench\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply.headLength = reply.bytes.size();
  reply.bytes += body;
  reply.chunkEnds.push_back(reply.bytes.size());
  return reply;
}

Reply render(const Parameters& parameters) {
  if (parameters.scenario == "reply") return renderWholeReply(parameters);
  EventWriter events(parameters);
  if (parameters.scenario == "image") {
    renderImages(events, parameters);
  } else if (parameters.scenario == "functions") {
    renderFunctionCalls(events, parameters, structuredDocument(parameters.docBytes));
  } else if (parameters.scenario == "structured") {
    const std::string document = structuredDocument(parameters.docBytes);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < document.size(); at += static_cast<std::size_t>(parameters.chunk)) {
      pieces.push_back(std::string_view(document).substr(at, static_cast<std::size_t>(parameters.chunk)));
    }
    renderMessage(events, parameters, pieces);
  } else {
    renderMessage(events, parameters,
                  std::vector<std::string_view>(static_cast<std::size_t>(parameters.deltas), parameters.delta));
  }
  return events.finish();
}

// The replies rendered so far, newest first, within a budget of memory (the image scenario renders
// up to 300 MB).
class ReplyCache {
 public:
  std::shared_ptr<const Reply> get(const Parameters& parameters) {
    const std::string key = parameters.renderKey();
    if (auto reply = find(key)) return reply;
    const std::lock_guard rendering(renderMutex_);  // one render at a time bounds the memory
    if (auto reply = find(key)) return reply;
    auto reply = std::make_shared<const Reply>(render(parameters));
    const std::lock_guard lock(mutex_);
    entries_.emplace_front(key, reply);
    bytes_ += reply->bytes.size();
    while (entries_.size() > 1 && bytes_ > kBudget) {
      bytes_ -= entries_.back().second->bytes.size();
      entries_.pop_back();
    }
    return reply;
  }

 private:
  static constexpr std::size_t kBudget = std::size_t{1} << 30;

  std::shared_ptr<const Reply> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    for (const auto& [entryKey, reply] : entries_) {
      if (entryKey == key) return reply;
    }
    return nullptr;
  }

  std::mutex renderMutex_;
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<const Reply>>> entries_;
  std::size_t bytes_ = 0;
};

ReplyCache cache;

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void sendText(int fd, std::string_view status, std::string_view body) {
  const std::string reply = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  sendAll(fd, reply.data(), reply.size());
}

// The head at once, then `writeChunks` HTTP chunks per send, one send every `paceMicros`.
void sendPaced(int fd, const Reply& reply, const Parameters& parameters) {
  if (!sendAll(fd, reply.bytes.data(), reply.headLength)) return;
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  std::size_t sent = reply.headLength;
  for (std::size_t i = 0; i < reply.chunkEnds.size(); i += static_cast<std::size_t>(parameters.writeChunks)) {
    const std::size_t end =
        reply.chunkEnds[std::min(reply.chunkEnds.size() - 1, i + static_cast<std::size_t>(parameters.writeChunks) - 1)];
    if (!sendAll(fd, reply.bytes.data() + sent, end - sent)) return;
    sent = end;
    due.tv_nsec += parameters.paceMicros * 1000;
    while (due.tv_nsec >= 1'000'000'000) {
      due.tv_nsec -= 1'000'000'000;
      ++due.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
  }
  sendAll(fd, reply.bytes.data() + sent, reply.bytes.size() - sent);
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void serve(int fd) {
  std::string request;
  std::size_t headEnd = std::string::npos;
  char buffer[65536];
  while (headEnd == std::string::npos && request.size() < sizeof buffer) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
    headEnd = request.find("\r\n\r\n");
  }
  if (headEnd == std::string::npos) return sendText(fd, "431 Request Header Fields Too Large", "");

  const std::string_view head = std::string_view(request).substr(0, headEnd);
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const std::string_view method = requestLine.substr(0, requestLine.find(' '));
  std::string_view target = requestLine.substr(method.size() + 1);
  target = target.substr(0, target.find(' '));
  const std::string_view path = target.substr(0, target.find('?'));

  Parameters parameters;
  if (const std::size_t query = target.find('?'); query != std::string_view::npos) {
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
      const std::string_view pair = rest.substr(0, rest.find('&'));
      rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
      const std::size_t equals = pair.find('=');
      parameters.set(percentDecoded(pair.substr(0, equals)),
                     equals == std::string_view::npos ? "1" : percentDecoded(pair.substr(equals + 1)));
    }
  }
  long contentLength = 0;
  bool expectsContinue = false;
  for (std::size_t at = lineEnd; at != std::string_view::npos && at < head.size();) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? head.npos : next - at - 2);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lowercase(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (name == "content-length") contentLength = std::atol(std::string(value).c_str());
    if (name == "expect") expectsContinue = lowercase(value) == "100-continue";
    if (name.starts_with("x-fake-")) parameters.set(std::string_view(name).substr(7), std::string(value));
  }
  if (expectsContinue) sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
  for (long have = static_cast<long>(request.size() - headEnd - 4); have < contentLength;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    have += got;
  }

  if (method == "POST" && path.ends_with("/responses")) {
    const auto reply = cache.get(parameters);
    if (parameters.paceMicros > 0) {
      sendPaced(fd, *reply, parameters);
    } else {
      sendAll(fd, reply->bytes.data(), reply->bytes.size());
    }
  } else if (path == "/healthz") {
    sendText(fd, "200 OK", "ok\n");
  } else {
    sendText(fd, "404 Not Found", "no such route\n");
  }
}

void connection(int fd) {
  serve(fd);
  // Close only once the client has read all (closing with unread input would reset the connection).
  ::shutdown(fd, SHUT_WR);
  timeval patience{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A backlog of 128, as a small server has: bench/README.md's figures of 1,000 streams opened at
  // once depend on it.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::perror("fake_openai_server");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(connection, fd).detach();
  }
}
