#include "src/setup/setup_commands.h"

namespace vimo::setup {
namespace {

using dispatch::HandlerResult;

runtime::Task<HandlerResult> run_backend_setup(StartupServices services, std::string app_lang) {
  auto done = co_await backend_setup(services, std::move(app_lang));
  if (!done) co_return dispatch::error_text(std::move(done.error()));
  co_return json::Value(nullptr);
}

// The page only sends "en" or "zh"; anything else is answered with the parse error and
// leaves the language as it was.
runtime::Task<HandlerResult> update_app_lang(AppLang& app_lang, std::string lang) {
  auto set = app_lang.set_app_lang(lang);
  if (!set) co_return dispatch::error_text(std::move(set.error()));
  co_return json::Value(nullptr);
}

}  // namespace

void register_setup_commands(dispatch::CommandTable& table, StartupServices services) {
  table.add_async("backend_setup", [services](dispatch::CommandArgs& args) {
    auto lang = args.get<std::string>("appLang");
    return run_backend_setup(services, std::move(lang));
  });
  table.add_async("update_app_lang",
                  [&lang_store = services.app_lang](dispatch::CommandArgs& args) {
                    auto lang = args.get<std::string>("lang");
                    return update_app_lang(lang_store, std::move(lang));
                  });
}

}  // namespace vimo::setup
