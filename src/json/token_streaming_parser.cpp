#include "velmora/json/token_streaming_parser.hpp"

#include <cmath>
#include <variant>

#include <utf8proc.h>

namespace velmora::LLM {

using JSONItem = TokenStreamingParser::JSONItem;

namespace {

// Releasing the last owner of a nested array or object would otherwise destroy the nesting
// recursively, one stack frame per level. The deleters of the shared nodes trampoline instead: the
// outermost release on a thread queues the nodes that become free meanwhile and deletes them one after
// the other. (A plain pointer, so that releases during thread or process exit find no destroyed queue.)
using PendingRelease = std::variant<const JSONItem::Array*, const JSONItem::Object*>;
thread_local std::vector<PendingRelease>* pendingReleases = nullptr;

template <typename Node>
void release(const Node* node) noexcept {
  if (pendingReleases) {
    pendingReleases->emplace_back(node);
    return;
  }
  std::vector<PendingRelease> pending;
  pendingReleases = &pending;
  delete node;
  while (!pending.empty()) {
    const auto next = pending.back();
    pending.pop_back();
    std::visit([](const auto* node) { delete node; }, next);
  }
  pendingReleases = nullptr;
}

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t position = 0;
  while (position < size) {
    if (bytes[position] < 0x80) {
      ++position;
      continue;
    }
    utf8proc_int32_t scalar = 0;
    const auto length = utf8proc_iterate(bytes + position, size - position, &scalar);
    if (length < 0) return false;
    position += length;
  }
  return true;
}

// Converts without recursion, so that nesting depth is bounded by memory only. `forDecoding` gives the
// JSON that encoding the item to text and decoding that text would give: every text must be valid
// UTF-8, a non-negative integer reads back as an unsigned one, and a non-finite double is written as
// null.
nlohmann::json convert(const JSONItem& root, bool forDecoding) {
  nlohmann::json result;
  std::vector<std::pair<const JSONItem*, nlohmann::json*>> work{{&root, &result}};
  const auto checkedText = [forDecoding](const std::string& text) -> const std::string& {
    if (forDecoding && !isValidUTF8(text)) {
      throw TokenStreamingParser::ParserError(TokenStreamingParser::ParserError::Kind::unableToDecodeData);
    }
    return text;
  };
  while (!work.empty()) {
    const auto [item, target] = work.back();
    work.pop_back();
    switch (item->kind()) {
      case JSONItem::Kind::array: {
        const auto& items = item->array();
        *target = nlohmann::json::array();
        auto& elements = target->get_ref<nlohmann::json::array_t&>();
        elements.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) work.emplace_back(&items[i], &elements[i]);
        break;
      }
      case JSONItem::Kind::object: {
        *target = nlohmann::json::object();
        auto& members = target->get_ref<nlohmann::json::object_t&>();
        for (const auto& [key, value] : item->object()) work.emplace_back(&value, &members[checkedText(key)]);
        break;
      }
      case JSONItem::Kind::string:
        *target = checkedText(item->string());
        break;
      case JSONItem::Kind::number: {
        const auto& number = item->number();
        const bool isDouble = number.kind() == JSONItem::JSONNumber::Kind::double_;
        if (forDecoding && isDouble && !std::isfinite(number.double_())) {
          *target = nullptr;
        } else if (forDecoding && !isDouble && number.int_() >= 0) {
          *target = static_cast<std::uint64_t>(number.int_());
        } else {
          to_json(*target, number);
        }
        break;
      }
      case JSONItem::Kind::boolean:
        *target = item->boolean();
        break;
      case JSONItem::Kind::null:
        *target = nullptr;
        break;
    }
  }
  return result;
}

}  // namespace

const std::string& TokenStreamingParser::JSONEvent::character() const {
  if (kind_ != Kind::character) throw std::bad_variant_access();
  return character_;
}

JSONItem JSONItem::array(Array items) {
  return JSONItem(Value(std::in_place_index<0>, std::shared_ptr<const Array>(new Array(std::move(items)),
                                                                             release<Array>)));
}

JSONItem JSONItem::object(Object members) {
  return JSONItem(Value(std::in_place_index<1>, std::shared_ptr<const Object>(new Object(std::move(members)),
                                                                              release<Object>)));
}

nlohmann::json JSONItem::decodableJSON() const { return convert(*this, true); }

bool operator==(const JSONItem& a, const JSONItem& b) {
  if (a.value_.index() != b.value_.index()) return false;
  switch (a.kind()) {
    case JSONItem::Kind::array: return a.value_ == b.value_ || a.array() == b.array();
    case JSONItem::Kind::object: return a.value_ == b.value_ || a.object() == b.object();
    default: return a.value_ == b.value_;
  }
}

const char* TokenStreamingParser::ParserError::what() const noexcept {
  switch (kind_) {
    case Kind::unexpectedEvent: return "unexpected JSON event";
    case Kind::unableToDecodeData: return "unable to decode data";
    case Kind::logicError: return "logic error";
    case Kind::unexpectedCharacter: return "unexpected character";
  }
  return "parser error";
}

const char* TokenStreamingParser::StateStackError::what() const noexcept {
  switch (kind_) {
    case Kind::unexpectedState: return message_.c_str();
    case Kind::unexpectedNil: return "unexpected nil";
    case Kind::emptyStateStack: return "empty state stack";
    case Kind::notYetImplemented: return "not yet implemented";
    case Kind::unableToCoalesce: return "unable to coalesce";
  }
  return "state stack error";
}

void to_json(nlohmann::json& json, const JSONItem::JSONNumber& number) {
  if (number.kind() == JSONItem::JSONNumber::Kind::int_) {
    json = number.int_();
  } else {
    json = number.double_();
  }
}

void to_json(nlohmann::json& json, const JSONItem& item) { json = convert(item, false); }

}  // namespace velmora::LLM
