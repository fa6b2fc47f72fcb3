// The smallest host: builds a credential and prints its JSON form.
#include <iostream>

#include <nlohmann/json.hpp>
#include <velmora/velmora.hpp>

int main() {
  using velmora::LLM::Authorization;
  const auto credential = Authorization::pat(Authorization::PrivateAccessTokenBundle("token", "org"));
  std::cout << nlohmann::json(credential).dump() << '\n';
}
