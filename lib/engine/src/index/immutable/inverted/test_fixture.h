// Shared by the inverted index tests: an in-memory field with a frozen schema.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/engine/src/document/schema.h"
#include "lib/engine/src/index/immutable/inverted/inverted_index.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "lib/engine/src/search/iterator/doc_id_iterator.h"

namespace vimo::engine::testing {

// Passing `std::nullopt` leaves the builder's analyzer unset, so a test can also build a text
// property that names none.
inline Property text_property(std::optional<std::string> analyzer = "whitespace") {
  PropertyBuilder builder(FieldType::Text, true, true);
  if (analyzer) (void)builder.set_analyzer(*analyzer);
  return builder.build();
}

// Holds `fs` by reference, so the file system has to outlive the fixture. One property, "title",
// is registered, and the write and query helpers use that same name.
struct TextField {
  explicit TextField(FileSystem& file_system, std::optional<std::string> analyzer = "whitespace")
      : fs(file_system), property(text_property(analyzer)) {
    (void)schema.add_property("title", property);
    schema.freeze();
    // Takes the property back from the frozen schema, so `write` passes the entry that searches
    // reach through `schema`, not the one built before registration.
    property = schema.flat_fields()->at("title");
  }

  // The path is fixed, so a second call on the same file system opens the same index location
  // again.
  Result<std::unique_ptr<InvertedIndex>> open() { return InvertedIndex::open(fs, "/idx", 0); }

  Result<void> write(InvertedIndex& index, std::uint32_t doc, std::string text) {
    return index.write(analyzers, "title", property, doc, FieldValue::text(std::move(text)));
  }

  // Every hit of `query` over the index's current segments.
  Result<std::vector<ScoredDoc>> search(const InvertedIndex& index, const Query& query) {
    auto it = index.search(TextSearchContext{analyzers, schema}, query, index.snapshot());
    if (!it) return std::unexpected(std::move(it).error());
    return collect_all(**it);
  }

  Result<std::vector<DocId>> search_ids(const InvertedIndex& index, const Query& query) {
    auto hits = search(index, query);
    if (!hits) return std::unexpected(std::move(hits).error());
    std::vector<DocId> ids;
    for (const auto& h : *hits) ids.push_back(h.doc_id);
    return ids;
  }

  FileSystem& fs;
  AnalyzerRegistry analyzers;
  Schema schema;
  Property property;
};

// Keeps the order of the hits and repeats an id that occurs twice; nothing is sorted or merged.
inline std::vector<DocId> doc_ids(const std::vector<ScoredDoc>& hits) {
  std::vector<DocId> ids;
  for (const auto& h : hits) ids.push_back(h.doc_id);
  return ids;
}

// The field is the "title" that `TextField` registers.
inline Query term_query(std::string text) {
  TermQuery q;
  q.field = "title";
  q.value = Term::string(std::move(text));
  return q;
}

}  // namespace vimo::engine::testing
