/*
 * Routes the switch, alias, hotkey and state commands by whether the bundle id carries a
 * developer. Without one, the work goes to the application stores, the source registry and the
 * built-in manifests, selected by fixed names; with one, it goes to the shared list of installed
 * extensions, whose edits run inside with_installed. Failures travel as std::expected text and end
 * a command at the first failing step, so the order of steps decides what is already stored by
 * then. Listing works on its own copy of the data and narrows it filter by filter; opening picks
 * the action under the lock and awaits it afterwards.
 */
#include "src/extension/management/management.h"

#include <algorithm>

#include "src/extension/hits/hits.h"
#include "src/extension/management/built_in_manifests.h"
#include "src/extension/management/manifest_update.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::third_party");

namespace vimo::extension::management {

namespace {

using Result = std::expected<void, std::string>;

// These texts are matched against bundle ids and manifest ids and are also the ids under which the
// registry knows the sources, so a changed spelling would break the switch, the state query and
// the listing filters together.
constexpr std::string_view kApplications = "Applications";
constexpr std::string_view kCalculator = "Calculator";
constexpr std::string_view kFileSearch = "File Search";

// Both types can carry sub-extensions, so the listing filters judge them by what is left inside
// rather than by their own type.
bool is_folder(const Extension& e) {
  return e.type == ExtensionType::kGroup || e.type == ExtensionType::kExtension;
}

// These two have no source in the registry to add or remove: their manifest's `enabled` flag is
// the whole switch, and is_extension_enabled reads it back from there.
bool is_ai_built_in(std::string_view id) { return id == "AIOverview" || id == "QuickAIAccess"; }

// The built-in's manifest file: the sub-extension id means nothing there.
Result set_built_in_enabled(const ExtensionServices& s, const ExtensionBundleId& id, bool on) {
  // Dropping the sub-extension id makes the edit land on the main manifest, even for an id such as
  // {"File Search", "x"}.
  ExtensionBundleId main{std::nullopt, id.extension_id, std::nullopt};
  return modify_extension_json(s.built_in_folder, main, [on](Extension& e) -> Result {
    e.enabled = on;
    return {};
  });
}

// Runs `f` on the installed list under its write lock and passes its result on. Pointers that `f`
// gets from find_extension are valid only inside it, since another writer may change the list once
// the lock is gone.
template <class F>
Result with_installed(const ExtensionServices& s, F&& f) {
  auto installed = installed_extensions(s);
  if (!installed) return std::unexpected(installed.error());
  return (*installed)->write(std::forward<F>(f));
}

// The main manifest of `id` in `list` (the one find_extension found `e` in).
const Extension& main_of(const std::vector<Extension>& list, const ExtensionBundleId& id) {
  // Dereferences without a check, so `id` must already have been found in this same list under the
  // same lock; finding a sub-extension implies that its main extension is there.
  return *find_extension(list, ExtensionBundleId{id.developer, id.extension_id, std::nullopt});
}

// --- Switching ---------------------------------------------------------------------------

Result switch_application(const ExtensionServices& s, const std::string& path, bool on) {
  // The store holds the disabled paths, so enabling removes an entry and disabling adds one.
  // Asking for the state an application already has is an error, which also keeps a path from
  // being entered twice.
  auto disabled = applications::get_disabled_app_list(s.stores);
  if (!disabled) return std::unexpected(disabled.error());
  auto it = std::ranges::find(*disabled, path);
  if (on) {
    if (it == disabled->end()) {
      return std::unexpected("trying to enable an app that is not disabled [" + path + "]");
    }
    disabled->erase(it);
  } else {
    if (it != disabled->end()) {
      return std::unexpected("trying to disable an app that is disabled [" + path + "]");
    }
    disabled->push_back(path);
  }
  // The list is stored before the hotkey is touched. If the shortcut service then fails, the
  // caller gets its error although the application is already switched.
  if (auto stored = applications::set_disabled_app_list(s.stores, *disabled); !stored) {
    return stored;
  }
  // The stored hotkey outlives a disable: only the registration is released here, which is what
  // lets a later enable bind the same shortcut again without asking the user.
  auto hotkey = applications::get_app_hotkey(s.stores, path);
  if (!hotkey) return std::unexpected(hotkey.error());
  if (!*hotkey || s.app_hotkeys == nullptr) return {};
  if (on) return applications::register_app_hotkey(s.app_hotkeys, path, **hotkey, s.open_app);
  return s.app_hotkeys->unregister_hotkey(applications::app_hotkey_owner(path), **hotkey);
}

// Acts on the running sources and also records the flag in the manifest, so the choice holds now
// and after a restart. An application's path is handled first, because it shares the
// "Applications" name but has its own store.
Result switch_built_in(const ExtensionServices& s, const ExtensionBundleId& id, bool on) {
  const std::string& name = id.extension_id;
  if (name == kApplications && id.sub_extension_id) {
    return switch_application(s, *id.sub_extension_id, on);
  }
  if (name == kApplications) {
    // Source and hotkeys come up before the manifest is written. A failed hotkey registration
    // therefore returns with the source running and the manifest still holding its former flag.
    if (on) {
      if (s.built_ins.applications) s.built_ins.applications();
      auto registered = applications::register_app_hotkeys(s.stores, s.app_hotkeys, s.open_app);
      if (!registered) return registered;
    } else {
      s.registry.remove_source(kApplications);
      auto disabled = applications::get_disabled_app_list(s.stores);
      if (!disabled) return std::unexpected(disabled.error());
      auto hotkeys = applications::get_app_hotkeys(s.stores);
      if (!hotkeys) return std::unexpected(hotkeys.error());
      for (const auto& [path, hotkey] : *hotkeys) {
        // An individually disabled application had its hotkey released when it was switched off,
        // so it is skipped here. Without a shortcut service there is nothing to release, and the
        // loop passes over the whole map.
        if (std::ranges::find(*disabled, path) != disabled->end() || s.app_hotkeys == nullptr) {
          continue;
        }
        auto released =
            s.app_hotkeys->unregister_hotkey(applications::app_hotkey_owner(path), hotkey);
        if (!released) return released;
      }
    }
    return set_built_in_enabled(s, id, on);
  }
  if (name == kCalculator) {
    if (!on) s.registry.remove_source(kCalculator);
    if (on && s.built_ins.calculator) s.built_ins.calculator();
    return set_built_in_enabled(s, id, on);
  }
  if (name == kFileSearch) {
    if (!on) s.registry.remove_source(kFileSearch);
    if (on && s.built_ins.file_search) s.built_ins.file_search();
    // The manifest is written before the scope step, so a failing scope step reports its error but
    // leaves File Search enabled on disk. Disabling skips that step.
    if (auto written = set_built_in_enabled(s, id, on); !written) return written;
    if (on && s.built_ins.file_search_scope) return s.built_ins.file_search_scope();
    return {};
  }
  if (is_ai_built_in(name)) return set_built_in_enabled(s, id, on);
  // An unknown built-in name is accepted without effect, whereas is_extension_enabled answers the
  // same name with an error.
  return {};
}

// Checks the state twice, in memory and again in the file, because the two can differ if the file
// was edited while the program ran. Either one already being in the wanted state ends the command
// before anything is changed.
Result switch_installed(const ExtensionServices& s, const ExtensionBundleId& id, bool on) {
  const std::string command = on ? "enable_extension" : "disable_extension";
  const std::string bundle = bundle_text(id);
  const std::string already = command + " invoked with an extension that is already " +
                              (on ? "enabled" : "disabled") + " [" + bundle + "]";
  return with_installed(s, [&](std::vector<Extension>& list) -> Result {
    Extension* found = find_extension(list, id);
    if (found == nullptr) {
      return std::unexpected(command + " invoked with an extension that does not exist [" +
                             bundle + "]");
    }
    if (found->enabled == on) return std::unexpected(already);
    // The file first: when it cannot be written, memory still agrees with it and the
    // command can be retried.
    auto written = modify_extension_json(s.third_party_folder, id, [&](Extension& e) -> Result {
      if (e.enabled == on) return std::unexpected(already);
      e.enabled = on;
      return {};
    });
    if (!written) return written;
    found->enabled = on;
    if (!s.hotkeys) return {};
    // The hotkey service gets both the main extension and the one switched. For a main id they are
    // the same object; for "dev/tools/list" they are the group and its command.
    const Extension& main = main_of(list, id);
    return on ? s.hotkeys->register_all(main, *found) : s.hotkeys->unregister_all(main, *found);
  });
}

// --- Aliases and hotkeys -----------------------------------------------------------------

Result unregister_third_party_hotkey(const ExtensionServices& s, const ExtensionBundleId& id) {
  // Releases in three steps: clear the file, clear memory, then tell the shortcut service. Having
  // no hotkey counts as success, which lets register_extension_hotkey call this for an extension
  // that is getting its first one.
  const std::string bundle = bundle_text(id);
  return with_installed(s, [&](std::vector<Extension>& list) -> Result {
    Extension* found = find_extension(list, id);
    if (found == nullptr) {
      return std::unexpected(
          "unregister_extension_hotkey invoked with an extension that does not exist [" +
          bundle + "]");
    }
    if (!found->hotkey) {
      LOG_WARN("extension [{}] has no hotkey set, but we are trying to unregister it", bundle);
      return {};
    }
    auto written = modify_extension_json(s.third_party_folder, id, [](Extension& e) -> Result {
      e.hotkey.reset();
      return {};
    });
    if (!written) return written;
    // The text is moved out before the reset because the shortcut service still needs it to know
    // which binding to release.
    std::string hotkey = std::move(*found->hotkey);
    found->hotkey.reset();
    return s.hotkeys ? s.hotkeys->unregister_one(id, hotkey) : Result{};
  });
}

}  // namespace

Result enable_extension(const ExtensionServices& s, const ExtensionBundleId& id) {
  return id.developer ? switch_installed(s, id, true) : switch_built_in(s, id, true);
}

Result disable_extension(const ExtensionServices& s, const ExtensionBundleId& id) {
  return id.developer ? switch_installed(s, id, false) : switch_built_in(s, id, false);
}

// Among built-ins, only an application addressed by its path takes an alias; for the others the
// call succeeds and stores nothing.
Result set_extension_alias(const ExtensionServices& s, const ExtensionBundleId& id,
                           const std::string& alias) {
  if (!id.developer) {
    if (id.extension_id == kApplications && id.sub_extension_id) {
      return applications::set_app_alias(s.stores, *id.sub_extension_id, alias);
    }
    return {};
  }
  return with_installed(s, [&](std::vector<Extension>& list) -> Result {
    Extension* found = find_extension(list, id);
    if (found == nullptr) {
      return std::unexpected(
          "set_extension_alias invoked with an extension that does not exist [" +
          bundle_text(id) + "]");
    }
    auto written = modify_extension_json(s.third_party_folder, id, [&](Extension& e) -> Result {
      e.alias = alias;
      return {};
    });
    if (!written) return written;
    found->alias = alias;
    return {};
  });
}

Result register_extension_hotkey(const ExtensionServices& s, const ExtensionBundleId& id,
                                 const std::string& hotkey) {
  if (!id.developer) {
    if (id.extension_id != kApplications || !id.sub_extension_id) return {};
    const std::string& path = *id.sub_extension_id;
    // The old binding goes first. If it cannot be released, the new text is not stored, so the
    // store goes on naming the shortcut that is really held.
    auto released = applications::unregister_app_hotkey(s.stores, s.app_hotkeys, path);
    if (!released) return released;
    if (auto stored = applications::store_app_hotkey(s.stores, path, hotkey); !stored) {
      return stored;
    }
    return applications::register_app_hotkey(s.app_hotkeys, path, hotkey, s.open_app);
  }
  // This takes and releases the write lock by itself, and the second step takes it anew. The
  // extension may disappear in between, which is why it is looked up again. An unknown id is
  // normally reported here, so the error text names unregister_extension_hotkey.
  if (auto released = unregister_third_party_hotkey(s, id); !released) return released;
  return with_installed(s, [&](std::vector<Extension>& list) -> Result {
    Extension* found = find_extension(list, id);
    if (found == nullptr) {
      return std::unexpected(
          "register_extension_hotkey invoked with an extension that does not exist [" +
          bundle_text(id) + "]");
    }
    auto written = modify_extension_json(s.third_party_folder, id, [&](Extension& e) -> Result {
      e.hotkey = hotkey;
      return {};
    });
    if (!written) return written;
    found->hotkey = hotkey;
    if (!s.hotkeys) return {};
    return s.hotkeys->register_one(id, *found, hotkey, bundle_text(id, "ExtensionBundleId"));
  });
}

Result unregister_extension_hotkey(const ExtensionServices& s, const ExtensionBundleId& id) {
  if (!id.developer) {
    if (id.extension_id != kApplications || !id.sub_extension_id) return {};
    return applications::unregister_app_hotkey(s.stores, s.app_hotkeys, *id.sub_extension_id);
  }
  return unregister_third_party_hotkey(s, id);
}

// --- Listing and state -------------------------------------------------------------------

namespace {

using SubList = std::optional<std::vector<Extension>> Extension::*;
// Pointers to members let one loop treat the four lists alike. A list left out here would escape
// the filters and would not count in has_subs.
constexpr SubList kSubLists[] = {&Extension::commands, &Extension::scripts, &Extension::quicklinks,
                                 &Extension::views};

// Filters the lists in place; a list that was absent stays absent, and one that loses its last
// entry stays present but empty. has_subs treats both as nothing.
template <class Keep>
void retain_subs(Extension& main, Keep keep) {
  for (SubList member : kSubLists) {
    auto& list = main.*member;
    if (list) std::erase_if(*list, [&](const Extension& e) { return !keep(e); });
  }
}

bool has_subs(const Extension& main) {
  return std::ranges::any_of(kSubLists, [&](SubList member) {
    const auto& list = main.*member;
    return list && !list->empty();
  });
}

}  // namespace

bool extension_matches_query(std::string_view query, const Extension& extension) {
  const std::string q = to_lower(query);
  if (to_lower(extension.name).find(q) != std::string::npos) return true;
  return extension.alias && to_lower(*extension.alias).find(q) != std::string::npos;
}

std::expected<std::vector<Extension>, std::string> list_extensions(
    const ExtensionServices& s, const std::optional<std::string>& query,
    std::optional<ExtensionType> type, bool list_enabled) {
  // Refused before anything is read: folders are kept for their contents, so their own type says
  // nothing about what to list.
  if (type && (*type == ExtensionType::kGroup || *type == ExtensionType::kExtension)) {
    return std::unexpected(std::string("filtering in folder extensions is pointless"));
  }
  auto installed = installed_extensions(s);
  if (!installed) return std::unexpected(installed.error());
  std::vector<Extension> list = (*installed)->snapshot();
  // Only read: the files were brought up to date at start-up, and a listing that wrote
  // them back could undo a switch made meanwhile.
  std::vector<Extension> built_ins = read_built_in_extensions(s.built_in_folder);
  list.insert(list.end(), std::make_move_iterator(built_ins.begin()),
              std::make_move_iterator(built_ins.end()));
  auto is_built_in = [](const Extension& e, std::string_view id) {
    return !e.developer && e.id == id;
  };

  if (list_enabled) {
    // Main extensions go first, taking their sub-extensions along; the loop then removes disabled
    // ones from the folders that remain. With the group "tools" on and its "sleepy" off, "tools"
    // stays without "sleepy".
    std::erase_if(list, [](const Extension& e) { return !e.enabled; });
    for (Extension& e : list) {
      if (is_folder(e)) retain_subs(e, [](const Extension& sub) { return sub.enabled; });
    }
  }
  if (type) {
    // Plain extensions are compared by their own type. Installed folders pass for now and are
    // judged by their sub-extensions below. For type kApplication the Applications folder stays,
    // while a File Search folder is dropped for whatever type is asked.
    std::erase_if(list, [&](const Extension& e) {
      if (!is_folder(e)) return e.type != *type;
      if (e.developer) return false;
      if (e.id == kFileSearch) return true;
      if (e.id == kApplications) return *type != ExtensionType::kApplication;
      return false;
    });
    for (Extension& e : list) {
      if (is_folder(e)) retain_subs(e, [&](const Extension& sub) { return sub.type == *type; });
    }
  }
  if (query) {
    // A folder's own name is matched only for Applications and File Search, which have no listed
    // contents to match instead. Other folders pass and depend on their sub-extensions: a folder
    // "Kit" holding "Script" and "Panel" is not found by "kit", but is by "pan".
    std::erase_if(list, [&](const Extension& e) {
      if (is_folder(e) && (e.developer || (e.id != kFileSearch && e.id != kApplications))) {
        return false;
      }
      return !extension_matches_query(*query, e);
    });
    for (Extension& e : list) {
      if (is_folder(e)) {
        retain_subs(e, [&](const Extension& sub) { return extension_matches_query(*query, sub); });
      }
    }
  }
  // Runs after the other filters because each of them can empty a folder. The two exempted
  // built-ins were already judged by the filters above. Without a filter, folders with no contents
  // are listed as they are.
  if (query || type || list_enabled) {
    std::erase_if(list, [&](const Extension& e) {
      return is_folder(e) && !is_built_in(e, kApplications) && !is_built_in(e, kFileSearch) &&
             !has_subs(e);
    });
  }
  // Granting comes last, so only icons of entries that are really handed out become readable.
  for (const Extension& e : list) grant_icon_files(s.file_grants, e);
  return list;
}

void grant_icon_files(FileGrants* grants, const Extension& extension) {
  if (grants == nullptr) return;
  auto grant = [grants](const std::string& icon) {
    // Only absolute paths name a file to grant; a bare icon name such as "i" is passed over.
    if (icon.starts_with('/')) grants->grant(icon);
  };
  grant(extension.icon);
  for (const auto* subs : {&extension.commands, &extension.scripts, &extension.quicklinks,
                           &extension.views}) {
    if (!*subs) continue;
    for (const Extension& sub : **subs) grant(sub.icon);
  }
}

std::expected<bool, std::string> is_extension_enabled(const ExtensionServices& s,
                                                      const ExtensionBundleId& id) {
  if (!id.developer) {
    const std::string& name = id.extension_id;
    if (name == kApplications && id.sub_extension_id) {
      // The list names what is off, so a path nobody has heard of counts as enabled.
      auto disabled = applications::get_disabled_app_list(s.stores);
      if (!disabled) return std::unexpected(disabled.error());
      return std::ranges::find(*disabled, *id.sub_extension_id) == disabled->end();
    }
    if (name == kApplications || name == kCalculator ||
        (name == kFileSearch && !id.sub_extension_id)) {
      // The running registry answers here rather than the manifest, so the result reflects whether
      // the source can answer queries at this moment.
      return s.registry.get_source(name) != nullptr;
    }
    if (is_ai_built_in(name)) {
      auto manifest = load_built_in_extension(s.built_in_folder, name);
      if (!manifest) return std::unexpected(manifest.error());
      return manifest->enabled;
    }
    return std::unexpected("extension [" + bundle_text(id) + "] is not a built-in extension");
  }
  auto installed = installed_extensions(s);
  if (!installed) return std::unexpected(installed.error());
  return (*installed)->read([&](const std::vector<Extension>& list) -> std::expected<bool, std::string> {
    const Extension* main =
        find_extension(list, ExtensionBundleId{id.developer, id.extension_id, std::nullopt});
    // A missing main extension makes `sub` null as well, so the single check below covers both
    // cases and guarantees that `main` can be dereferenced after it.
    const Extension* sub = main != nullptr && id.sub_extension_id
                               ? find_sub_extension(*main, *id.sub_extension_id)
                               : main;
    if (sub == nullptr) {
      return std::unexpected("is_extension_enabled invoked with an extension that does not exist [" +
                             bundle_text(id) + "]");
    }
    return main->enabled && sub->enabled;
  });
}

// --- Opening -----------------------------------------------------------------------------

json::Value OpenThirdPartyExtensionError::to_json() const {
  // An absent id part is written as an explicit null, so the bundle's JSON has the same three keys
  // whatever the id holds.
  auto optional_value = [](const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
  };
  json::Object inner;
  std::string name;
  switch (kind) {
    case Kind::kExtensionNotFound:
    case Kind::kExtensionCannotBeOpened:
      name = kind == Kind::kExtensionNotFound ? "ExtensionNotFound" : "ExtensionCannotBeOpened";
      inner.insert_or_assign(
          "bundle_id", json::Object{{"developer", optional_value(bundle_id.developer)},
                                    {"extension_id", json::Value(bundle_id.extension_id)},
                                    {"sub_extension_id", optional_value(bundle_id.sub_extension_id)}});
      break;
    case Kind::kOnOpenedOpenError:
      name = "OnOpenedOpenError";
      inner.insert_or_assign("msg", json::Value(msg));
      break;
  }
  json::Object outer;
  outer.insert_or_assign(name, json::Value(std::move(inner)));
  return json::Value(std::move(outer));
}

// Services and id are taken by value so that they live in the coroutine frame; references could
// dangle while the open is awaited.
runtime::Task<std::expected<void, OpenThirdPartyExtensionError>> open_third_party_extension(
    ExtensionServices s, ExtensionBundleId id) {
  using Error = OpenThirdPartyExtensionError;
  auto installed = installed_extensions(s);
  if (!installed) co_return std::unexpected(Error{Error::Kind::kOnOpenedOpenError, id, installed.error()});
  // A short read: the list is only looked at, never waited on for long.
  std::optional<std::optional<common::OnOpened>> action =
      (*installed)->read([&](const std::vector<Extension>& list) {
        std::optional<std::optional<common::OnOpened>> action;
        if (const Extension* found = find_extension(list, id)) action.emplace(on_open(*found));
        return action;
      });
  if (!action) {
    LOG_WARN("trying to open() a third-party extension [{}] that does not exist", bundle_text(id));
    co_return std::unexpected(Error{Error::Kind::kExtensionNotFound, id, {}});
  }
  if (!*action) {
    LOG_WARN("third-party extension [{}] cannot be opened", bundle_text(id));
    co_return std::unexpected(Error{Error::Kind::kExtensionCannotBeOpened, id, {}});
  }
  if (!s.open) co_return std::unexpected(Error{Error::Kind::kOnOpenedOpenError, id, "nothing can be opened here"});
  std::expected<void, std::string> opened = co_await s.open(std::move(**action));
  if (!opened) co_return std::unexpected(Error{Error::Kind::kOnOpenedOpenError, id, opened.error()});
  co_return std::expected<void, Error>{};
}

}  // namespace vimo::extension::management
