/*
 * Builds small icon themes in a temporary folder, points the environment at them and checks which
 * file each lookup picks. The fixture writes the files first and clears the cache last, because
 * the cache is shared by the whole process; a test that changes files or settings afterwards
 * clears it again before expecting new answers. The last test needs no files: it hands index text
 * to the parser and checks the directories and distances that come out.
 */
#include "src/os/icons/icons.h"

#include "src/os/icons/internal_icon_theme.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <fstream>

#include "src/os/icons/content_type.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Creates missing parent folders and replaces an existing file. The default text will do for
// images, as the tests compare paths and not contents.
void write(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Two data folders: "first" holds the themes Fancy (inherits Base) and Base (inherits
// Fancy back: a loop), hicolor and a pixmaps folder; "second" adds to hicolor.
class IconLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = dir_ / "first";
    second_ = dir_ / "second";
    // Home, data and configuration folders all point into the temporary folder, so the icons and
    // settings of whoever runs the tests play no part.
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_DATA_HOME", (dir_ / "home/data").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "home/config").string());
    env_.set("XDG_CONFIG_DIRS", (dir_ / "etc").string());
    env_.set("XDG_DATA_DIRS", first_.string() + ":" + second_.string());
    write(dir_ / "home/config/gtk-3.0/settings.ini",
          "[Settings]\ngtk-icon-theme-name = Fancy\n");
    write(first_ / "icons/Fancy/index.theme",
          "[Icon Theme]\nName=Fancy\nInherits=Base\nDirectories=16x16/apps,32x32/apps\n"
          "[16x16/apps]\nSize=16\nType=Fixed\n[32x32/apps]\nSize=32\nType=Fixed\n");
    write(first_ / "icons/Base/index.theme",
          "[Icon Theme]\nInherits=Fancy\nDirectories=apps\n[apps]\nSize=48\n");
    write(first_ / "icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=48x48/apps,scalable/apps,48x48/mimetypes\n"
          "[48x48/apps]\nSize=48\nType=Threshold\n"
          "[scalable/apps]\nSize=64\nMinSize=16\nMaxSize=512\nType=Scalable\n"
          "[48x48/mimetypes]\nSize=48\n");
    // browser is in two themes and at two sizes, to test precedence. The other application icons
    // are in one place each, so the path found tells which step of the search answered.
    write(first_ / "icons/Fancy/32x32/apps/browser.png");
    write(first_ / "icons/Fancy/16x16/apps/browser.png");
    write(first_ / "icons/hicolor/48x48/apps/browser.png");
    write(first_ / "icons/Base/apps/editor.png");
    write(first_ / "icons/hicolor/scalable/apps/vector.svg");
    write(second_ / "icons/hicolor/48x48/apps/later.png");
    write(first_ / "icons/hicolor/48x48/apps/oldstyle.xpm");
    write(first_ / "pixmaps/legacy.png");
    write(first_ / "icons/hicolor/48x48/mimetypes/text-plain.png");
    write(first_ / "icons/hicolor/48x48/mimetypes/text-x-generic.png");
    write(first_ / "icons/hicolor/48x48/mimetypes/package-x-generic.png");
    // The second line has no colon and must be skipped without harming the first.
    write(first_ / "mime/generic-icons", "application/x-tar:package-x-generic\nbroken\n");
    clear_icon_cache();
  }
  // Drops answers that point into this test's folder before another test runs.
  void TearDown() override { clear_icon_cache(); }

  // Paths relative to the temporary folder keep the expected values fixed; a miss becomes "(none)"
  // so that it fits the same tables.
  fs::path rel(const std::optional<fs::path>& found) {
    return found ? found->lexically_relative(dir_.path()) : fs::path("(none)");
  }

  TempDir dir_;
  ScopedEnv env_;
  fs::path first_, second_;
};

// For browser at 48, Fancy offers 16 and 32, and 32 is the closer. vector fits at 48 because its
// directory covers 16 to 512. The names with a slash, the ".." and the empty one are refused
// before any theme is searched.
TEST_F(IconLookup, FollowsThemeInheritanceHicolorAndPixmaps) {
  struct Case {
    const char* name;
    int size;
    const char* expected;
  } cases[] = {
      {"browser", 32, "first/icons/Fancy/32x32/apps/browser.png"},
      {"browser", 16, "first/icons/Fancy/16x16/apps/browser.png"},
      // The user's theme has it, at another size: its closest beats hicolor's exact one.
      {"browser", 48, "first/icons/Fancy/32x32/apps/browser.png"},
      {"editor", 48, "first/icons/Base/apps/editor.png"},  // through Inherits (a loop)
      {"vector", 48, "first/icons/hicolor/scalable/apps/vector.svg"},
      {"later", 48, "second/icons/hicolor/48x48/apps/later.png"},
      {"legacy", 48, "first/pixmaps/legacy.png"},
      {"browser.png", 32, "first/icons/Fancy/32x32/apps/browser.png"},
      {"oldstyle", 48, "(none)"},  // XPM cannot be shown
      {"missing", 48, "(none)"},
      {"../first/pixmaps/legacy", 48, "(none)"},
      {"apps/browser", 48, "(none)"},
      {"..", 48, "(none)"},
      {"", 48, "(none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rel(lookup_icon(c.name, c.size)), fs::path(c.expected)) << c.name << " " << c.size;
  }
}

TEST_F(IconLookup, AbsolutePathsMustBeExistingImages) {
  // The upper-case ending checks that extensions are compared without regard to case, while the
  // path returned keeps its own.
  write(dir_ / "own/logo.SVG");
  write(dir_ / "own/notes.txt");
  EXPECT_EQ(lookup_icon((dir_ / "own/logo.SVG").string()), dir_ / "own/logo.SVG");
  EXPECT_EQ(lookup_icon((dir_ / "own/notes.txt").string()), std::nullopt);
  EXPECT_EQ(lookup_icon((dir_ / "own/gone.png").string()), std::nullopt);
  // A folder is not an image; this one already fails for having no image extension.
  EXPECT_EQ(lookup_icon((dir_ / "own").string()), std::nullopt);
}

TEST_F(IconLookup, ThemeNameFromSettingsOrOverride) {
  env_.set("XDG_CONFIG_HOME", (dir_ / "nowhere").string());
  // The configuration folders are not part of the cache key, so a change there is sure to be seen
  // only after a clear.
  clear_icon_cache();
  // No setting: the default theme is absent here, so hicolor answers.
  EXPECT_EQ(rel(lookup_icon("browser")), "first/icons/hicolor/48x48/apps/browser.png");
  set_icon_theme_name("Base");
  // Base has no browser itself but inherits Fancy, which comes before hicolor. No clear is needed,
  // as the override is part of the key.
  EXPECT_EQ(rel(lookup_icon("browser", 32)), "first/icons/Fancy/32x32/apps/browser.png");
  // Clearing the cache does not reset the override, so without this line later tests would start
  // from Base.
  set_icon_theme_name("");
}

TEST_F(IconLookup, NewIconsAfterClearingTheCache) {
  // This lookup matters: it makes the cache remember the miss that the second one must still see.
  EXPECT_EQ(lookup_icon("fresh"), std::nullopt);
  write(first_ / "icons/hicolor/48x48/apps/fresh.png");
  EXPECT_EQ(lookup_icon("fresh"), std::nullopt);  // cached listing
  clear_icon_cache();
  EXPECT_EQ(rel(lookup_icon("fresh")), "first/icons/hicolor/48x48/apps/fresh.png");
}

// "image/whatever" has no icon of its own, nor is there an image-x-generic or
// application-x-generic, so the second fallback, text-x-generic, answers. The last two types are
// not well formed and go straight to the fallbacks.
TEST_F(IconLookup, ContentTypesUseSpecificThenGenericNames) {
  struct Case {
    const char* type;
    const char* expected;
  } cases[] = {
      {"text/plain", "first/icons/hicolor/48x48/mimetypes/text-plain.png"},
      {"Text/Plain", "first/icons/hicolor/48x48/mimetypes/text-plain.png"},
      {"application/x-tar", "first/icons/hicolor/48x48/mimetypes/package-x-generic.png"},
      {"text/x-unknown", "first/icons/hicolor/48x48/mimetypes/text-x-generic.png"},
      {"image/whatever", "first/icons/hicolor/48x48/mimetypes/text-x-generic.png"},
      {"no slash", "first/icons/hicolor/48x48/mimetypes/text-x-generic.png"},
      {"../../etc/passwd", "first/icons/hicolor/48x48/mimetypes/text-x-generic.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rel(icon_for_content_type(c.type)), fs::path(c.expected)) << c.type;
  }
}

// Files of the user's folders that are no files: a FIFO (which would wait for a writer
// forever) and a link to an endless device. None is read; the lookups answer as if the
// file were absent.
TEST_F(IconLookup, FifosAndDevicesInTheUsersFoldersAreNotRead) {
  // One file for each reader: the theme setting, the type table, the database behind
  // `guess_media_type` and the theme index.
  const fs::path settings = dir_ / "home/config/gtk-3.0/settings.ini";
  const fs::path generic = first_ / "mime/generic-icons";
  const fs::path globs = dir_ / "home/data/mime/globs2";
  const fs::path index = first_ / "icons/Fancy/index.theme";
  // SetUp has made the folders of the other three files, but not this one.
  fs::create_directories(globs.parent_path());
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "/dev/zero");
    for (const fs::path& p : {settings, generic, globs, index}) {
      // Makes room for the FIFO or link; in the second round it removes the FIFO of the first.
      // Removing a link leaves its target alone.
      fs::remove(p);
      if (fifo) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
      } else {
        fs::create_symlink("/dev/zero", p);
      }
    }
    // The folders, and so the cache key, are the same in both rounds; without this the second
    // would get the answers of the first.
    clear_icon_cache();
    // No theme setting and no Fancy index: hicolor answers.
    EXPECT_EQ(rel(lookup_icon("browser")), "first/icons/hicolor/48x48/apps/browser.png");
    // Without the generic-icons table nothing leads to package-x-generic, so the search ends at
    // the text-x-generic fallback.
    EXPECT_EQ(rel(icon_for_content_type("application/x-tar")),
              "first/icons/hicolor/48x48/mimetypes/text-x-generic.png");
    // globs2 in the data folder is no regular file, so the whole database is refused before a
    // guess starts.
    EXPECT_EQ(guess_media_type("/tmp/notes.txt"), std::nullopt);
  }
}

TEST_F(IconLookup, ExtremeSizesInAThemeIndexAreCompared) {
  write(first_ / "icons/Fancy/index.theme",
        "[Icon Theme]\nDirectories=huge,low,neg\n"
        "[huge]\nSize=2147483647\nThreshold=-2147483648\n"
        "[low]\nSize=1\nMinSize=-2147483648\nMaxSize=2147483647\nType=Scalable\n"
        "[neg]\nSize=2147483647\nThreshold=2147483647\n");
  // Each icon is in one directory only, so it must be found however far the asked size is from
  // that directory's.
  write(first_ / "icons/Fancy/huge/big.png");
  write(first_ / "icons/Fancy/neg/wide.png");
  write(first_ / "icons/Fancy/low/any.png");
  clear_icon_cache();
  for (int size : {1, 48, 2147483647}) {
    EXPECT_EQ(rel(lookup_icon("big", size)), "first/icons/Fancy/huge/big.png") << size;
    EXPECT_EQ(rel(lookup_icon("wide", size)), "first/icons/Fancy/neg/wide.png") << size;
    EXPECT_EQ(rel(lookup_icon("any", size)), "first/icons/Fancy/low/any.png") << size;
  }
}

// An index naming a hundred thousand directories (the same ones over and over, and many
// that do not exist) is read once; each lookup then costs what its own files cost.
TEST_F(IconLookup, AThemeWithAHugeDirectoryListStillAnswers) {
  std::string index = "[Icon Theme]\nDirectories=";
  // Even numbers repeat "a/b" 50000 times; odd ones name d1, d3 and so on, none of which exists on
  // disk.
  for (int i = 0; i < 100000; ++i) index += (i % 2 == 0 ? "a/b," : "d" + std::to_string(i) + ",");
  index += "\n[a/b]\nSize=32\n";
  // Only the odd directories up to d1999 get a section, so most of the listed names have none.
  for (int i = 1; i < 2000; i += 2) index += "[d" + std::to_string(i) + "]\nSize=16\n";
  write(first_ / "icons/Fancy/index.theme", index);
  write(first_ / "icons/Fancy/a/b/browser.png");
  clear_icon_cache();
  for (int i = 0; i < 200; ++i) {
    // Three sizes in turn, so after the first rounds these answers come from the cached results.
    ASSERT_EQ(rel(lookup_icon("browser", 32 + i % 3)), "first/icons/Fancy/a/b/browser.png");
    // A new name each round has no cached result and forces a real search for every miss.
    ASSERT_EQ(rel(lookup_icon("n" + std::to_string(i), 32)), "(none)");
  }
}

// An index is outside input: directories that could leave the theme's folder are dropped,
// and sizes at the limits of int give distances, not overflows.
TEST(IconThemeIndex, KeepsDirectoriesInsideTheThemeAndSizesAtTheLimits) {
  auto theme = detail::parse_icon_theme_index(
      "[Icon Theme]\nDirectories=/usr/share/icons/x,a/../../b,big,neg,wide\n"
      "[/usr/share/icons/x]\nSize=16\n[a/../../b]\nSize=16\n"
      "[big]\nSize=2147483647\nThreshold=2147483647\n"
      "[neg]\nSize=16\nThreshold=-2147483648\n"
      "[wide]\nSize=16\nType=Scalable\nMinSize=-2147483648\nMaxSize=-2147483648\n");
  ASSERT_TRUE(theme);
  // Five directories are listed; the absolute one and the one with ".." in it are dropped, and the
  // rest keep their order. Stopping here on failure protects the indexing below.
  ASSERT_EQ(theme->directories.size(), 3u);
  const auto& big = theme->directories[0];
  const auto& neg = theme->directories[1];
  const auto& wide = theme->directories[2];
  EXPECT_EQ(big.path, "big");
  // Size less Threshold is 0 and their sum is beyond int, so 48 lies within the range.
  EXPECT_TRUE(big.matches(48));
  // From 0 down to INT_MIN is 2147483648, one more than an int holds, so the distance stays at
  // INT_MAX.
  EXPECT_EQ(big.distance(INT_MIN), INT_MAX);
  // A negative threshold turns the range inside out: it would run from above 2147483647 to below
  // 0, so not even the exact size 16 matches.
  EXPECT_FALSE(neg.matches(16));
  EXPECT_EQ(neg.distance(16), INT_MAX);
  EXPECT_FALSE(wide.matches(16));
  // 16 is 2147483664 above the only size allowed, again held at INT_MAX.
  EXPECT_EQ(wide.distance(16), INT_MAX);
  // Without an [Icon Theme] section the text is no theme index and gives nothing.
  EXPECT_FALSE(detail::parse_icon_theme_index("[Other]\nSize=16\n"));
}

}  // namespace
}  // namespace vimo::os
