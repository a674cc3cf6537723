/*
 * Checks entry discovery on real files in a temporary folder, and the folder list and locale tags
 * against set environment variables. SetUp builds a user and a system folder in which nearly every
 * file stands for one rule, with a context that names KDE and one program folder. The main test
 * then runs find_desktop_entries once and compares the complete ordered list, so an entry wrongly
 * kept fails it just as a missing one does.
 */
#include "src/os/desktop_entries/desktop_entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::ScopedEnv;
using testing::TempDir;

// Binary mode and the creation of parent folders let tests write arbitrary bytes at any depth.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Name, Exec and Icon all derive from `name`: "Editor" gives the Exec line "Editor %U". `extra`
// goes last, so its keys join the same group.
std::string app(std::string_view name, std::string_view extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" +
         std::string(name) + " %U\nIcon=" + std::string(name) + "\n" + std::string(extra);
}

// A user folder and a system folder, as $XDG_DATA_HOME and $XDG_DATA_DIRS give them.
class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = dir_ / "user/applications";
    system_ = dir_ / "system/applications";
    write(user_ / "browser.desktop", app("My Browser"));
    write(system_ / "browser.desktop", app("Browser"));
    // The visible system file of the same id must not come back in place of this hidden one.
    write(user_ / "removed.desktop", app("Removed", "Hidden=true\n"));
    write(system_ / "removed.desktop", app("Removed"));
    write(system_ / "editor.desktop",
          app("Editor", "Name[zh_CN]=编辑器\nName[de]=Bearbeiter\nName[fr]=\xff\xfe\n"
                        "# a comment\nPath=/srv/work\n"));
    // With KDE as the current desktop, only the second of these three entries is shown.
    write(system_ / "gnome-only.desktop", app("GnomeOnly", "OnlyShowIn=GNOME;Unity;\n"));
    write(system_ / "kde-only.desktop", app("KdeOnly", "OnlyShowIn=KDE;\n"));
    write(system_ / "not-kde.desktop", app("NotKde", "NotShowIn=KDE;\n"));
    write(system_ / "tryexec-missing.desktop", app("Missing", "TryExec=/nonexistent/prog\n"));
    // A bare name, so it is found only through the context's program folders.
    write(system_ / "tryexec-present.desktop", app("Present", "TryExec=present-prog\n"));
    write(dir_ / "bin/present-prog", "#!/bin/sh\n");
    // The execute permission is what makes the TryExec check pass; a freshly written file has
    // none.
    fs::permissions(dir_ / "bin/present-prog", fs::perms::owner_all);
    write(system_ / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://x\n");
    write(system_ / "settings-panel.desktop", app("Panel", "NoDisplay=true\n"));
    write(system_ / "broken.desktop", "\x01\x02 not a desktop file [[[");
    write(system_ / "no-exec.desktop", "[Desktop Entry]\nType=Application\nName=NoExec\n");
    write(system_ / "dbus.desktop",
          "[Desktop Entry]\nType=Application\nName=Bus\nDBusActivatable=true\n");
    // The byte 0xe9 is "é" in Latin-1 but not valid UTF-8 here, so the name must go through the
    // conversion.
    write(system_ / "latin1.desktop", app("Caf\xe9"));
    // The byte 0xff never occurs in UTF-8, so the path cannot serve as an identity in texts,
    // although the content is a proper entry.
    write(system_ / std::string("bad\xff name.desktop"), app("BadPath"));
    write(system_ / "vendor/tool.desktop", app("Tool"));
    // Leads back to the folder above. If it were followed, ids such as
    // "vendor-loop-editor.desktop" would turn up.
    fs::create_directory_symlink(system_, system_ / "vendor/loop");
    // A linked file gets its id from the link's own name, so Editor appears twice, once from each
    // folder.
    fs::create_symlink(system_ / "editor.desktop", dir_ / "user/applications/linked.desktop");
    // The target does not exist; only this file may be skipped, with the walk going on.
    fs::create_symlink(dir_ / "nowhere.desktop", system_ / "dangling.desktop");
    context_.current_desktops = {"KDE"};
    context_.program_folders = {dir_ / "bin"};
  }

  std::vector<std::string> names(const std::vector<DesktopEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id + "=" + e.name);
    return out;
  }

  TempDir dir_;
  fs::path user_, system_;
  DesktopContext context_;
};

TEST_F(DesktopEntries, DesktopRulesShadowingAndBrokenFiles) {
  // The third folder is the user folder spelled another way and must add nothing.
  auto entries = find_desktop_entries({user_, system_, user_ / "."}, context_);
  EXPECT_THAT(names(entries), ElementsAre("browser.desktop=My Browser", "linked.desktop=Editor",
                                          "dbus.desktop=Bus", "editor.desktop=Editor",
                                          "kde-only.desktop=KdeOnly", "latin1.desktop=Café",
                                          "tryexec-present.desktop=Present",
                                          "vendor-tool.desktop=Tool"));
  const DesktopEntry& editor = entries[3];
  EXPECT_EQ(editor.path, system_ / "editor.desktop");
  EXPECT_EQ(editor.exec, "Editor %U");
  EXPECT_EQ(editor.icon, "Editor");
  EXPECT_EQ(editor.working_dir, fs::path("/srv/work"));
  // The French name is not UTF-8: left out rather than shown garbled.
  EXPECT_THAT(editor.localized_names, ElementsAre(Pair("de", "Bearbeiter"), Pair("zh_CN", "编辑器")));
}

TEST_F(DesktopEntries, MissingFoldersFindNothing) {
  // The first path does not exist and the second is a file, not a folder; neither is an error.
  EXPECT_TRUE(find_desktop_entries({dir_ / "none", dir_ / "bin/present-prog"}, context_).empty());
}

TEST(DesktopEntryFolders, UserFolderFirstThenDataDirs) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/home/u/.local/share");
  env.set("XDG_DATA_DIRS", "/opt/share:/usr/share");
  auto folders = default_application_folders();
  // Not an exact count, because flatpak or snap export folders on the machine running the test may
  // follow.
  ASSERT_GE(folders.size(), 3u);
  EXPECT_EQ(folders[0], fs::path("/home/u/.local/share/applications"));
  EXPECT_EQ(folders[1], fs::path("/opt/share/applications"));
  EXPECT_EQ(folders[2], fs::path("/usr/share/applications"));
}

TEST(SystemLocaleTags, FollowTheMatchingOrder) {
  ScopedEnv env;
  env.set("LC_ALL", nullptr);
  // Set but empty, which must count as unset so that LANG decides.
  env.set("LC_MESSAGES", "");
  struct Case {
    const char* lang;
    std::vector<std::string> tags;
  } cases[] = {
      {"sr_RS.UTF-8@latin", {"sr_RS@latin", "sr_RS", "sr@latin", "sr"}},
      {"zh_CN.UTF-8", {"zh_CN", "zh"}},
      {"de", {"de"}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
  };
  for (const auto& c : cases) {
    env.set("LANG", c.lang);
    EXPECT_EQ(system_locale_tags(), c.tags) << c.lang;
  }
}

}  // namespace
}  // namespace vimo::os
