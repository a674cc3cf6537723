// Icon lookups for 5,000 applications: each application's icon file found from its icon
// name through the icon theme (a user theme inheriting hicolor, 24 size folders each,
// one name in ten missing everywhere, so it falls to the generic icon), as the index build
// and the application list do. Measured cold (every cache dropped: the theme indexes and
// folder listings are read again) and warm (a second round over the same names), against
// the peer: the same lookup rules with a stat() of every candidate file and no cache.
//
// Both answer the same file for every name; the run stops with an error when they do not.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/os/icons/icons.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;

constexpr int kApplications = 5'000;
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512, 1024, 8};
constexpr const char* kContexts[] = {"apps", "mimetypes"};
constexpr const char* kExtensions[] = {".png", ".svg", ".xpm"};

std::string icon_name(int i) { return "app-icon-" + std::to_string(i); }

std::vector<std::string> directories() {
  std::vector<std::string> dirs;
  for (int size : kSizes) {
    for (const char* context : kContexts) {
      dirs.push_back(std::to_string(size) + "x" + std::to_string(size) + "/" + context);
    }
  }
  return dirs;
}

void write_theme(const fs::path& root, const std::string& name, const std::string& inherits) {
  fs::create_directories(root);
  std::ofstream index(root / "index.theme");
  index << "[Icon Theme]\nName=" << name << "\n";
  if (!inherits.empty()) index << "Inherits=" << inherits << "\n";
  std::string list;
  for (const auto& dir : directories()) list += (list.empty() ? "" : ",") + dir;
  index << "Directories=" << list << "\n";
  for (const auto& dir : directories()) {
    int size = std::stoi(dir);
    index << "\n[" << dir << "]\nSize=" << size << "\nType=Fixed\n";
    fs::create_directories(root / dir);
  }
}

// <root>/share/icons/{Fixture,hicolor}: the user theme holds the icons of applications
// 0, 3, 6, ... at 48 pixels; hicolor the others (but every tenth) at 32 and 256 pixels.
const testing::TempDir& fixture() {
  static testing::TempDir dir;
  static bool written = [] {
    fs::path icons = dir / "share/icons";
    write_theme(icons / "Fixture", "Fixture", "hicolor");
    write_theme(icons / "hicolor", "Hicolor", "");
    std::ofstream(icons / "hicolor/48x48/apps/application-x-executable.png") << "png";
    for (int i = 0; i < kApplications; ++i) {
      if (i % 10 == 9) continue;
      if (i % 3 == 0) {
        std::ofstream(icons / "Fixture/48x48/apps" / (icon_name(i) + ".png")) << "png";
      } else {
        std::ofstream(icons / "hicolor/32x32/apps" / (icon_name(i) + ".png")) << "png";
        std::ofstream(icons / "hicolor/256x256/apps" / (icon_name(i) + ".svg")) << "svg";
      }
    }
    return true;
  }();
  (void)written;
  return dir;
}

void point_environment_at_fixture(testing::ScopedEnv& env) {
  const auto& dir = fixture();
  env.set("HOME", (dir / "home").string());
  env.set("XDG_DATA_HOME", (dir / "home/data").string());
  env.set("XDG_DATA_DIRS", (dir / "share").string());
  os::set_icon_theme_name("Fixture");
}

// The application's icon as the index build takes it: its own, else the generic one.
std::optional<fs::path> app_icon(const std::string& name) {
  auto icon = os::lookup_icon(name, 64);
  return icon ? icon : os::lookup_icon("application-x-executable", 64);
}

// The peer: the theme chain Fixture -> hicolor, the exact size first, then the closest,
// every candidate stat()ed, nothing remembered between lookups.
std::optional<fs::path> stat_lookup(const fs::path& icons, const std::string& name, int size) {
  struct stat info {};
  for (const char* theme : {"Fixture", "hicolor"}) {
    std::optional<fs::path> best;
    int best_distance = 1 << 30;
    for (const auto& dir : directories()) {
      int dir_size = std::stoi(dir);
      for (const char* ext : kExtensions) {
        if (std::string_view(ext) == ".xpm") continue;
        fs::path candidate = icons / theme / dir / (name + ext);
        if (::stat(candidate.c_str(), &info) != 0) continue;
        int distance = std::abs(dir_size - size);
        if (distance == 0) return candidate;
        if (distance < best_distance) best_distance = distance, best = candidate;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::optional<fs::path> stat_app_icon(const fs::path& icons, const std::string& name) {
  auto icon = stat_lookup(icons, name, 64);
  return icon ? icon : stat_lookup(icons, "application-x-executable", 64);
}

void BM_ThemeLookupCold(benchmark::State& state) {
  testing::ScopedEnv env;
  point_environment_at_fixture(env);
  std::size_t found = 0;
  for (auto _ : state) {
    os::clear_icon_cache();
    found = 0;
    for (int i = 0; i < kApplications; ++i) found += app_icon(icon_name(i)).has_value();
  }
  state.counters["applications"] = kApplications;
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kApplications);
}
BENCHMARK(BM_ThemeLookupCold)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThemeLookupWarm(benchmark::State& state) {
  testing::ScopedEnv env;
  point_environment_at_fixture(env);
  os::clear_icon_cache();
  for (int i = 0; i < kApplications; ++i) (void)app_icon(icon_name(i));
  for (auto _ : state) {
    for (int i = 0; i < kApplications; ++i) benchmark::DoNotOptimize(app_icon(icon_name(i)));
  }
  state.SetItemsProcessed(state.iterations() * kApplications);
}
BENCHMARK(BM_ThemeLookupWarm)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StatPerCandidatePeer(benchmark::State& state) {
  testing::ScopedEnv env;
  point_environment_at_fixture(env);
  fs::path icons = fixture() / "share/icons";
  // Same answers, or the comparison means nothing.
  os::clear_icon_cache();
  for (int i = 0; i < kApplications; ++i) {
    if (app_icon(icon_name(i)) != stat_app_icon(icons, icon_name(i))) {
      state.SkipWithError(("the lookups disagree on " + icon_name(i)).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (int i = 0; i < kApplications; ++i) {
      benchmark::DoNotOptimize(stat_app_icon(icons, icon_name(i)));
    }
  }
  state.SetItemsProcessed(state.iterations() * kApplications);
}
BENCHMARK(BM_StatPerCandidatePeer)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vimo

BENCHMARK_MAIN();
