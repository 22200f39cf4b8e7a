// The cloud service's base address that the page, the HTTP scope and the media relay share.
#include <gtest/gtest.h>

#include <string>

#include "cloud/base_url.hpp"

namespace {

// Sets the override for one scope and clears it at the end, as it would otherwise stay in force
// for the next test. A null value counts as an empty one, meaning no override.
struct OriginOverride {
  explicit OriginOverride(const char* value) {
    velmiran::override_cloud_origin(value ? value : "");
  }
  ~OriginOverride() { velmiran::override_cloud_origin(""); }
};

TEST(CloudBaseUrl, TheOverrideWinsAndNoTrailingSlashRemains) {
  struct Case {
    const char* override_value;
    std::string expected;
  };
  for (const auto& [value, expected] : {Case{"http://127.0.0.1:4100", "http://127.0.0.1:4100"},
                                        Case{"http://127.0.0.1:4100//", "http://127.0.0.1:4100"}}) {
    OriginOverride overridden(value);
    EXPECT_EQ(velmiran::cloud_base_url(), expected) << value;
    EXPECT_EQ(velmiran::cloud_http_scope_pattern(), expected + "/**") << value;
  }
}

TEST(CloudBaseUrl, WithoutOverrideTheBuildsHttpsOrigin) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    OriginOverride overridden(value);
    const auto origin = velmiran::cloud_base_url();
    // `rfind` from position 0 can match only at the start.
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
    EXPECT_NE(origin.back(), '/');
  }
}

// The pages may reach a cloud service given at start, its sockets included, and nothing else
// that the build's policy does not name.
TEST(CloudBaseUrl, ThePolicyLetsThePagesReachTheCloudGivenAtStart) {
  // Builds a new policy on each call, so no block sees the sources that another one added.
  const auto policy = [] {
    shell::AppContext context;
    context.csp = {{"connect-src", {"'self'", "http://127.0.0.1:*"}},
                   {"media-src", {"'self'"}},
                   {"script-src", {"'self'"}}};
    return context;
  };
  {
    OriginOverride overridden("http://127.0.0.1:4100/");
    auto context = policy();
    velmiran::allow_cloud_origin(context);
    // The second call must add nothing: a source already listed is not repeated.
    velmiran::allow_cloud_origin(context);
    using Sources = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // Connections gain the origin and its ws twin, media only the origin, and scripts nothing.
    EXPECT_EQ(
        context.csp,
        (Sources{{"connect-src",
                  {"'self'", "http://127.0.0.1:*", "http://127.0.0.1:4100", "ws://127.0.0.1:4100"}},
                 {"media-src", {"'self'", "http://127.0.0.1:4100"}},
                 {"script-src", {"'self'"}}}));
  }
  {
    OriginOverride overridden("https://nuage.example.test");
    auto context = policy();
    velmiran::allow_cloud_origin(context);
    // An https origin pairs with wss, as http does with ws.
    EXPECT_EQ(context.csp[0].second.back(), "wss://nuage.example.test");
  }
  {
    OriginOverride overridden(nullptr);
    auto context = policy();
    velmiran::allow_cloud_origin(context);
    // Without an override the policy stays exactly as built.
    EXPECT_EQ(context.csp, policy().csp);
  }
}

}  // namespace
