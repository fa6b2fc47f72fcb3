#include "velmora/detail/json/event_driven_list_scanner.hpp"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

RE2::Options patternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // bytes in, bytes matched: fragments may split a character
  options.set_log_errors(false);
  return options;
}

// The list name in double quotes, taken literally, then the pattern rest.
std::string quotedKeyFollowedBy(const std::string& listName, std::string_view rest) {
  std::string pattern(1, '"');
  pattern += RE2::QuoteMeta(listName);
  pattern += '"';
  pattern += rest;
  return pattern;
}

// Bytes that mean something to the object scan; every other byte only clears the escape flag.
constexpr std::array<bool, 256> scanSpecials = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'{', '}', '[', ']', '"', '\\'}) table[c] = true;
  return table;
}();

}  // namespace

// Matches of the opening "<name>"\s*:\s*\[ are found in a short window rather than in all the text
// received so far. Every match begins with the quoted name (the name is quoted, so it is a literal of
// keyLength bytes), which lets the window keep only the positions where a match may still start:
//  - after a whole quoted name, only whitespace and at most one colon may follow (pending);
//  - otherwise only the last keyLength - 1 bytes can hold the beginning of a quoted name.
// A long run of whitespace after a pending name is shortened: it is still at least keyLength bytes
// long, so no other match can start inside the window, and what the pending name needs next is
// unchanged. Trimming leaves at most 2 * keyLength + 1 bytes, so it is done only once the window has
// grown past trimThreshold.
struct EventDrivenListScanner::Opening {
  explicit Opening(const std::string& listName)
      : keyLength(listName.size() + 2),
        trimThreshold(4 * keyLength + 256),
        opening(quotedKeyFollowedBy(listName, "\\s*:\\s*\\["), patternOptions()),
        pending(quotedKeyFollowedBy(listName, "\\s*(?::\\s*)?\\z"), patternOptions()) {}

  bool usable() const { return opening.ok() && pending.ok(); }
  const std::string& error() const { return opening.ok() ? pending.error() : opening.error(); }

  // The end of the first match in window, if there is one.
  std::optional<std::size_t> find(const std::string& window) const {
    re2::StringPiece match;
    if (!opening.Match(window, 0, window.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
    return static_cast<std::size_t>(match.data() - window.data()) + match.size();
  }

  // Drops from window what can no longer start a match.
  void trim(std::string& window) const {
    re2::StringPiece match;
    if (!pending.Match(window, 0, window.size(), RE2::UNANCHORED, &match, 1)) {
      if (window.size() >= keyLength) window.erase(0, window.size() - (keyLength - 1));
      return;
    }
    const auto start = static_cast<std::size_t>(match.data() - window.data());
    const std::size_t afterKey = match.size() - keyLength;
    if (afterKey > keyLength + 1) {
      const bool colon = std::memchr(match.data() + keyLength, ':', afterKey) != nullptr;
      window = window.substr(start, keyLength) + (colon ? ":" : "") + std::string(keyLength, ' ');
    } else {
      window.erase(0, start);
    }
  }

  const std::size_t keyLength;
  const std::size_t trimThreshold;
  const RE2 opening;
  const RE2 pending;
};

EventDrivenListScanner::EventDrivenListScanner(const std::string& listName)
    : opening_(std::make_unique<Opening>(listName)), listName_(listName) {
  if (!opening_->usable()) {
    velmoraLog().error("EventDrivenParser: the list name \"{}\" makes no usable pattern ({}); no item will be found",
                       listName_, opening_->error());
  }
}

EventDrivenListScanner::~EventDrivenListScanner() = default;

void EventDrivenListScanner::append(std::string_view fragment) {
  if (!inItemsList_) {
    if (!opening_->usable()) return;
    buffer_.append(fragment);
    // The window held no match before, so a new one ends with a "[" of this fragment.
    const auto end = fragment.find('[') == std::string_view::npos ? std::nullopt : opening_->find(buffer_);
    if (!end) {
      if (buffer_.size() > opening_->trimThreshold) opening_->trim(buffer_);
      return;
    }
    buffer_.erase(0, *end);
    inItemsList_ = true;
    opening_.reset();
    return;
  }

  // Drop what has been consumed once it is at least as long as what is kept, so that moving the kept
  // text costs no more than the bytes dropped.
  const std::size_t keepFrom = objectStart_ == noObject ? scanPosition_ : objectStart_;
  if (keepFrom > 0 && keepFrom >= buffer_.size() - keepFrom) {
    buffer_.erase(0, keepFrom);
    scanPosition_ -= keepFrom;
    if (objectStart_ != noObject) objectStart_ -= keepFrom;
  }
  buffer_.append(fragment);
}

std::optional<std::string_view> EventDrivenListScanner::nextObject() {
  if (!inItemsList_) return std::nullopt;
  const char* const data = buffer_.data();
  const std::size_t size = buffer_.size();
  for (std::size_t i = scanPosition_; i < size; ++i) {
    if (objectStart_ == noObject) {
      // A completed object leaves the scan state as a new one starts it.
      const void* brace = std::memchr(data + i, '{', size - i);
      if (brace == nullptr) break;
      objectStart_ = static_cast<std::size_t>(static_cast<const char*>(brace) - data);
      i = objectStart_;
    }
    const char c = data[i];
    if (!scanSpecials[static_cast<unsigned char>(c)]) {
      escape_ = false;
      continue;
    }
    // An escaped backslash or quote counts as an ordinary character; braces are never escaped.
    if (c == '\\') {
      escape_ = !escape_;
      continue;
    }
    if (c == '"') {
      if (!escape_) inString_ = !inString_;
      escape_ = false;
      continue;
    }
    escape_ = false;
    if (inString_) continue;
    if (c == ']') {
      if (brackets_ > 0) --brackets_;
    } else if (c == '[' || c == '{') {
      ++(c == '[' ? brackets_ : depth_);
      tooDeep_ = tooDeep_ || depth_ + brackets_ > maxItemNesting;
    } else if (--depth_ == 0) {
      const std::size_t start = objectStart_;
      const bool tooDeep = tooDeep_;
      objectStart_ = noObject;
      brackets_ = 0;
      tooDeep_ = false;
      scanPosition_ = i + 1;
      if (!tooDeep) return std::string_view(data + start, i + 1 - start);
      velmoraLog().error("EventDrivenParser: skipped an item of the list \"{}\" nested deeper than {} levels",
                         listName_, maxItemNesting);
    }
  }
  scanPosition_ = size;
  return std::nullopt;
}

nlohmann::json EventDrivenListScanner::parse(std::string_view object) {
  return nlohmann::json::parse(object.begin(), object.end());
}

void EventDrivenListScanner::reportUndecodable(std::string_view reason) const {
  velmoraLog().error("EventDrivenParser: skipped an item of the list \"{}\" that does not decode: {}", listName_,
                     reason);
}

}  // namespace velmora::detail
