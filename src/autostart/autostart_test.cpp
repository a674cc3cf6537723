/*
 * Checks the record file, the two operations over it and the desktop-entry implementation of the
 * port. The operations run against an in-memory port that counts its switches, so a test can tell
 * an entry left alone from one set again to the same state. Tests that need the configuration
 * folder point XDG_CONFIG_HOME at a temporary folder first, because the path is looked up on each
 * call.
 */
#include "src/autostart/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "src/autostart/xdg_autostart.h"
#include "tests/support/temp_dir.h"

namespace vimo::autostart {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders too, so a test can place a record before the program has made its
// folder.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An entry held in memory whose operations all succeed, so any failure in these tests comes from
// the record's side.
class MemoryAutostart : public Autostart {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Result<void> enable() override {
    ++switches;
    enabled = true;
    return {};
  }
  Result<void> disable() override {
    ++switches;
    enabled = false;
    return {};
  }
  bool enabled = false;
  // Counts calls, not changes: enabling an entry that is already on would still raise it.
  int switches = 0;
};

TEST(AutostartRecord, OnlyTheExactWordFalseReadsAsFalse) {
  testing::TempDir dir;
  // A missing folder and, on the next line, a missing file both read as true.
  EXPECT_EQ(read_autostart_record(dir / "missing-folder"), true);
  EXPECT_EQ(read_autostart_record(dir.path()), true);
  struct Case {
    std::string_view content;
    bool expected;
  };
  // Near misses of "false": another case, a line break after it, a space before it, a longer word,
  // and bytes that are not text. All of them read as true.
  for (Case c : {Case{"false", false}, Case{"true", true}, Case{"", true}, Case{"FALSE", true},
                 Case{"false\n", true}, Case{" false", true}, Case{"falsehood", true},
                 Case{"\xff\xfe", true}}) {
    write_file(dir / "autostart.txt", c.content);
    EXPECT_EQ(read_autostart_record(dir.path()), c.expected) << c.content;
  }
}

TEST(AutostartRecord, AFileThatCannotBeOpenedIsAnError) {
  testing::TempDir dir;
  // A link to itself makes opening fail with ELOOP, which is not one of the "missing" errors.
  // Unlike removed permissions, this also works when the tests run as root.
  fs::create_symlink("autostart.txt", dir / "autostart.txt");  // a loop
  Result<bool> record = read_autostart_record(dir.path());
  ASSERT_FALSE(record.has_value());
  EXPECT_THAT(record.error().to_string(), ::testing::HasSubstr("autostart.txt"));
}

TEST(AutostartRecord, WritesReplaceTheWholeFile) {
  testing::TempDir dir;
  // Longer than the new text, so leftovers of the old content would show if the file were
  // overwritten in place without being cut.
  write_file(dir / "autostart.txt", "something much longer than a word");
  ASSERT_TRUE(write_autostart_record(dir.path(), false).has_value());
  EXPECT_EQ(read_autostart_record(dir.path()), false);
  std::ifstream in(dir / "autostart.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "false");

  // The write does not make the folder; `change_autostart` does that before it writes.
  EXPECT_FALSE(write_autostart_record(dir / "missing", true).has_value());
}

TEST(EnsureAutostartStateConsistent, TheEntryFollowsTheRecord) {
  struct Case {
    std::optional<std::string_view> record;  // nullopt: no file
    bool os_before;
    bool os_after;
    int switches;
  };
  // Each row gives the record, the entry before, the entry after and the number of switches. The
  // first is a first start: no record reads as true, so the entry goes from off to on with one
  // switch. Rows that already agree expect zero.
  for (Case c : {Case{std::nullopt, false, true, 1}, Case{std::nullopt, true, true, 0},
                 Case{"false", true, false, 1}, Case{"false", false, false, 0},
                 Case{"true", false, true, 1}, Case{"FALSE", false, true, 1}}) {
    // A fresh folder for each row, so no record is carried over from the row before.
    testing::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    if (c.record) write_file(home / "rs.vimo.app" / "autostart.txt", *c.record);
    MemoryAutostart os;
    os.enabled = c.os_before;
    ASSERT_TRUE(ensure_autostart_state_consistent(os).has_value());
    EXPECT_EQ(os.enabled, c.os_after) << c.record.value_or("(none)");
    EXPECT_EQ(os.switches, c.switches) << c.record.value_or("(none)");
    // The record itself is never written by the repair.
    EXPECT_EQ(fs::exists(home / "rs.vimo.app" / "autostart.txt"), c.record.has_value());
  }
}

// The rows combine the record, the entry and the asked state. "no change" is expected only where
// both already agree with what was asked.
TEST(ChangeAutostart, TheRecordIsBroughtInLineEvenWhenTheEntryAlreadyIs) {
  struct Case {
    std::optional<std::string_view> record_before;  // nullopt: no file
    bool os_before;
    bool open;
    std::string_view answer;  // empty: success
    std::optional<std::string_view> record_after;
    int switches;
  };
  for (Case c : {
           // The entry was switched earlier but the record was not written.
           Case{"true", false, false, "", "false", 0},
           Case{"false", true, true, "", "true", 0},
           Case{std::nullopt, false, false, "", "false", 0},
           Case{"garbage", true, true, "no change", "garbage", 0},  // reads as true
           // Both already agree with the asked state.
           Case{"false", false, false, "no change", "false", 0},
           Case{std::nullopt, true, true, "no change", std::nullopt, 0},
           // The ordinary switch.
           Case{"true", true, false, "", "false", 1},
           Case{std::nullopt, false, true, "", "true", 1},
       }) {
    SCOPED_TRACE(::testing::Message() << c.record_before.value_or("(none)") << " os " << c.os_before
                                      << " open " << c.open);
    testing::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    fs::path record = home / "rs.vimo.app" / "autostart.txt";
    if (c.record_before) write_file(record, *c.record_before);
    MemoryAutostart os;
    os.enabled = c.os_before;
    Result<void> changed = change_autostart(os, c.open);
    // A success is turned into an empty text so that one comparison covers both outcomes.
    EXPECT_EQ(changed.has_value() ? "" : changed.error().to_string(), c.answer);
    // Holds in the "no change" rows as well, since there the entry was in the asked state from the
    // start.
    EXPECT_EQ(os.enabled, c.open);
    EXPECT_EQ(os.switches, c.switches);
    // Compares the file's text and not what it reads as: "garbage" reads as true, but must still
    // be there untouched after "no change".
    if (c.record_after) {
      std::ifstream in(record, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.record_after);
    } else {
      EXPECT_FALSE(fs::exists(record));
    }
  }
}

TEST(ChangeAutostart, ARetryAfterAFailedRecordWriteRepairsTheRecord) {
  testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  // The record cannot be replaced while a folder holds its place.
  fs::path blocker = home / "rs.vimo.app" / "autostart.txt";
  // The inner folder keeps the blocker from being empty, so a rename cannot take its place.
  fs::create_directories(blocker / "x");
  MemoryAutostart os;
  os.enabled = true;
  // Turning off switches the entry first and then fails at the record, which leaves the two apart.
  EXPECT_FALSE(change_autostart(os, false).has_value());
  EXPECT_FALSE(os.enabled);  // the entry was switched all the same

  fs::remove_all(blocker);
  // Rebuilds the state a failed write leaves behind: the entry is off while the old record still
  // says "true". The repeated call finds the entry matching, sees the differing record and
  // rewrites it.
  write_file(blocker, "true");
  EXPECT_TRUE(change_autostart(os, false).has_value());
  EXPECT_EQ(read_autostart_record(home / "rs.vimo.app"), false);
  // The next start keeps the user's choice.
  ASSERT_TRUE(ensure_autostart_state_consistent(os).has_value());
  // Had the record stayed "true", the repair would have switched the entry back on.
  EXPECT_FALSE(os.enabled);
  // With both in line, a third call has nothing left to do.
  EXPECT_EQ(change_autostart(os, false).error().to_string(), "no change");
}

TEST(DesktopExecValue, QuotesTheProgramPath) {
  struct Case {
    std::string_view path;
    std::string_view exec;
  };
  // Two layers of escaping add up. Inside the quotes, a quotation mark, dollar sign, backtick or
  // backslash gets a backslash; the file format then doubles each backslash. So one backslash in
  // the path becomes four, and a quotation mark gets two in front. A percent sign is doubled
  // because a single one starts a field code, and a line break becomes \n so the value stays on
  // one line.
  for (Case c : {
           Case{"/usr/bin/vimo", R"("/usr/bin/vimo")"},
           Case{"/opt/My Apps/vimo", R"("/opt/My Apps/vimo")"},
           Case{"/a\"b/vimo", R"("/a\\"b/vimo")"},
           Case{"/a$HOME/`x`/vimo", R"("/a\\$HOME/\\`x\\`/vimo")"},
           Case{"/a\\b/vimo", R"("/a\\\\b/vimo")"},
           Case{"/100%/vimo", R"("/100%%/vimo")"},
           Case{"/a\nb/vimo", R"("/a\nb/vimo")"},
       }) {
    EXPECT_EQ(desktop_exec_value(fs::path(std::string(c.path))), c.exec) << c.path;
  }
}

TEST(XdgAutostart, EnableWritesAnEntryAndDisableRemovesIt) {
  testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  // The path is only written into the entry, so no program has to exist there.
  XdgAutostart xdg("/usr/bin/vimo");
  EXPECT_EQ(xdg.is_enabled(), false);
  EXPECT_TRUE(xdg.disable().has_value());  // nothing to remove is fine

  ASSERT_TRUE(xdg.enable().has_value());
  EXPECT_EQ(xdg.is_enabled(), true);
  // The entry lies in the shared "autostart" folder, not in the program's own folder where the
  // record is kept.
  fs::path entry = home / "autostart" / "rs.vimo.app.desktop";
  std::ifstream in(entry, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  // The group header has to come first, as the keys after it belong to that group.
  EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\nType=Application\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"/usr/bin/vimo\"\n"));

  ASSERT_TRUE(xdg.disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(xdg.is_enabled(), false);
}

// An existing file is not enough: its keys decide whether the entry counts as enabled.
TEST(XdgAutostart, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  XdgAutostart xdg("/usr/bin/vimo");
  fs::path entry = home / "autostart" / "rs.vimo.app.desktop";
  struct Case {
    std::string_view text;
    bool enabled;
  };
  // Either `Hidden=true` or the GNOME key set to false switches the entry off. In the last row
  // `Hidden=true` stands in another group and does not count.
  for (Case c : {Case{"[Desktop Entry]\nExec=vimo\nHidden=true\n", false},
                 Case{"[Desktop Entry]\nExec=vimo\nX-GNOME-Autostart-enabled=false\n", false},
                 Case{"[Desktop Entry]\nExec=vimo\nHidden=false\n", true},
                 Case{"[Desktop Entry]\nExec=vimo\n[Other]\nHidden=true\n", true}}) {
    write_file(entry, c.text);
    EXPECT_EQ(xdg.is_enabled(), c.enabled) << c.text;
  }
  // Enabling replaces a switched-off entry with one that runs.
  ASSERT_TRUE(xdg.enable().has_value());
  // The file left by the last row already counts as enabled, so this checks that the entry written
  // over it does too.
  EXPECT_EQ(xdg.is_enabled(), true);
}

}  // namespace
}  // namespace vimo::autostart
