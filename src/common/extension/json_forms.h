// The JSON forms of the extension model's records, declared once through the record binding
// of lib/json: every reader (JSON text, parsed value, command argument) and writer derives
// from these declarations. Template-heavy: include only in .cpp files that read or write
// these records with json::from_text / from_value / to_text (the command dispatcher does,
// for its `extension`, `bundleId`, `onOpened` and `quicklinkLink` arguments).
//
// Differences between inputs that the declarations encode:
//  - the fields of an open action's kind and of a DynamicPlaceholder may be given as an array
//    only in JSON text; read from a value (a command argument) they must be objects, and
//    anything else fails with "invalid type: ..., expected struct variant";
//  - a quicklink's link is template text inside manifests (`Quicklink`) and the object form
//    {"components": [...]} everywhere else (`QuicklinkLink`).
#pragma once

#include <type_traits>

#include "lib/json/binding.h"
#include "src/common/extension/extension.h"
#include "src/common/extension/on_opened.h"

namespace vimo::json {
template <>
struct Codec<extension::FileSystemAccess>;
template <>
struct Codec<extension::StaticStr>;
template <>
struct Codec<extension::DynamicPlaceholder>;
template <>
struct Codec<extension::OnOpenedCommand>;
template <>
struct Codec<extension::OnOpenedQuicklink>;
template <>
struct Codec<extension::OnOpenedView>;
template <>
struct Codec<extension::Extension>;
}  // namespace vimo::json

namespace vimo::extension {

// A record that is the content of a struct variant: read by its declaration, but from a
// value only in object form.
template <class T>
struct StructVariantCodec {
  template <class Src>
  static json::Result<void> read(Src& src, T& out) {
    if constexpr (!Src::kIsText) {
      json::Token t = VIMO_TRY(src.peek());
      if (t != json::Token::kObject) return std::unexpected(src.unexpected("struct variant"));
    }
    static constexpr auto kDecl = json_record(std::type_identity<T>{});
    return json::detail::read_record(src, out, kDecl);
  }
  static void write(json::Writer& w, const T& v) {
    static constexpr auto kDecl = json_record(std::type_identity<T>{});
    json::detail::write_record(w, v, kDecl);
  }
};

// A quicklink's link as template text (parse_quicklink_link / format_quicklink_link).
struct QuicklinkTemplateCodec {
  template <class Src>
  static json::Result<void> read(Src& src, QuicklinkLink& out) {
    std::string text = VIMO_TRY(src.read_string("a string"));
    auto link = parse_quicklink_link(text);
    if (!link)
      return std::unexpected(json::Error::custom(link.error(), json::ErrorKind::kInvalidValue));
    out = std::move(*link);
    return {};
  }
  static void write(json::Writer& w, const QuicklinkLink& v) { w.string(format_quicklink_link(v)); }
};

// `minimum_vimo_version`: a text read with parse_vimo_semver; a text it rejects fails with
// the error's chain text ("'failed to parse build number 'beta'', caused by: [...]").
struct MinimumVersionCodec {
  template <class Src>
  static json::Result<void> read(Src& src, std::optional<util::SemVersion>& out) {
    bool is_null = VIMO_TRY(src.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    std::string text = VIMO_TRY(src.read_string("a string"));
    auto version = parse_minimum_version(text);
    if (!version) return std::unexpected(std::move(version).error());
    out = std::move(*version);
    return {};
  }
  static void write(json::Writer& w, const std::optional<util::SemVersion>& v);
  static json::Result<util::SemVersion> parse_minimum_version(std::string_view text);
};

constexpr auto json_enum(std::type_identity<ExtensionType>) {
  using T = ExtensionType;
  return json::enumeration<T>({{T::kGroup, "group"},
                               {T::kExtension, "extension"},
                               {T::kCommand, "command"},
                               {T::kApplication, "application"},
                               {T::kScript, "script"},
                               {T::kQuicklink, "quicklink"},
                               {T::kSetting, "setting"},
                               {T::kCalculator, "calculator"},
                               {T::kAiExtension, "ai_extension"},
                               {T::kView, "view"},
                               {T::kUnknown, "unknown"}});
}

constexpr auto json_enum(std::type_identity<Platform>) {
  return json::enumeration<Platform>(
      {{Platform::kMacos, "macos"}, {Platform::kLinux, "linux"}, {Platform::kWindows, "windows"}});
}

constexpr auto json_record(std::type_identity<ExtensionFileSystemPermission>) {
  using T = ExtensionFileSystemPermission;
  return json::record<T>("struct ExtensionFileSystemPermission", json::field("path", &T::path),
                         json::field("access", &T::access));
}

constexpr auto json_record(std::type_identity<ExtensionHttpPermission>) {
  using T = ExtensionHttpPermission;
  return json::record<T>("struct ExtensionHttpPermission", json::field("host", &T::host));
}

constexpr auto json_record(std::type_identity<ExtensionPermission>) {
  using T = ExtensionPermission;
  return json::record<T>("struct ExtensionPermission", json::field("fs", &T::fs),
                         json::field("http", &T::http), json::field("api", &T::api));
}

constexpr auto json_record(std::type_identity<ExtensionSettings>) {
  using T = ExtensionSettings;
  return json::record<T>("struct ExtensionSettings",
                         json::field("hide_before_open", &T::hide_before_open));
}

// The booleans are .defaulted(): missing keys, and missing trailing array elements, keep the
// defaults; width and height must have their array positions.
constexpr auto json_record(std::type_identity<ViewExtensionUISettings>) {
  using T = ViewExtensionUISettings;
  return json::record<T>(
      "struct ViewExtensionUISettings", json::field("search_bar", &T::search_bar).defaulted(),
      json::field("filter_bar", &T::filter_bar).defaulted(),
      json::field("footer", &T::footer).defaulted(), json::field("width", &T::width),
      json::field("height", &T::height), json::field("resizable", &T::resizable).defaulted(),
      json::field("detachable", &T::detachable).defaulted());
}

constexpr auto json_record(std::type_identity<DynamicPlaceholder>) {
  using T = DynamicPlaceholder;
  return json::record<T>("struct variant QuicklinkLinkComponent::DynamicPlaceholder",
                         json::field("argument_name", &T::argument_name),
                         json::field("default", &T::default_value));
}

constexpr auto json_tagged(std::type_identity<QuicklinkLinkComponent>) {
  return json::tagged<QuicklinkLinkComponent>("QuicklinkLinkComponent",
                                              {{"StaticStr", json::VariantKind::kNewtype},
                                               {"DynamicPlaceholder", json::VariantKind::kStruct}});
}

constexpr auto json_record(std::type_identity<QuicklinkLink>) {
  return json::record<QuicklinkLink>("struct QuicklinkLink",
                                     json::field("components", &QuicklinkLink::components));
}

constexpr auto json_record(std::type_identity<Quicklink>) {
  using T = Quicklink;
  return json::record<T>("struct Quicklink",
                         json::field("link", &T::link).with_codec<QuicklinkTemplateCodec>(),
                         json::field("open_with", &T::open_with));
}

constexpr auto json_record(std::type_identity<CommandAction>) {
  using T = CommandAction;
  return json::record<T>("struct CommandAction", json::field("exec", &T::exec),
                         json::field("args", &T::args));
}

// The written form leaves six keys out when unset (platforms, action, quicklink, alias,
// hotkey, settings); every other optional key is written as null.
constexpr auto json_record(std::type_identity<Extension>) {
  using T = Extension;
  using json::field;
  return json::record<T>(
      "struct Extension", field("id", &T::id), field("name", &T::name),
      field("developer", &T::developer), field("platforms", &T::platforms).skip_if_absent(),
      field("description", &T::description), field("icon", &T::icon), field("type", &T::type),
      field("action", &T::action).skip_if_absent(),
      field("quicklink", &T::quicklink).skip_if_absent(), field("commands", &T::commands),
      field("scripts", &T::scripts), field("quicklinks", &T::quicklinks), field("views", &T::views),
      field("alias", &T::alias).skip_if_absent(), field("hotkey", &T::hotkey).skip_if_absent(),
      field("enabled", &T::enabled).defaulted(), field("settings", &T::settings).skip_if_absent(),
      field("page", &T::page), field("ui", &T::ui), field("permission", &T::permission),
      field("minimum_vimo_version", &T::minimum_vimo_version).with_codec<MinimumVersionCodec>(),
      field("screenshots", &T::screenshots), field("url", &T::url), field("version", &T::version));
}

constexpr auto json_record(std::type_identity<ExtensionBundleId>) {
  using T = ExtensionBundleId;
  return json::record<T>("struct ExtensionBundleId", json::field("developer", &T::developer),
                         json::field("extension_id", &T::extension_id),
                         json::field("sub_extension_id", &T::sub_extension_id));
}

constexpr auto json_record(std::type_identity<OnOpenedCommand>) {
  return json::record<OnOpenedCommand>("struct variant ExtensionOnOpenedType::Command",
                                       json::field("action", &OnOpenedCommand::action));
}

constexpr auto json_record(std::type_identity<OnOpenedQuicklink>) {
  using T = OnOpenedQuicklink;
  return json::record<T>("struct variant ExtensionOnOpenedType::Quicklink",
                         json::field("link", &T::link), json::field("open_with", &T::open_with));
}

constexpr auto json_record(std::type_identity<OnOpenedView>) {
  using T = OnOpenedView;
  return json::record<T>("struct variant ExtensionOnOpenedType::View",
                         json::field("name", &T::name), json::field("icon", &T::icon),
                         json::field("page", &T::page), json::field("ui", &T::ui));
}

constexpr auto json_tagged(std::type_identity<ExtensionOnOpenedType>) {
  return json::tagged<ExtensionOnOpenedType>("ExtensionOnOpenedType",
                                             {{"Command", json::VariantKind::kStruct},
                                              {"Quicklink", json::VariantKind::kStruct},
                                              {"View", json::VariantKind::kStruct}});
}

constexpr auto json_record(std::type_identity<ExtensionOnOpened>) {
  using T = ExtensionOnOpened;
  return json::record<T>("struct ExtensionOnOpened", json::field("ty", &T::ty),
                         json::field("settings", &T::settings),
                         json::field("permission", &T::permission));
}

}  // namespace vimo::extension

namespace vimo::json {

// An array of "read" and "write"; written as "read" then "write" for the flags set.
template <>
struct Codec<extension::FileSystemAccess> {
  template <class Src>
  static Result<void> read(Src& src, extension::FileSystemAccess& out) {
    static constexpr std::string_view kNames[] = {"read", "write"};
    Token t = VIMO_TRY(src.peek());
    if (t != Token::kArray) return std::unexpected(src.unexpected("a sequence"));
    out.bits = 0;
    VIMO_TRY(src.enter_array());
    while (true) {
      bool more = VIMO_TRY(src.next_element());
      if (!more) break;
      std::string entry = VIMO_TRY(src.read_string("a string"));
      if (entry == kNames[0]) {
        out.bits |= extension::FileSystemAccess::kRead;
      } else if (entry == kNames[1]) {
        out.bits |= extension::FileSystemAccess::kWrite;
      } else {
        return std::unexpected(src.located(Error::unknown_variant(entry, kNames)));
      }
    }
    return src.leave_array();
  }
  static void write(Writer& w, const extension::FileSystemAccess& v);
};

template <>
struct Codec<extension::StaticStr> {
  template <class Src>
  static Result<void> read(Src& src, extension::StaticStr& out) {
    out.text = VIMO_TRY(src.read_string("a string"));
    return {};
  }
  static void write(Writer& w, const extension::StaticStr& v) { w.string(v.text); }
};

template <>
struct Codec<extension::DynamicPlaceholder>
    : extension::StructVariantCodec<extension::DynamicPlaceholder> {};
template <>
struct Codec<extension::OnOpenedCommand>
    : extension::StructVariantCodec<extension::OnOpenedCommand> {};
template <>
struct Codec<extension::OnOpenedQuicklink>
    : extension::StructVariantCodec<extension::OnOpenedQuicklink> {};
template <>
struct Codec<extension::OnOpenedView> : extension::StructVariantCodec<extension::OnOpenedView> {};

// Read by the declaration; written with the declared members followed by the members the
// reader did not know (Extension::unknown_members).
template <>
struct Codec<extension::Extension> {
  template <class Src>
  static Result<void> read(Src& src, extension::Extension& out) {
    static constexpr auto kDecl = json_record(std::type_identity<extension::Extension>{});
    return detail::read_record(src, out, kDecl);
  }
  static void write(Writer& w, const extension::Extension& v);
};

}  // namespace vimo::json
