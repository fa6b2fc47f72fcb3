/*
 * Turns an optional prompt and optional images into request input: a plain string for text alone,
 * otherwise user messages with the prompt first and then one per image, in order.
 */
#include "velmora/rest/make_input.hpp"

#include <utility>

#include "velmora/support/data_url.hpp"

namespace velmora::LLM {

namespace {

using Input = OpenAI::Responses::Input;
using Message = Input::Message;
using ContentItem = Message::Content::ContentItem;

Message imageMessage(const Bytes& image) {
  return Message(Message::Role::user,
                 Message::Content::array({ContentItem::inputImage(ContentItem::ImageDetail::low, std::nullopt,
                                                                  imageDataURL(image))}));
}

}  // namespace

Input makeInput(const std::optional<std::string>& prompt, const std::optional<std::vector<Bytes>>& images) {
  std::vector<Message> messages;
  // An empty image list counts as none. A prompt with two images gives three messages; neither
  // prompt nor images gives an empty list.
  if (images && !images->empty()) {
    messages.reserve(images->size() + 1);
    if (prompt) messages.emplace_back(Message::Role::user, Message::Content::string(*prompt));
    for (const Bytes& image : *images) messages.push_back(imageMessage(image));
  } else if (prompt) {
    return Input::string(*prompt);
  }
  return Input::messages(std::move(messages));
}

}  // namespace velmora::LLM
