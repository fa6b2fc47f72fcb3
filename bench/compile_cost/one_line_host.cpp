// The smallest host of the library: the umbrella header and one text prompt (bench/compile_cost.sh).
// The positional form, which every version has, so that versions can be compared.
#include <velmora/velmora.hpp>

int main() { return velmora::LLM::OpenAI(std::nullopt, nullptr).prompt("Say hello.", "", std::nullopt).empty() ? 1 : 0; }
