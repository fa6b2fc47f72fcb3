#include "velmora/auth/authorization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::LLM {
namespace {

using Bundle = Authorization::PrivateAccessTokenBundle;

TEST(Authorization, EncodesEachCaseWithItsPayloadUnderUnderscoreZero) {
  EXPECT_EQ(nlohmann::json(Authorization::apiKey("K")).dump(), R"({"apiKey":{"_0":"K"}})");
  EXPECT_EQ(nlohmann::json(Authorization::pat(Bundle("T", "O"))).dump(),
            R"({"pat":{"_0":{"organization":"O","token":"T"}}})");
}

TEST(Authorization, BundlesCompareTokenAndOrganization) {
  EXPECT_EQ(Bundle("t", "o"), Bundle("t", "o"));
  EXPECT_NE(Bundle("t", "o"), Bundle("t", "p"));
  EXPECT_NE(Bundle("t", "o"), Bundle("u", "o"));
  EXPECT_EQ(Bundle("t", "o").hashValue(), Bundle("t", "o").hashValue());
  EXPECT_NE(Authorization::apiKey("t"), Authorization::pat(Bundle("t", "")));
}

TEST(Authorization, ListsAllErrorCasesInOrder) {
  using Kind = Authorization::AuthorizationError::Kind;
  const std::array expected{Kind::unexpected,          Kind::rateLimited,          Kind::invalidAccount,
                            Kind::networkOrServerFailure, Kind::unableToGetCostQuota, Kind::unableToGetAPIKey};
  EXPECT_EQ(Authorization::AuthorizationError::allCases, expected);
}

}  // namespace
}  // namespace velmora::LLM
