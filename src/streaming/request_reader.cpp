/*
 * Builds the HTTP form of a Responses request, starts its reader and returns a function that
 * cancels it.
 */
#include "streaming/request_reader.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "velmora/openai/request_protocols.hpp"
#include "velmora/streaming/streaming_task_cache.hpp"

namespace velmora::detail {

std::function<void()> openRequestReader(const LLM::OpenAI::Responses::Request& request,
                                        std::shared_ptr<EventSink> sink) {
  const auto key = StreamingTaskCache::key(request);
  std::optional<HTTPRequest> http;
  std::exception_ptr failure;
  try {
    http.emplace(LLM::makeHTTPRequest(request));
  } catch (...) {
    failure = std::current_exception();
  }
  // The sink is ended outside the catch block, once the handler has let go of the exception.
  if (failure) {
    sink->ended(std::move(failure));
    return [] {};
  }
  auto reader = openEventReader(*http, request.authorization, key, std::move(sink));
  // The handle goes with the key because the key alone may by then belong to a later reader of the
  // same request.
  return [key, reader = std::move(reader)] { StreamingTaskCache::shared().cancelTask(key, reader); };
}

}  // namespace velmora::detail
