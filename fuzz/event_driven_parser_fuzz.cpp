// The event-driven list parser on arbitrary bytes cut into arbitrary fragments: it must not crash,
// hang or leak, and call by call it must deliver exactly what the plain quadratic reference delivers.
// Input: one byte whose low four bits choose the list name (below 10: that many bytes of the input
// follow as the name; otherwise "items"), one byte that seeds the fragment lengths, then the text.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DVELMORA_BUILD_FUZZ=ON -DVELMORA_SANITIZER=fuzzer
//   cmake --build build/fuzz -j4 && build/fuzz/fuzz/velmora_event_driven_parser_fuzz -max_total_time=60 CORPUS_DIR
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/reference_list_parser.hpp"
#include "velmora/json/event_driven_parser.hpp"

namespace {

using nlohmann::json;
using Deliveries = std::vector<std::vector<json>>;

template <typename Parser>
Deliveries run(const std::string& listName, const std::vector<std::string_view>& fragments) {
  Deliveries deliveries;
  Parser parser(listName, [&](json item) { deliveries.back().push_back(std::move(item)); });
  for (const auto fragment : fragments) {
    deliveries.emplace_back();
    parser.process(fragment);
  }
  return deliveries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t nameLength = static_cast<unsigned char>(input[0]) & 0x0F;
  input.remove_prefix(1);
  std::string listName = "items";
  if (nameLength < 10) {
    if (input.size() < nameLength + 1) return 0;
    listName = std::string(input.substr(0, nameLength));
    input.remove_prefix(nameLength);
  }
  const auto cuts = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);

  std::minstd_rand random(cuts + 1u);
  std::uniform_int_distribution<std::size_t> length(0, 1 + (cuts & 0x3F));
  std::vector<std::string_view> fragments;
  for (std::size_t from = 0; from < input.size();) {
    fragments.push_back(input.substr(from, length(random)));
    from += fragments.back().size();
  }

  const auto actual = run<velmora::LLM::EventDrivenParser<json>>(listName, fragments);
  const auto expected = run<velmora::testing::ReferenceListParser<json>>(listName, fragments);
  if (actual != expected) std::abort();
  return 0;
}
