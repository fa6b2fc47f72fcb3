// Compiled, never run: every operation takes its positional arguments and its options value
// filled by name, through the provider and through the entry functions of LLM, built with the warnings
// a host builds with (a field left out of a designated initializer must not warn).
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/json/event_driven_parser.hpp"
#include "velmora/llm/gemini.hpp"
#include "velmora/llm/llm.hpp"
#include "velmora/openai/call_options.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/generations.hpp"
#include "velmora/rest/image_generation_options.hpp"
#include "velmora/rest/responses_request.hpp"

namespace velmora::LLM::call_forms_test {

using Quality = OpenAI::Generations::Request::Quality;
using Background = OpenAI::Generations::Request::Background;
using Size = OpenAI::Generations::Request::Size;
using Probe = Gemini::DummyObject;
using Parser = std::shared_ptr<EventDrivenParser<nlohmann::json>>;
using Images = std::optional<std::vector<Bytes>>;
using Variables = std::map<std::string, std::string>;

// Each line below is a requirement that the expression compiles: nothing is evaluated and result
// types are not checked, so a changed return type passes unnoticed. One ill-formed line makes the
// whole concept false. Because p is a const P&, every operation has to be callable on a const
// provider.
template <typename P>
concept TakesEveryForm = requires(const P& p, const Parser& parser, const Schema& schema, const Images& images) {
  // The positional forms.
  p.prompt("Hi", "Be brief.", std::nullopt);
  p.stream("Hi", "Be brief.", images);
  // P is a template parameter, so the word template is needed before prompt<Probe>; without it the
  // < would parse as less-than.
  p.template prompt<Probe>("Hi", std::nullopt, std::nullopt);
  p.template stream<Probe>("Hi", std::nullopt, std::nullopt);
  p.template stream<Probe>("pmpt_1", "2", Variables{{"k", "v"}}, parser, std::nullopt, std::nullopt);
  p.template stream<Probe>("Hi", parser, std::nullopt, std::nullopt);
  // Size comes before quality here, while the positional streamed form takes images, partial image
  // count, quality, background and then size. Moving arguments from one call to the other needs
  // them reordered.
  p.generateImage("A fox", Size::square(), Quality::low, false);
  p.streamImageGeneration("A lighthouse", std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt);
  p.streamImageGeneration("pmpt_1", "2", Variables{}, images, 3, Quality::high, Background::transparent,
                          Size::portrait(), "", "gpt-image-1");

  // The short forms.
  p.prompt("Hi");
  // A braced list has no type of its own, so the overload is found by whether its designators name
  // members of the parameter's options type. Designators must also follow declaration order:
  // swapping two fields in an options struct, say images and request, stops calls such as the next
  // one from compiling.
  p.prompt("Hi", {.instructions = "Be brief."});
  p.stream("Hi", {.images = images, .request = {.maxOutputTokens = 100}});
  p.template prompt<Probe>("Hi");
  p.template stream<Probe>("Hi", {.request = {.reasoningEffort = OpenAI::ReasoningEffort::low}});
  p.template stream<Probe>("pmpt_1", "2", Variables{}, parser);
  p.template stream<Probe>("Hi", parser, {.instructions = "Three."});
  // No template argument here: the schema passed at run time takes the place of a type such as
  // Probe.
  p.structuredAnswer("Hi", "word", schema);
  p.structuredStream("Hi", "word", schema, parser, {.request = {.previousResponseID = "resp_1"}});
  p.generateImage("A fox");
  p.generateImage("A fox", {.quality = Quality::low, .request = {.retryPolicy = RetryPolicy{}}});
  p.streamImageGeneration("A lighthouse");
  p.streamImageGeneration("A lighthouse", {.partialImages = 3});
  p.streamImageGeneration("A lighthouse", {.quality = Quality::high, .request = {.headers = Variables{{"X-A", "b"}}}});
  p.streamImageGeneration("pmpt_1", "2", Variables{}, {.images = std::vector<Bytes>{}, .partialImages = 2});

  // The same through LLM.
  LLM::prompt("Hi", p, "Be brief.", std::nullopt);
  // The provider follows the operation's required inputs (text, variables, parser or schema) and
  // precedes everything optional, whether positional or in braces.
  LLM::prompt("Hi", p);
  LLM::stream("Hi", p, {.instructions = "Be brief."});
  LLM::prompt<Probe>("Hi", p, {.request = {.metadata = Variables{{"user", "42"}}}});
  LLM::stream<Probe>("Hi", p);
  LLM::stream<Probe>("pmpt_1", "2", Variables{}, parser, p);
  LLM::stream<Probe>("Hi", parser, p, {.instructions = "Three."});
  LLM::structuredAnswer("Hi", "word", schema, p);
  LLM::structuredStream("Hi", "word", schema, parser, p);
  LLM::generateImage("A fox", p, Size::square(), Quality::low, true);
  // transparentBackground is the named form of the trailing bool in the positional call above.
  LLM::generateImage("A fox", p, {.size = Size::portrait(), .transparentBackground = true});
  LLM::streamImageGeneration("A lighthouse", p, {.partialImages = 3});
  LLM::streamImageGeneration("A lighthouse", p, images, 3, Quality::low, std::nullopt, std::nullopt, "", std::nullopt);
  LLM::streamImageGeneration("pmpt_1", "2", Variables{}, p, {.size = Size::landscape()});
  LLM::streamImageGeneration("pmpt_1", "2", Variables{}, p, images, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, "", std::nullopt);
};

// The concept is only checked where it is applied, so each provider type needs its own assertion.
static_assert(TakesEveryForm<OpenAI>);
static_assert(TakesEveryForm<Gemini>);

// A host fills an options value by name too, outside any call.
[[maybe_unused]] const PromptOptions promptOptions{.instructions = "Be brief."};
// Namespace-scope constants have internal linkage, so without maybe_unused these could raise
// unused-variable warnings. Here too partialImages must be declared before size.
[[maybe_unused]] const ImageStreamOptions imageOptions{.partialImages = 3, .size = Size::square()};
[[maybe_unused]] const RequestOptions requestOptions{.maxOutputTokens = 10};
[[maybe_unused]] const ImageGenerationOptions generationOptions{.quality = Quality::high};
// The duration has to convert implicitly to the field's type, so a host can write plain seconds
// without a cast.
[[maybe_unused]] const CallOptions callOptions{.deadline = std::chrono::seconds(30)};

}  // namespace velmora::LLM::call_forms_test
