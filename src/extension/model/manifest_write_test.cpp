// Writing manifests (pretty plugin.json, compact list), reading them back from files, and
// replacing a plugin.json on disk.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <variant>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/extension/model/manifest_io.h"
#include "src/common/extension/quicklink.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension {
namespace {

using ::testing::HasSubstr;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;
using vimo::testing::TempDir;

// Binary mode keeps line ends and other bytes as stored, since callers compare the result byte for
// byte. A path that can't be opened yields an empty string rather than an error, so a missing file
// shows up later as a parse failure or a text mismatch.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets just five text and type members and leaves each optional one unset, so texts expected from
// it show how the writer treats absence and defaults.
Extension minimal() {
  Extension e;
  e.id = "a";
  e.name = "n";
  e.description = "d";
  e.icon = "i";
  e.type = ExtensionType::kCommand;
  return e;
}

// The fatal ASSERT macros need a function returning void, so a parse error is recorded with
// ADD_FAILURE and an empty Extension is returned. The calling test is then marked failed but keeps
// running on that empty record.
Extension full_manifest() {
  auto e = parse_extension_from_slice(read_file(VIMO_TESTDATA_DIR "/full_manifest.json"));
  if (!e) ADD_FAILURE() << e.error().to_string();
  return e.value_or(Extension{});
}

// Absence has two written forms. Members such as `commands` and `ui` appear as null when unset,
// while `platforms`, `settings` and `action` have no key at all, which is why they are missing
// here and turn up in the next test. The text ends at the closing brace without a line feed.
TEST(WriteManifest, MinimalRecordHas18MembersInOrder) {
  EXPECT_EQ(write_extension_json(minimal()),
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"name\": \"n\",\n"
            "  \"developer\": null,\n"
            "  \"description\": \"d\",\n"
            "  \"icon\": \"i\",\n"
            "  \"type\": \"command\",\n"
            "  \"commands\": null,\n"
            "  \"scripts\": null,\n"
            "  \"quicklinks\": null,\n"
            "  \"views\": null,\n"
            "  \"enabled\": true,\n"
            "  \"page\": null,\n"
            "  \"ui\": null,\n"
            "  \"permission\": null,\n"
            "  \"minimum_vimo_version\": null,\n"
            "  \"screenshots\": null,\n"
            "  \"url\": null,\n"
            "  \"version\": null\n"
            "}");
}

TEST(WriteManifest, CompactListAndNestedRecords) {
  Extension e = minimal();
  // A list that is present but empty must stay distinct from an unset one: these two come out as
  // `[]`, whereas an unset `platforms` drops its key and unset `commands` gives null.
  e.platforms = Platforms{};
  e.commands = std::vector<Extension>{};
  e.settings = ExtensionSettings{};
  e.ui = ViewExtensionUISettings{};
  e.ui->width = 800;
  e.permission = ExtensionPermission{};
  // One entry for the path `/` with an empty access list, which is written as `"access":[]` and
  // not left out.
  e.permission->fs = std::vector<ExtensionFileSystemPermission>{{"/", {}}};
  e.action = CommandAction{"ls", std::vector<std::string>{}};
  e.description = "q\" b\\ t\t \x01 é/";
  std::string out;
  // A plain second element shows the comma between records and that nothing set on the first one
  // carries over.
  Extension second = minimal();
  second.id = "b";
  std::vector<Extension> list{e, second};
  write_extension_list_json(list, out);
  EXPECT_EQ(
      out, R"([{"id":"a","name":"n","developer":null,"platforms":[],)"
           R"("description":"q\" b\\ t\t \u0001 é/","icon":"i","type":"command",)"
           R"("action":{"exec":"ls","args":[]},"commands":[],"scripts":null,"quicklinks":null,)"
           R"("views":null,"enabled":true,"settings":{"hide_before_open":null},"page":null,)"
           R"("ui":{"search_bar":true,"filter_bar":true,"footer":true,"width":800,"height":null,)"
           R"("resizable":false,"detachable":false},"permission":{"fs":[{"path":"/","access":[]}],)"
           R"("http":null,"api":null},"minimum_vimo_version":null,"screenshots":null,"url":null,)"
           R"("version":null},{"id":"b","name":"n","developer":null,"description":"d","icon":"i",)"
           R"("type":"command","commands":null,"scripts":null,"quicklinks":null,"views":null,)"
           R"("enabled":true,"page":null,"ui":null,"permission":null,"minimum_vimo_version":null,)"
           R"("screenshots":null,"url":null,"version":null}])");
}

TEST(WriteManifest, SubExtensionIsIndentedOneLevelDeeper) {
  Extension e = minimal();
  e.type = ExtensionType::kGroup;
  e.commands = std::vector<Extension>{minimal()};
  std::string text = write_extension_json(e);
  // `commands` sits at two blanks, so the record inside its array opens at four and its members at
  // six.
  EXPECT_THAT(text, HasSubstr("  \"commands\": [\n    {\n      \"id\": \"a\",\n"));
  EXPECT_EQ(text.back(), '}');
}

TEST(WriteManifest, MinimumVersionIsWrittenNormalised) {
  // Pairs of text read and text written. The SNAPSHOT suffix with its number is kept, while a bare
  // build number after `-` or `+` is dropped, so `0.10.0-2619` comes back as `0.10.0`.
  const std::pair<std::string, std::string> cases[] = {
      {"0.10.0-SNAPSHOT-7", "0.10.0-SNAPSHOT-7"},
      {"0.10.0-2619", "0.10.0"},
      {"0.10.0+build7", "0.10.0"},
  };
  for (const auto& [in, out] : cases) {
    auto e = parse_extension_from_slice(R"({"id":"a","name":"n","description":"d","icon":"i",)"
                                        R"("type":"view","minimum_vimo_version":")" +
                                        in + "\"}");
    ASSERT_THAT(e, IsOk());
    std::string compact;
    // A pointer and the length 1 present the single record as a list, without copying it into a
    // vector.
    write_extension_list_json({&*e, 1}, compact);
    EXPECT_THAT(compact, HasSubstr("\"minimum_vimo_version\":\"" + out + "\"")) << in;
    // The written version text can differ from the input, yet the records must be equal. This
    // holds only if the parsed record keeps no trace of a suffix that the writer drops.
    EXPECT_EQ(parse_extension_from_slice(write_extension_json(*e)), e);
  }
}

TEST(WriteManifest, FullManifestRoundTripsThroughEveryReader) {
  Extension e = full_manifest();
  // Fatal on purpose: the lines below index element 0 of `commands`, so going on with another
  // count would make no sense.
  ASSERT_EQ(e.commands->size(), 1u);
  EXPECT_EQ(e.platforms, (Platforms{Platform::kLinux, Platform::kWindows}));
  EXPECT_EQ(e.quicklinks->at(0).enabled, false);
  // Members this program does not know survive, at the top and inside sub-extensions.
  EXPECT_EQ(json::to_compact(json::Value(e.unknown_members)),
            R"({"added_later":["kept",{"deep":true}]})");
  // `2.50` keeps its final zero, so unknown numbers are held as their source text and not
  // converted to a floating-point value.
  EXPECT_EQ(json::to_compact(json::Value(e.commands->at(0).unknown_members)),
            R"({"future_flag":{"nested":[1,2.50]}})");

  std::string pretty = write_extension_json(e);
  // The text reader and the reader for parsed values must both rebuild the same record from the
  // one pretty text.
  EXPECT_EQ(parse_extension_from_slice(pretty), e);
  EXPECT_EQ(deserialize_extension_from_value(*json::parse(pretty)), e);
  std::string compact;
  write_extension_list_json({&e, 1}, compact);
  EXPECT_EQ(
      json::to_pretty(*json::parse(compact)), "[\n" + [&] {
        // The compact element is the pretty record, one level deeper.
        std::string indented;
        // getline removes the line feeds, so the loop puts one back before each line except the
        // first. The result therefore has no stray line feed before the closing `\n]`.
        std::istringstream lines(pretty);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
          // The explicit std::string is needed because two character pointers can't be added with
          // `+`.
          indented += (first ? "" : "\n") + std::string("  ") + line;
          first = false;
        }
        return indented;
      }() + "\n]");
  // Free values are written back as read: member order, number texts.
  EXPECT_THAT(pretty, HasSubstr("\"size\": 1e3"));
  // A placeholder with a default is written in the keyed form with quoted values, and JSON then
  // escapes those quotes once more.
  EXPECT_THAT(pretty, HasSubstr("\"link\": \"https://x.org/?q={query}&l={argument_name: \\\"l\\\", "
                                "default: \\\"en\\\"}\""));
}

// Manifests made from random pieces: whatever the reader accepts must read back equal after
// writing, and writing it again gives the same text. Quicklink templates are drawn from the
// characters their syntax gives meaning to, so names and defaults hold colons, quotes,
// blanks and unpaired braces.
class ManifestGenerator {
 public:
  // The seed and the order of draws fix the whole sequence, so adding or moving one draw changes
  // every later manifest of a run.
  explicit ManifestGenerator(unsigned seed) : random_(seed) {}

  // Builds one record, setting id, name, description, icon and type every time and the rest by
  // chance. Sub-extension lists are added only while `depth` is above 0 and each level passes
  // `depth - 1`, so the recursion ends.
  json::Value manifest(int depth) {
    static constexpr const char* kTypes[] = {"command", "quicklink", "view", "script",
                                             "group",   "extension", "calculator"};
    json::Object o;
    std::string type = depth > 0 ? kTypes[pick(5)] : kTypes[pick(7)];
    o.insert_or_assign("id", text(6));
    o.insert_or_assign("name", text(10));
    if (chance(3)) o.insert_or_assign("developer", text(5));
    if (chance(3)) {
      json::Array platforms;
      // Each name is kept with a chance of one half, so an empty platform list also occurs.
      for (const char* p : {"linux", "macos", "windows"}) {
        if (chance(2)) platforms.emplace_back(p);
      }
      o.insert_or_assign("platforms", std::move(platforms));
    }
    o.insert_or_assign("description", text(12));
    o.insert_or_assign("icon", text(6));
    o.insert_or_assign("type", type);
    if (chance(2)) {
      json::Object action;
      action.insert_or_assign("exec", text(5));
      if (chance(2)) {
        json::Array args;
        // The count is 0, 1 or 2, so `args` can be present and empty, which must not read back as
        // absent.
        for (int i = pick(3); i > 0; --i) args.emplace_back(text(4));
        action.insert_or_assign("args", std::move(args));
      }
      o.insert_or_assign("action", std::move(action));
    }
    if (chance(2)) {
      json::Object quicklink;
      quicklink.insert_or_assign("link", link_template());
      if (chance(2)) quicklink.insert_or_assign("open_with", text(4));
      o.insert_or_assign("quicklink", std::move(quicklink));
    }
    if (depth > 0 && (type == "group" || type == "extension")) {
      for (const char* list : {"commands", "scripts", "quicklinks", "views"}) {
        if (!chance(2)) continue;
        json::Array subs;
        for (int i = pick(3); i > 0; --i) subs.push_back(manifest(depth - 1));
        o.insert_or_assign(list, std::move(subs));
      }
    }
    if (chance(2)) o.insert_or_assign("alias", text(4));
    if (chance(2)) o.insert_or_assign("hotkey", text(4));
    // Two independent draws: the key is absent in half of the cases, and otherwise true or false
    // equally often.
    if (chance(2)) o.insert_or_assign("enabled", chance(2));
    if (chance(3)) o.insert_or_assign("page", text(6));
    if (chance(3)) {
      static constexpr const char* kVersions[] = {"0.9.0-SNAPSHOT-7", "1.2.3-2041", "0.1.0"};
      o.insert_or_assign("minimum_vimo_version", kVersions[pick(3)]);
    }
    if (chance(3)) o.insert_or_assign("version", json::Object{});
    // The prefix keeps the key apart from the known members. Its random tail may hold quotes,
    // backslashes or tabs, so keys go through escaping as well as values.
    if (chance(4)) o.insert_or_assign("later_" + text(3), text(3));
    return json::Value(std::move(o));
  }

 private:
  // Both bounds of the distribution are inclusive, hence `n - 1`: pick(3) gives 0, 1 or 2. `n`
  // must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int one_in) { return pick(one_in) == 0; }

  // `max` counts pieces, not bytes: `é` takes two bytes in UTF-8 and `搜` three. Joining whole
  // pieces keeps the text valid UTF-8.
  std::string text(int max) {
    static constexpr std::string_view kPieces[] = {"a", "b", " ", ":", ",", "'", "\"", "{",
                                                   "}", "\t", "é", "搜", "\\", "/"};
    std::string out;
    for (int n = pick(max + 1); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

  // Joins 0 to 13 pieces. Having `argument_name`, `default` and `{query}` as whole pieces makes
  // well-formed placeholders likely enough, though many results are still rejected by the reader.
  std::string link_template() {
    static constexpr std::string_view kPieces[] = {
        "https://x.org/?q=", "{", "}", "argument_name", "default", ":", ",", " ", "'", "\"",
        "a",                 "q", "{query}"};
    std::string out;
    for (int n = pick(14); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

  std::mt19937 random_;
};

TEST(WriteManifest, EveryAcceptedManifestReadsBackEqual) {
  ManifestGenerator generate(20261217);
  int accepted = 0;
  int placeholders = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = json::to_pretty(generate.manifest(2));
    auto read = parse_extension_from_slice(text);
    // A rejected manifest is no failure here, because the property is claimed only for accepted
    // ones. The counters below keep the test from passing with hardly anything accepted.
    if (!read) continue;
    ++accepted;
    std::string written = write_extension_json(*read);
    auto again = parse_extension_from_slice(written);
    ASSERT_TRUE(again.has_value()) << again.error().to_string() << "\nread from:\n" << text
                                   << "\nwritten:\n" << written;
    ASSERT_EQ(*again, *read) << "read from:\n" << text << "\nwritten:\n" << written;
    // Equal records could still be written differently, so this also demands that a second writing
    // reproduces the first text.
    ASSERT_EQ(write_extension_json(*again), written);
    if (read->quicklink) {
      for (const auto& c : read->quicklink->link.components) {
        placeholders += std::holds_alternative<DynamicPlaceholder>(c) ? 1 : 0;
      }
    }
  }
  // The generator must reach the interesting cases, not only rejected texts.
  EXPECT_GT(accepted, 1000);
  // Counts placeholders of top-level quicklinks only; those inside sub-extensions are compared but
  // not counted.
  EXPECT_GT(placeholders, 300);
}

TEST(WriteManifest, PlaceholdersTheShortFormCannotHoldReadBack) {
  // The name `a:b` shows the problem: written short as `{a:b}` it would be read as an unknown key
  // `a`. Outer blanks would be trimmed away and unpaired braces would end the placeholder in the
  // wrong place. The last two templates do fit the short form.
  for (std::string_view link :
       {"{argument_name: a:b}", "{argument_name: 'x', default: a:b}", "{argument_name: \" a \"}",
        "{argument_name: {, }}", "{argument_name: x, default: {, }}", "{argument_name: '}{'}",
        "{argument_name: \"'q'\"}", "{ x }", "{}"}) {
    auto parsed = parse_quicklink_link(link);
    ASSERT_TRUE(parsed.has_value()) << link << ": " << parsed.error();
    std::string written = format_quicklink_link(*parsed);
    // Components are compared, not texts, since the writer may choose another spelling than the
    // input.
    EXPECT_EQ(parse_quicklink_link(written), parsed) << link << " written as " << written;
  }
}

// Returns an open descriptor that the caller must pass on, as extension_from_reader closes it. The
// unnamed stream is destroyed at the end of its statement, so the text is flushed before the file
// is opened again. Each call overwrites the previous content.
int open_text(const TempDir& dir, std::string_view text) {
  std::filesystem::path path = dir / "plugin.json";
  std::ofstream(path, std::ios::binary) << text;
  return ::open(path.c_str(), O_RDONLY);
}

TEST(ExtensionFromReader, ReadsAWholeFileAndClosesIt) {
  TempDir dir;
  // White space after the record must be accepted, unlike the second record in the next test.
  std::string text = write_extension_json(full_manifest()) + "\n \r\n\t";
  int fd = open_text(dir, text);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(extension_from_reader(fd), full_manifest());
  // No file may be opened and kept between the read and this check, because the system could hand
  // out the same descriptor number again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
}

TEST(ExtensionFromReader, RejectsWhatTheTextReaderRejects) {
  TempDir dir;
  std::string one = R"({"id":"a","name":"n","description":"d","icon":"i","type":"view"})";
  auto nest = [&](int levels) {
    // The record is level 1; `url` holds levels - 1 nested arrays.
    std::string deep = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    return R"({"id":"a","name":"n","description":"d","icon":"i","type":"view","url":)" + deep + "}";
  };
  EXPECT_THAT(extension_from_reader(open_text(dir, one + " " + one)),
              IsErrorWithText(HasSubstr("trailing characters at line 1")));
  // These two lines pin the limit from both sides: the record plus 126 arrays is accepted, one
  // more array is refused.
  EXPECT_THAT(extension_from_reader(open_text(dir, nest(127))), IsOk());
  EXPECT_THAT(extension_from_reader(open_text(dir, nest(128))),
              IsErrorWithText(HasSubstr("recursion limit exceeded")));
  EXPECT_THAT(extension_from_reader(open_text(dir, "")), IsErrorWithText(HasSubstr("at line 1")));
  // A UTF-8 byte order mark isn't skipped, so the error points at the very first column.
  EXPECT_THAT(extension_from_reader(open_text(dir, "\xEF\xBB\xBF" + one)),
              IsErrorWithText(HasSubstr("at line 1 column 1")));
}

TEST(ExtensionFromReader, ReadErrorHasNoPosition) {
  TempDir dir;
  // A folder can be opened for reading, but reading bytes from it fails, which gives a dependable
  // I/O error after a successful open.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto e = extension_from_reader(fd);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), json::ErrorKind::kIo);
  EXPECT_FALSE(e.error().has_position());
}

TEST(WriteExtensionFile, ReplacesTheFileAndKeepsUnknownMembers) {
  TempDir dir;
  std::filesystem::path path = dir / "plugin.json";
  std::filesystem::copy_file(VIMO_TESTDATA_DIR "/full_manifest.json", path);
  // Owner read and write plus group read is unlike the usual mode of a newly created file, so
  // finding it again below shows that the mode was carried over to the replacement.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);

  // The management's cycle: read the installed file, change one key, write it back.
  auto e = extension_from_reader(::open(path.c_str(), O_RDONLY));
  ASSERT_THAT(e, IsOk());
  e->enabled = false;
  ASSERT_THAT(write_extension_file(path, *e), IsOk());

  std::string text = read_file(path);
  EXPECT_EQ(text, write_extension_json(*e));
  EXPECT_THAT(text, HasSubstr("\"added_later\": ["));
  EXPECT_THAT(text, HasSubstr("\"future_flag\": {"));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteExtensionFile, FailureLeavesNothingBehind) {
  TempDir dir;
  // The folder `missing` doesn't exist, so the call fails at its first step, before there is
  // anything to rename.
  auto r = write_extension_file(dir / "missing" / "plugin.json", minimal());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("create temporary file"));

  // Renaming over a folder fails; the temporary file is removed.
  std::filesystem::create_directory(dir / "plugin.json");
  std::filesystem::create_directory(dir / "plugin.json" / "x");
  ASSERT_FALSE(write_extension_file(dir / "plugin.json", minimal()));
  // The one entry is the folder `plugin.json` itself, so neither a temporary file nor the folder
  // `missing` from the first call is there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace vimo::extension
