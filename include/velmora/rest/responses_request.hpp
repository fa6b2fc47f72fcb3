#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/responses.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The input of a Responses call: one text, or a list of messages. Written as a single JSON value.
class OpenAI::Responses::Input {
 public:
  struct Message {
    enum class Role : std::uint8_t { assistant, system, developer, user };

    // A message's content: one text, or a list of items. Written as a single JSON value.
    class Content {
     public:
      // One item of a content list: a JSON object with a "type" key.
      class ContentItem {
       public:
        enum class ImageDetail : std::uint8_t { high, low, auto_ };
        enum class Kind : std::uint8_t { inputText, inputImage, inputFile };

        struct InputImage {
          ImageDetail detail;
          std::optional<std::string> fileID;
          // An absolute URL, https or a data URL ("data:image/png;base64,..."), written unchanged.
          // Text rather than velmora::URL: that type holds only what the transport can send, and
          // refuses data URLs.
          std::optional<std::string> imageURL;
          friend bool operator==(const InputImage&, const InputImage&) = default;
        };
        // A PDF document, sent inline as a data URL.
        struct InputFile {
          Bytes pdfData;
          std::string fileID;
          std::string filename;
          friend bool operator==(const InputFile&, const InputFile&) = default;
        };

        static ContentItem inputText(std::string text) {
          return ContentItem(Value(std::in_place_index<0>, std::move(text)));
        }
        static ContentItem inputImage(ImageDetail detail, std::optional<std::string> fileID,
                                      std::optional<std::string> imageURL) {
          return ContentItem(InputImage{detail, std::move(fileID), std::move(imageURL)});
        }
        static ContentItem inputFile(Bytes pdfData, std::string fileID, std::string filename) {
          return ContentItem(InputFile{std::move(pdfData), std::move(fileID), std::move(filename)});
        }

        Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
        // Payload accessors; the one of another case throws std::bad_variant_access.
        const std::string& inputText() const { return std::get<0>(value_); }
        const InputImage& inputImage() const { return std::get<1>(value_); }
        const InputFile& inputFile() const { return std::get<2>(value_); }

        friend bool operator==(const ContentItem&, const ContentItem&) = default;
        std::size_t hashValue() const;

       private:
        using Value = std::variant<std::string, InputImage, InputFile>;
        explicit ContentItem(Value value) : value_(std::move(value)) {}
        Value value_;
      };

      enum class Kind : std::uint8_t { string, array };

      static Content string(std::string text) { return Content(Value(std::in_place_index<0>, std::move(text))); }
      static Content array(std::vector<ContentItem> items) { return Content(Value(std::move(items))); }

      Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
      const std::string& string() const { return std::get<0>(value_); }
      const std::vector<ContentItem>& array() const { return std::get<1>(value_); }

      friend bool operator==(const Content&, const Content&) = default;
      std::size_t hashValue() const;

     private:
      using Value = std::variant<std::string, std::vector<ContentItem>>;
      explicit Content(Value value) : value_(std::move(value)) {}
      Value value_;
    };

    Message(Role role, Content content) : role(role), content(std::move(content)) {}

    Role role;
    Content content;

    friend bool operator==(const Message&, const Message&) = default;
    std::size_t hashValue() const;
  };

  enum class Kind : std::uint8_t { string, messages };

  static Input string(std::string text) { return Input(Value(std::in_place_index<0>, std::move(text))); }
  static Input messages(std::vector<Message> messages) { return Input(Value(std::move(messages))); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const std::string& string() const { return std::get<0>(value_); }
  const std::vector<Message>& messages() const { return std::get<1>(value_); }

  friend bool operator==(const Input&, const Input&) = default;
  std::size_t hashValue() const;

 private:
  using Value = std::variant<std::string, std::vector<Message>>;
  explicit Input(Value value) : value_(std::move(value)) {}
  Value value_;
};

// The text format of the answer: plain text, any JSON object, or JSON conforming to a schema.
struct OpenAI::Responses::Text {
  struct Format {
    ResponseType type = ResponseType::text;
    std::optional<std::string> name;
    std::optional<Schema> schema;
    std::optional<bool> strict;

    friend bool operator==(const Format&, const Format&) = default;
    std::size_t hashValue() const;
  };

  // {"format":{"type":"text"}}
  static Text plainText() { return Text{Format{ResponseType::text, std::nullopt, std::nullopt, std::nullopt}}; }
  // {"format":{"name":..,"schema":..,"strict":..,"type":"json_schema"}}
  static Text jsonSchema(std::string name, Schema schema, bool strict) {
    return Text{Format{ResponseType::json_schema, std::move(name), std::move(schema), strict}};
  }

  Format format;

  friend bool operator==(const Text&, const Text&) = default;
  std::size_t hashValue() const { return format.hashValue(); }
};

// The record of every call to the Responses endpoint. Its JSON form is the POST body; `endpoint` and
// `authorization` are not part of it, and `authorization` takes no part in equality or hashing (the
// same request sent with another credential is the same request).
struct OpenAI::Responses::Request {
  // A tool the model may call.
  class Tool {
   public:
    // Options of the image generation tool, written into the tool object itself. Fixed at construction.
    class ImageGenerationOptions {
     public:
      using Quality = Generations::Request::Quality;
      using Background = Generations::Request::Background;
      using Size = Generations::Request::Size;

      ImageGenerationOptions(std::optional<std::int64_t> partialImages, std::optional<Quality> quality,
                             std::optional<Background> background, std::optional<Size> size,
                             std::optional<std::string> model)
          : partialImages_(partialImages),
            quality_(quality),
            background_(background),
            size_(std::move(size)),
            model_(std::move(model)) {}

      const std::optional<std::int64_t>& partialImages() const noexcept { return partialImages_; }
      const std::optional<Quality>& quality() const noexcept { return quality_; }
      const std::optional<Background>& background() const noexcept { return background_; }
      const std::optional<Size>& size() const noexcept { return size_; }
      // An image model name of the caller's choice.
      const std::optional<std::string>& model() const noexcept { return model_; }

      friend bool operator==(const ImageGenerationOptions&, const ImageGenerationOptions&) = default;
      std::size_t hashValue() const;

     private:
      std::optional<std::int64_t> partialImages_;
      std::optional<Quality> quality_;
      std::optional<Background> background_;
      std::optional<Size> size_;
      std::optional<std::string> model_;
    };

    enum class Kind : std::uint8_t { imageGeneration, webSearch };

    static Tool imageGeneration(std::optional<ImageGenerationOptions> options) {
      return Tool(Kind::imageGeneration, std::move(options));
    }
    static Tool webSearch() { return Tool(Kind::webSearch, std::nullopt); }

    Kind kind() const noexcept { return kind_; }
    // The options of an image generation tool; throws std::bad_variant_access for a web search tool.
    const std::optional<ImageGenerationOptions>& imageGeneration() const;

    friend bool operator==(const Tool&, const Tool&) = default;
    std::size_t hashValue() const;

   private:
    Tool(Kind kind, std::optional<ImageGenerationOptions> options) : kind_(kind), options_(std::move(options)) {}
    Kind kind_;
    std::optional<ImageGenerationOptions> options_;  // always absent for a web search tool
  };

  struct Reasoning {
    enum class ReasoningSummary : std::uint8_t { auto_, concise, detailed };

    Reasoning() = default;
    // The given effort (may be absent) and no summary.
    explicit Reasoning(std::optional<ReasoningEffort> effort) : effort(effort) {}

    std::optional<ReasoningEffort> effort;
    std::optional<ReasoningSummary> summary;

    friend bool operator==(const Reasoning&, const Reasoning&) = default;
    std::size_t hashValue() const;
  };

  // A reference to a prompt template stored on the server, with the values of its variables.
  // Fixed at construction.
  class Prompt {
   public:
    // Any value that writes itself as JSON: a nlohmann::json, or any type with a to_json (found by
    // argument-dependent lookup or through an adl_serializer). The value is kept, not its JSON: it is
    // encoded afresh whenever a body is written, compared or hashed, so a to_json that throws fails the
    // body with its own exception.
    //
    //   std::map<std::string, Prompt::EncodableValue> values{{"count", 3}, {"name", "x"}, {"city", myCity}};
    class EncodableValue {
     public:
      template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, EncodableValue> &&
                 std::is_constructible_v<nlohmann::json, const std::decay_t<T>&>)
      EncodableValue(T&& value)  // implicit, so that a map literal of values reads naturally
          : encode_(encoder(std::forward<T>(value))) {}

      // The value's JSON; its encoding's error passes through.
      nlohmann::json json() const { return encode_(); }

     private:
      template <typename T>
      static std::function<nlohmann::json()> encoder(T&& value) {
        using Decayed = std::decay_t<T>;
        // Character pointers and views are copied into a string, so the value cannot dangle.
        using Stored = std::conditional_t<std::is_pointer_v<Decayed> || std::is_same_v<Decayed, std::string_view>,
                                          std::string, Decayed>;
        auto stored = std::make_shared<const Stored>(std::forward<T>(value));
        return [stored] {
          nlohmann::json json;
          if constexpr (std::is_same_v<Stored, nlohmann::json>) {
            json = *stored;
          } else {
            // Into a finished value rather than through json's converting constructor, which would
            // not free what a to_json had written before it threw.
            nlohmann::json::json_serializer<Stored, void>::to_json(json, *stored);
          }
          return json;
        };
      }

      std::function<nlohmann::json()> encode_;
    };

    // The values of the template's variables.
    class Variables {
     public:
      enum class Kind : std::uint8_t { strings, encodable, nestedDictionariesEncodable };
      using Strings = std::map<std::string, std::string>;
      using Encodable = std::map<std::string, EncodableValue>;
      using NestedDictionaries = std::map<std::string, std::map<std::string, std::string>>;

      static Variables strings(Strings values) { return Variables(Value(std::in_place_index<0>, std::move(values))); }
      // Each value is sent as a string holding its compact JSON text: 3 as "3", "x" as "\"x\"".
      static Variables encodable(Encodable values) {
        return Variables(Value(std::in_place_index<1>, std::move(values)));
      }
      static Variables nestedDictionariesEncodable(NestedDictionaries values) {
        return Variables(Value(std::in_place_index<2>, std::move(values)));
      }

      Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
      const Strings& strings() const { return std::get<0>(value_); }
      const Encodable& encodable() const { return std::get<1>(value_); }
      const NestedDictionaries& nestedDictionariesEncodable() const { return std::get<2>(value_); }

      // Encodable values are equal when they have the same keys and every value's JSON text is
      // byte-identical (3 and 3.0 differ); a value that fails to encode is equal to nothing.
      friend bool operator==(const Variables& a, const Variables& b);
      // Never throws: a value that fails to encode is hashed by its key.
      std::size_t hashValue() const;

     private:
      using Value = std::variant<Strings, Encodable, NestedDictionaries>;
      explicit Variables(Value value) : value_(std::move(value)) {}
      Value value_;
    };

    Prompt(std::string id, std::optional<std::string> version) : id_(std::move(id)), version_(std::move(version)) {}
    Prompt(std::string id, std::optional<std::string> version, Variables::Strings variables)
        : Prompt(std::move(id), std::move(version), Variables::strings(std::move(variables))) {}
    Prompt(std::string id, std::optional<std::string> version, Variables::Encodable encodableVariables)
        : Prompt(std::move(id), std::move(version), Variables::encodable(std::move(encodableVariables))) {}
    Prompt(std::string id, std::optional<std::string> version, Variables::NestedDictionaries nestedDictionaryVariables)
        : Prompt(std::move(id), std::move(version),
                 Variables::nestedDictionariesEncodable(std::move(nestedDictionaryVariables))) {}

    const std::string& id() const noexcept { return id_; }
    const std::optional<std::string>& version() const noexcept { return version_; }
    const std::optional<Variables>& variables() const noexcept { return variables_; }

    friend bool operator==(const Prompt&, const Prompt&) = default;
    std::size_t hashValue() const;

   private:
    Prompt(std::string id, std::optional<std::string> version, Variables variables)
        : id_(std::move(id)), version_(std::move(version)), variables_(std::move(variables)) {}

    std::string id_;
    std::optional<std::string> version_;
    std::optional<Variables> variables_;
  };

  enum class Exclude : std::uint8_t { instructions };

  // A record built field by field: `endpoint` the Responses endpoint of the configured base address,
  // `stream` false, every optional field absent; the other fields are assigned by name afterwards.
  //
  //   Request request(provider.requestAuthorization(), OpenAI::Model::gpt41nano);
  //   request.input = Input::string("Hello");
  Request(Authorization authorization, std::optional<ModelName> model);

  // Every constructor argument in order, for callers that have them all; `endpoint` as above,
  // `maxOutputTokens` and `metadata` absent.
  Request(Authorization authorization, std::optional<ModelName> model, std::optional<std::vector<Tool>> tools, bool stream,
          std::optional<Input> input, std::optional<std::string> instructions, std::optional<Text> text,
          std::optional<std::string> previousResponseID, std::optional<Reasoning> reasoning,
          std::optional<Prompt> prompt, std::optional<std::vector<Exclude>> exclude);

  URL endpoint;
  Authorization authorization;
  std::optional<std::vector<Tool>> tools;
  bool stream = false;
  std::optional<std::int64_t> maxOutputTokens;
  std::optional<Input> input;
  std::optional<std::string> instructions;
  std::optional<Text> text;
  std::optional<std::map<std::string, std::string>> metadata;
  std::optional<std::string> previousResponseID;
  std::optional<Reasoning> reasoning;
  std::optional<Prompt> prompt;
  std::optional<std::vector<Exclude>> exclude;

  // Fixed at construction.
  const std::optional<ModelName>& model() const noexcept { return model_; }

  // Headers of the caller's for this call (RequestOptions::headers), none by default: sent, but not
  // part of the body, of equality or of the hash.
  std::optional<std::map<std::string, std::string>> extraHeaders;
  // How this call is sent (RequestOptions's timeouts); not part of the body, of equality or of the hash.
  CallSettings callSettings;
  // Responses calls add no headers of their own: only `extraHeaders`.
  std::optional<std::map<std::string, std::string>> additionalHeaders() const { return extraHeaders; }

  friend bool operator==(const Request& a, const Request& b);
  std::size_t hashValue() const;

 private:
  std::optional<ModelName> model_;
};

constexpr auto rawValueTable(OpenAI::Responses::Input::Message::Role) {
  using enum OpenAI::Responses::Input::Message::Role;
  return makeRawValueTable<OpenAI::Responses::Input::Message::Role>(
      "LLM::OpenAI::Responses::Input::Message::Role",
      {{assistant, "assistant"}, {system, "system"}, {developer, "developer"}, {user, "user"}});
}

constexpr auto rawValueTable(OpenAI::Responses::Input::Message::Content::ContentItem::ImageDetail) {
  using enum OpenAI::Responses::Input::Message::Content::ContentItem::ImageDetail;
  return makeRawValueTable<OpenAI::Responses::Input::Message::Content::ContentItem::ImageDetail>(
      "LLM::OpenAI::Responses::Input::Message::Content::ContentItem::ImageDetail",
      {{high, "high"}, {low, "low"}, {auto_, "auto"}});
}

constexpr auto rawValueTable(OpenAI::Responses::Request::Reasoning::ReasoningSummary) {
  using enum OpenAI::Responses::Request::Reasoning::ReasoningSummary;
  return makeRawValueTable<OpenAI::Responses::Request::Reasoning::ReasoningSummary>(
      "LLM::OpenAI::Responses::Request::Reasoning::ReasoningSummary",
      {{auto_, "auto"}, {concise, "concise"}, {detailed, "detailed"}});
}

constexpr auto rawValueTable(OpenAI::Responses::Request::Exclude) {
  using enum OpenAI::Responses::Request::Exclude;
  return makeRawValueTable<OpenAI::Responses::Request::Exclude>("LLM::OpenAI::Responses::Request::Exclude",
                                                                {{instructions, "instructions"}});
}

inline void to_json(nlohmann::json& json, OpenAI::Responses::Input::Message::Role value) {
  rawValueToJSON(json, value);
}
inline void from_json(const nlohmann::json& json, OpenAI::Responses::Input::Message::Role& value) {
  rawValueFromJSON(json, value);
}
inline void to_json(nlohmann::json& json, OpenAI::Responses::Input::Message::Content::ContentItem::ImageDetail value) {
  rawValueToJSON(json, value);
}
inline void from_json(const nlohmann::json& json,
                      OpenAI::Responses::Input::Message::Content::ContentItem::ImageDetail& value) {
  rawValueFromJSON(json, value);
}
inline void to_json(nlohmann::json& json, OpenAI::Responses::Request::Reasoning::ReasoningSummary value) {
  rawValueToJSON(json, value);
}
inline void from_json(const nlohmann::json& json, OpenAI::Responses::Request::Reasoning::ReasoningSummary& value) {
  rawValueFromJSON(json, value);
}
inline void to_json(nlohmann::json& json, OpenAI::Responses::Request::Exclude value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, OpenAI::Responses::Request::Exclude& value) {
  rawValueFromJSON(json, value);
}

// JSON bodies. Encoding a request throws only what an encodable prompt variable throws.
void to_json(nlohmann::json& json, const OpenAI::Responses::Request& request);
void to_json(nlohmann::json& json, const OpenAI::Responses::Request::Tool& tool);
void to_json(nlohmann::json& json, const OpenAI::Responses::Request::Reasoning& reasoning);
void from_json(const nlohmann::json& json, OpenAI::Responses::Request::Reasoning& reasoning);
void to_json(nlohmann::json& json, const OpenAI::Responses::Request::Prompt& prompt);
void to_json(nlohmann::json& json, const OpenAI::Responses::Input& input);
void to_json(nlohmann::json& json, const OpenAI::Responses::Input::Message& message);
void to_json(nlohmann::json& json, const OpenAI::Responses::Input::Message::Content& content);
void to_json(nlohmann::json& json, const OpenAI::Responses::Input::Message::Content::ContentItem& item);
void to_json(nlohmann::json& json, const OpenAI::Responses::Text& text);
void to_json(nlohmann::json& json, const OpenAI::Responses::Text::Format& format);
void from_json(const nlohmann::json& json, OpenAI::Responses::Text::Format& format);

}  // namespace velmora::LLM

// Hashes that follow equality (authorization takes no part).
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Request>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Request> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Request::Tool>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Request::Tool> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Request::Tool::ImageGenerationOptions>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Request::Tool::ImageGenerationOptions> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Request::Reasoning>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Request::Reasoning> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Request::Prompt>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Request::Prompt> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Request::Prompt::Variables>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Request::Prompt::Variables> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Input>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Input> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Input::Message>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Input::Message> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Input::Message::Content>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Input::Message::Content> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Input::Message::Content::ContentItem>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Input::Message::Content::ContentItem> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Text>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Text> {};
template <>
struct std::hash<velmora::LLM::OpenAI::Responses::Text::Format>
    : velmora::HashByHashValue<velmora::LLM::OpenAI::Responses::Text::Format> {};
