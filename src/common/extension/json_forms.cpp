// The JSON writers of the extension records that the binding does not derive: access sets,
// the manifest record with its unknown members, the minimum version.
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/common/error_chain.h"
#include "src/common/extension/json_forms.h"
#include "src/util/version/version.h"

namespace vimo::json {

// The order is fixed whatever was read: an input of "write", "read" is written back as "read",
// "write". No access gives an empty array.
void Codec<extension::FileSystemAccess>::write(Writer& w, const extension::FileSystemAccess& v) {
  w.begin_array();
  if (v.can_read()) w.string("read");
  if (v.can_write()) w.string("write");
  w.end_array();
}

void Codec<extension::Extension>::write(Writer& w, const extension::Extension& v) {
  static constexpr auto kDecl = json_record(std::type_identity<extension::Extension>{});
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& fd) {
              using F = std::decay_t<decltype(fd)>;
              // Only optional members have has_value, so the test must be compiled out for the
              // others.
              if constexpr (detail::IsOptional<typename F::Member>::value) {
                // Returns from the lambda for this one field; the fold goes on with the next.
                if ((fd.flags & kFieldSkipIfAbsent) && !(v.*fd.member).has_value()) return;
              }
              w.key(fd.name);
              // Going through the field's own codec lets minimum_vimo_version use
              // MinimumVersionCodec.
              F::FieldCodec::write(w, v.*fd.member);
            }(f),
            ...);
      },
      kDecl.fields);
  // Nothing checks for duplicates here: a known key among these members would be written twice, so
  // the invariant on unknown_members must hold.
  for (const Member& m : v.unknown_members) {
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
}

}  // namespace vimo::json

namespace vimo::extension {

void MinimumVersionCodec::write(json::Writer& w, const std::optional<util::SemVersion>& v) {
  if (v) {
    w.string(minimum_version_text(*v));
  } else {
    // The field is not skipped when absent, so its key is already written and needs a value.
    w.null();
  }
}

json::Result<util::SemVersion> MinimumVersionCodec::parse_minimum_version(std::string_view text) {
  auto version = util::parse_vimo_semver(text);
  if (!version) {
    // Flattens the version error and its causes into one message, since the JSON error carries
    // text.
    return std::unexpected(json::Error::custom(error_chain_to_string(version.error()),
                                               json::ErrorKind::kInvalidValue));
  }
  return std::move(*version);
}

}  // namespace vimo::extension
