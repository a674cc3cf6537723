// The start-up of the extensions: installed ones published, built-in manifests written,
// only the enabled built-ins started, and a switched-off one stays off after a restart.
#include "src/extension/management/start_up.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "src/extension/management/built_in_manifests.h"
#include "src/extension/model/manifest_io.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::management {
namespace {

namespace fs = std::filesystem;

struct Started {
  int applications = 0, calculator = 0, file_search = 0;
};

std::expected<void, std::string> start(runtime::Runtime& runtime, const fs::path& data,
                                       InstalledExtensionsSlot& slot, Started& started) {
  BuiltInStarters starters{
      [&]() -> runtime::Task<std::expected<void, std::string>> {
        ++started.applications;
        co_return std::expected<void, std::string>{};
      },
      [&] { ++started.calculator; }, [&] { ++started.file_search; }};
  ExtensionStartServices services{runtime, slot, data / "third_party_extensions",
                                  data / "built_in_extensions", starters};
  // Blocks until the coroutine has finished, so the counters captured by reference stay valid
  // while it runs and can be read right after this call.
  return runtime::asio::co_spawn(runtime.executor(), init_extensions(services),
                                 runtime::asio::use_future)
      .get();
}

TEST(InitExtensions, StartsOnlyTheEnabledBuiltInsAndPublishesTheInstalledOnes) {
  vimo::testing::TempDir tmp;
  runtime::Runtime runtime(2, 1);
  // The two folder names repeat the developer and the id written in the manifest below.
  const fs::path good = tmp.path() / "third_party_extensions" / "dev" / "good";
  fs::create_directories(good);
  // The stream is a temporary, closed at the end of the statement, so the manifest is complete on
  // disk before the start-up reads it.
  std::ofstream(good / "plugin.json")
      << R"({"id": "good", "name": "G", "developer": "dev", "description": "", "icon": "i", "type": "script"})";

  InstalledExtensionsSlot first;
  Started started;
  ASSERT_TRUE(start(runtime, tmp.path(), first, started).has_value());
  EXPECT_EQ(started.applications + started.calculator + started.file_search, 3);
  ASSERT_NE(first.get(), nullptr);
  // Asserts the size first, since the next line indexes the list and would read past its end if
  // nothing had been loaded.
  ASSERT_EQ(first.get()->snapshot().size(), 1u);
  EXPECT_EQ(first.get()->snapshot()[0].id, "good");

  // The user switches the calculator off; the next start leaves it off.
  const fs::path calc = tmp.path() / "built_in_extensions" / "Calculator" / "plugin.json";
  // This manifest exists only because the first start wrote it; changing it through load and write
  // keeps its other fields.
  auto stored = load_built_in_extension(tmp.path() / "built_in_extensions", "Calculator");
  ASSERT_TRUE(stored.has_value());
  stored->enabled = false;
  ASSERT_TRUE(write_extension_file(calc, *stored).has_value());

  // A second slot stands for the restarted program, since filling the first one again would panic.
  // The data folder is the same, which is how the changed manifest reaches the second start.
  InstalledExtensionsSlot second;
  Started restarted;
  ASSERT_TRUE(start(runtime, tmp.path(), second, restarted).has_value());
  EXPECT_EQ(restarted.calculator, 0);
  EXPECT_EQ(restarted.applications, 1);
  EXPECT_EQ(restarted.file_search, 1);
  runtime.shutdown();
}

}  // namespace
}  // namespace vimo::extension::management
