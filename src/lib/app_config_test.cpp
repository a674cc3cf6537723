// The application description's updater settings are usable as they are built in.
#include "src/lib/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/update/signature.h"

namespace vimo {
namespace {

TEST(AppConfig, UpdaterHasAKeyFileAndEndpointsWithEveryPlaceholder) {
  AppConfig config = build_app_config();
  EXPECT_EQ(config.updater.pubkey.size(), 152u);  // the base64 of a 114-byte key file
  EXPECT_TRUE(update::parse_public_key(config.updater.pubkey).has_value());
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  ASSERT_EQ(config.updater.snapshot_endpoints.size(), 1u);
  for (const std::string& endpoint :
       {config.updater.endpoints[0], config.updater.snapshot_endpoints[0]}) {
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    for (std::string_view placeholder : {"{{target}}", "{{arch}}", "{{current_version}}"}) {
      EXPECT_THAT(endpoint, ::testing::HasSubstr(placeholder));
    }
  }
}

}  // namespace

TEST(AppConfig, DescribesThePackage) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.product_name, "Vimo-AI");
  EXPECT_EQ(config.short_name, "vimo");
  EXPECT_EQ(config.description, "Search, connect, collaborate \u2013 all in one place.");
  EXPECT_EQ(config.description.size(), 50u);  // the dash is three bytes of UTF-8
  EXPECT_FALSE(config.authors.empty());
}

}  // namespace vimo
