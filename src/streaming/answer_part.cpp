#include "velmora/streaming/answer_part.hpp"

#include <stdexcept>
#include <utility>

#include "streaming/answer_part_stream.hpp"

namespace velmora::LLM {

const std::string& AnswerPart::text() const {
  if (kind_ != Kind::text) throw std::bad_variant_access();
  return text_;
}

const std::string& AnswerPart::delta() const {
  if (kind_ != Kind::argumentsDelta) throw std::bad_variant_access();
  return text_;
}

const std::string& AnswerPart::listKey() const {
  if (kind_ != Kind::listItem) throw std::bad_variant_access();
  return text_;
}

const nlohmann::json& AnswerPart::item() const {
  if (kind_ != Kind::listItem) throw std::bad_variant_access();
  return item_;
}

const AnswerPart::Call& AnswerPart::call() const {
  if (kind_ == Kind::text) throw std::bad_variant_access();
  return call_;
}

AsyncThrowingStream<AnswerPart> streamAnswerParts(const OpenAI::Responses::Request& request,
                                                  std::shared_ptr<Authorization::AuthorizationProvider> provider) {
  return detail::openAnswerParts(request, std::move(provider), {});
}

}  // namespace velmora::LLM
