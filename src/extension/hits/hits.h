// Extensions as search hits: the OnOpened of an extension, the score of a title against a
// query, and the conversion of an installed extension (or one of its sub-extensions) into a
// hit of the installed-extensions query source.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "src/common/document/document.h"
#include "src/common/extension/extension.h"

namespace vimo::extension {

// The OnOpened (kind "Extension") of `extension`, or nullopt when it has no open action
// (extension_on_opened_of).
std::optional<common::OnOpened> on_open(const Extension& extension);

// How well `title` matches `query`, from 0.15 to 1.0, or nullopt for no match. Compares
// bytes, so it is case-sensitive (callers lower-case what they need); lengths are byte
// lengths. 1.0 for equal texts; a prefix scores 0.5 + 0.4 * r and a substring
// 0.3 + 0.3 * r (r = query length / title length), the better of the two, capped at 0.95;
// a title that merely holds every character of the query scores 0.15. Allocates nothing.
std::optional<double> title_match_score(std::string_view query, std::string_view title);

// A scored hit.
struct ExtensionHit {
  common::Document document;
  double score = 0;
};

// The hit of `extension` for a query, or nullopt.
//  - `query`: already lower-cased; when given, the score is the sum of the scores of the
//    lower-cased name, the lower-cased alias and `parent` against it, and no score means no
//    hit. Without a query every hit scores 0.
//  - `type_filter`: a type's display text; the extension's type must display as it.
//  - `parent`: for an entry inside an extension of type Extension, that extension's name
//    lower-cased; used as passed.
// An extension without an open action (groups, extensions, and the types that are not
// opened this way) gives no hit.
std::optional<ExtensionHit> extension_to_hit(const Extension& extension,
                                             std::optional<std::string_view> query,
                                             std::optional<std::string_view> type_filter,
                                             std::optional<std::string_view> parent);

// Unicode lower case (root locale) of a UTF-8 text; malformed bytes become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace vimo::extension
