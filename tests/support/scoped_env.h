// ScopedEnv: sets environment variables for one test and restores them when destroyed.
// GoogleTest cases run one per process under CTest, so this does not race other tests.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vimo::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name` to `value`; null unsets it.
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  void set(const char* name, const std::string& value) { set(name, value.c_str()); }

  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vimo::testing
