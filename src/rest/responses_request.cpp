/*
 * Gives the Responses request and its parts their construction, equality, hashing and JSON form.
 * Encoding starts at the request's to_json and descends through the nested types' own functions,
 * with variant types choosing their form by kind. Prompt variables of the encodable kind are the
 * hard case: they can fail to encode, or encode to something without a text form. Equality,
 * hashing and encoding therefore go through the same helper, encodeVariable, and each decides for
 * itself what a failure means.
 */
#include "velmora/rest/responses_request.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "support/json_optional.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/support/base64.hpp"

namespace velmora::LLM {

namespace {

using Responses = OpenAI::Responses;
using Request = Responses::Request;
using Input = Responses::Input;
using Message = Input::Message;
using Content = Message::Content;
using ContentItem = Content::ContentItem;
using Tool = Request::Tool;
using Prompt = Request::Prompt;
using Variables = Prompt::Variables;
using Text = Responses::Text;

// The JSON of one encodable prompt variable, and its compact text unless that is not valid UTF-8.
// Throws what the value's encoding throws.
struct EncodedVariable {
  nlohmann::json json;
  std::optional<std::string> text;
};

EncodedVariable encodeVariable(const Prompt::EncodableValue& value) {
  EncodedVariable encoded{value.json(), std::nullopt};
  // By default dump() throws on a string that is not valid UTF-8. That one error becomes a missing
  // text, with the JSON value kept for comparison; other type errors go on to the caller.
  try {
    encoded.text = encoded.json.dump();
  } catch (const nlohmann::json::type_error& error) {
    constexpr int invalidUTF8 = 316;  // nlohmann/json's error for a string that is not UTF-8
    if (error.id != invalidUTF8) throw;
  }
  return encoded;
}

// Byte-identical JSON. Invalid UTF-8 has no text form here, so two such values are compared by
// structure and string bytes, and by the text of their numbers (3 and 3.0 differ).
bool identicalJSON(const Prompt::EncodableValue& a, const Prompt::EncodableValue& b) noexcept {
  // The function is noexcept, so an exception that escaped the try block would end the program.
  try {
    const auto x = encodeVariable(a);
    const auto y = encodeVariable(b);
    // When just one side has a text, comparing the optionals gives false, as it should: valid and
    // invalid UTF-8 cannot be byte-identical.
    if (x.text || y.text) return x.text == y.text;
    constexpr auto lossy = nlohmann::json::error_handler_t::ignore;
    // Both halves are needed. The structural comparison holds 3 and 3.0 equal, which the texts "3"
    // and "3.0" tell apart; the lossy text drops invalid bytes, so by itself it could hold
    // different strings equal.
    return x.json == y.json && x.json.dump(-1, ' ', false, lossy) == y.json.dump(-1, ' ', false, lossy);
  } catch (...) {
    return false;  // a value that fails to encode equals nothing
  }
}

}  // namespace

// Construction, equality and hashing.

Request::Request(Authorization authorization, std::optional<ModelName> model)
    : endpoint(openAIEndpoint("/v1/responses")), authorization(std::move(authorization)), model_(std::move(model)) {}

// Takes neither maxOutputTokens nor metadata; a caller that needs them assigns the fields
// afterwards.
Request::Request(Authorization authorization, std::optional<ModelName> model, std::optional<std::vector<Tool>> tools,
                 bool stream, std::optional<Input> input, std::optional<std::string> instructions,
                 std::optional<Text> text, std::optional<std::string> previousResponseID,
                 std::optional<Reasoning> reasoning, std::optional<Prompt> prompt,
                 std::optional<std::vector<Exclude>> exclude)
    : endpoint(openAIEndpoint("/v1/responses")),
      authorization(std::move(authorization)),
      tools(std::move(tools)),
      stream(stream),
      input(std::move(input)),
      instructions(std::move(instructions)),
      text(std::move(text)),
      previousResponseID(std::move(previousResponseID)),
      reasoning(std::move(reasoning)),
      prompt(std::move(prompt)),
      exclude(std::move(exclude)),
      model_(std::move(model)) {}

// Compares the endpoint and the fields that make up the body. The authorization, extra headers and
// call settings do not count, so two requests that differ only in those are equal. Prompt
// variables that fail to encode make a request unequal even to itself.
bool operator==(const Request& a, const Request& b) {
  return a.endpoint == b.endpoint && a.model_ == b.model_ && a.tools == b.tools && a.stream == b.stream &&
         a.maxOutputTokens == b.maxOutputTokens && a.input == b.input && a.instructions == b.instructions &&
         a.text == b.text && a.metadata == b.metadata && a.previousResponseID == b.previousResponseID &&
         a.reasoning == b.reasoning && a.prompt == b.prompt && a.exclude == b.exclude;
}

// Takes the same fields as operator==, so that equal requests hash alike. A field added to one of
// the two belongs in the other as well.
std::size_t Request::hashValue() const {
  return hashOf(endpoint, model_, tools, stream, maxOutputTokens, input, instructions, text, metadata,
                previousResponseID, reasoning, prompt, exclude);
}

std::size_t Tool::ImageGenerationOptions::hashValue() const {
  return hashOf(partialImages_, quality_, background_, size_, model_);
}

const std::optional<Tool::ImageGenerationOptions>& Tool::imageGeneration() const {
  // Asking a tool of another kind throws, as std::get does for the wrong alternative. An empty
  // result means an image generation tool without options.
  if (kind_ != Kind::imageGeneration) throw std::bad_variant_access();
  return options_;
}

std::size_t Tool::hashValue() const { return hashOf(kind_, options_); }

std::size_t Request::Reasoning::hashValue() const { return hashOf(effort, summary); }

// The kinds are compared first because the accessors below read the same alternative from both
// sides.
bool operator==(const Variables& a, const Variables& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Variables::Kind::strings: return a.strings() == b.strings();
    case Variables::Kind::nestedDictionariesEncodable:
      return a.nestedDictionariesEncodable() == b.nestedDictionariesEncodable();
    case Variables::Kind::encodable: break;
  }
  const auto& x = a.encodable();
  const auto& y = b.encodable();
  // Equal sizes let the loop test only i for the end while j advances with it.
  if (x.size() != y.size()) return false;
  // Both maps iterate in ascending key order, so equal maps meet key by key.
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    if (i->first != j->first || !identicalJSON(i->second, j->second)) return false;
  }
  return true;
}

// The alternative's index goes into the hash first, so that strings and encodable values with the
// same content start from different input.
std::size_t Variables::hashValue() const {
  switch (kind()) {
    case Kind::strings: return hashOf(value_.index(), strings());
    case Kind::nestedDictionariesEncodable: return hashOf(value_.index(), nestedDictionariesEncodable());
    case Kind::encodable: break;
  }
  std::size_t seed = hashOf(value_.index(), encodable().size());
  for (const auto& [key, value] : encodable()) {  // std::map: ascending key order
    hashCombine(seed, key);
    try {
      // A value without a text adds nothing beyond its key. Two different values of that sort may
      // then hash alike, which a hash allows, while equal ones are sure to.
      if (const auto text = encodeVariable(value).text) hashCombine(seed, *text);
    } catch (...) {
      // A failed encoding is replaced by a marker made from the key, so hashing does not throw for
      // it. This cannot break the match with equality, since such a value equals nothing.
      hashCombine(seed, "encoding_failed_" + key);
    }
  }
  return seed;
}

std::size_t Prompt::hashValue() const { return hashOf(id_, version_, variables_); }

std::size_t Input::hashValue() const {
  // The index separates the two alternatives, here and in the content's hash below.
  return kind() == Kind::string ? hashOf(value_.index(), string()) : hashOf(value_.index(), messages());
}

std::size_t Message::hashValue() const { return hashOf(role, content); }

std::size_t Content::hashValue() const {
  return kind() == Kind::string ? hashOf(value_.index(), string()) : hashOf(value_.index(), array());
}

// Hashes the fields of the alternative held; the file case leaves the switch and is handled after
// it.
std::size_t ContentItem::hashValue() const {
  switch (kind()) {
    case Kind::inputText: return hashOf(value_.index(), inputText());
    case Kind::inputImage: {
      const auto& image = inputImage();
      return hashOf(value_.index(), image.detail, image.fileID, image.imageURL);
    }
    case Kind::inputFile: break;
  }
  const auto& file = inputFile();
  return hashOf(value_.index(), file.pdfData, file.fileID, file.filename);
}

std::size_t Text::Format::hashValue() const { return hashOf(type, name, schema, strict); }

// JSON.

// Bodies that can fail (an encodable prompt variable) are built aside and moved into `json` at the end:
// nlohmann/json does not free what a converting constructor had built when a nested to_json throws.
void to_json(nlohmann::json& json, const Request& request) {
  auto body = nlohmann::json::object();
  detail::putOptional(body, "model", request.model());
  detail::putOptional(body, "tools", request.tools);
  // A plain bool, written even when it is false.
  body["stream"] = request.stream;
  detail::putOptional(body, "max_output_tokens", request.maxOutputTokens);
  detail::putOptional(body, "input", request.input);
  detail::putOptional(body, "instructions", request.instructions);
  detail::putOptional(body, "text", request.text);
  detail::putOptional(body, "metadata", request.metadata);
  detail::putOptional(body, "previous_response_id", request.previousResponseID);
  detail::putOptional(body, "reasoning", request.reasoning);
  detail::putOptional(body, "prompt", request.prompt);
  detail::putOptional(body, "exclude", request.exclude);
  json = std::move(body);
}

// The web search case returns early because imageGeneration() throws for that kind.
void to_json(nlohmann::json& json, const Tool& tool) {
  if (tool.kind() == Tool::Kind::webSearch) {
    json = {{"type", "web_search_preview"}};
    return;
  }
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, here
  // one with the single key "type".
  json = {{"type", "image_generation"}};
  // Without options the tool goes out with its type alone.
  if (const auto& options = tool.imageGeneration()) {
    detail::putOptional(json, "partial_images", options->partialImages());
    detail::putOptional(json, "quality", options->quality());
    detail::putOptional(json, "background", options->background());
    detail::putOptional(json, "size", options->size());
    detail::putOptional(json, "model", options->model());
  }
}

void to_json(nlohmann::json& json, const Request::Reasoning& reasoning) {
  json = nlohmann::json::object();
  detail::putOptional(json, "effort", reasoning.effort);
  detail::putOptional(json, "summary", reasoning.summary);
}

// Neither key is required, so an empty object decodes.
void from_json(const nlohmann::json& json, Request::Reasoning& reasoning) {
  detail::getOptional(json, "effort", reasoning.effort);
  detail::getOptional(json, "summary", reasoning.summary);
}

void to_json(nlohmann::json& json, const Prompt& prompt) {
  nlohmann::json body = {{"id", prompt.id()}};
  detail::putOptional(body, "version", prompt.version());
  // A prompt without variables gets no "variables" key.
  if (const auto& variables = prompt.variables()) {
    switch (variables->kind()) {
      case Variables::Kind::strings: body["variables"] = variables->strings(); break;
      case Variables::Kind::nestedDictionariesEncodable:
        body["variables"] = variables->nestedDictionariesEncodable();
        break;
      case Variables::Kind::encodable: {
        // Each value goes out as a string holding its JSON text; a value that is not valid UTF-8 is left out.
        auto texts = nlohmann::json::object();
        for (const auto& [key, value] : variables->encodable()) {
          // The number 3 goes out as the string "3", and the text hi as "\"hi\"", its quotes
          // included. A value whose encoding throws ends the whole encoding, unlike in hashValue,
          // and leaves the caller's json as it was.
          if (auto text = encodeVariable(value).text) texts[key] = std::move(*text);
        }
        body["variables"] = std::move(texts);
        break;
      }
    }
  }
  json = std::move(body);
}

// A string input becomes a JSON string, and messages become an array with one object per message.
void to_json(nlohmann::json& json, const Input& input) {
  if (input.kind() == Input::Kind::string) {
    json = input.string();
  } else {
    json = input.messages();
  }
}

void to_json(nlohmann::json& json, const Message& message) {
  json = {{"role", message.role}, {"content", message.content}};
}

void to_json(nlohmann::json& json, const Content& content) {
  if (content.kind() == Content::Kind::string) {
    json = content.string();
  } else {
    json = content.array();
  }
}

// The "type" written here names the alternative and decides which other keys follow.
void to_json(nlohmann::json& json, const ContentItem& item) {
  switch (item.kind()) {
    case ContentItem::Kind::inputText: json = {{"type", "input_text"}, {"text", item.inputText()}}; return;
    case ContentItem::Kind::inputImage: {
      const auto& image = item.inputImage();
      json = {{"type", "input_image"}, {"detail", image.detail}};
      detail::putOptional(json, "file_id", image.fileID);
      detail::putOptional(json, "image_url", image.imageURL);
      return;
    }
    case ContentItem::Kind::inputFile: {
      const auto& file = item.inputFile();
      // The file's bytes travel inside the body as a base64 data URL, with PDF as the fixed media
      // type: the four bytes %PDF give "data:application/pdf;base64,JVBERg==".
      json = {{"type", "input_file"},
              {"file_data", "data:application/pdf;base64," + base64Encode(file.pdfData)},
              {"file_id", file.fileID},
              {"filename", file.filename}};
      return;
    }
  }
}

void to_json(nlohmann::json& json, const Text& text) { json = {{"format", text.format}}; }

void to_json(nlohmann::json& json, const Text::Format& format) {
  json = {{"type", format.type}};
  detail::putOptional(json, "name", format.name);
  detail::putOptional(json, "schema", format.schema);
  detail::putOptional(json, "strict", format.strict);
}

// "type" is the one key read with at(), which throws when it is missing; the others go through
// getOptional.
void from_json(const nlohmann::json& json, Text::Format& format) {
  format.type = json.at("type").get<OpenAI::ResponseType>();
  detail::getOptional(json, "name", format.name);
  detail::getOptional(json, "schema", format.schema);
  detail::getOptional(json, "strict", format.strict);
}

}  // namespace velmora::LLM
