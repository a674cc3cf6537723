// The search engine: one include for its public parts.
//
// - Schema and documents: `Schema` and `PropertyBuilder` (src/document/schema.h,
//   property.h) describe the fields; `IndexDocument` holds `FieldValue`s
//   (src/document/index_document.h, field_value.h).
// - Analysis: `AnalyzerRegistry` with the built-in analyzers (src/analysis/analyzer.h).
// - Storage: `FileSystem` (src/kvstore/file_system.h) is how the engine reaches the disk;
//   `KVStore` (src/kvstore/kv_store.h) is its append-only key-value store; `DiskStore`
//   (src/store/disk/disk_store.h) is one index directory with its field indexes.
// - Writing: `DocumentWriter` (src/writer/document_writer.h).
// - Queries: `Query` and `ParsedQuery` with their JSON reader (src/search/query/query.h);
//   the query-string syntax (src/search/parser/query_string_parser.h) and its conversion
//   into a `Query` (src/search/parser/query_string_convert.h).
// - Searching: `EngineBuilder`, `Engine` and `engine_search`
//   (src/search/engine_search/engine.h), the entry an application calls.
// - Errors: `Error` and `Result<T>` (src/error/error.h).
// Thread rules are stated in each header. docs/engine.md describes the layers and the
// flow of a request. The in-memory file system and the fault-injecting one are test
// doubles: tests and benchmarks include lib/engine/test_doubles.h.
#pragma once

#include "lib/engine/src/analysis/analyzer.h"
#include "lib/engine/src/document/field_type.h"
#include "lib/engine/src/document/field_value.h"
#include "lib/engine/src/document/index_document.h"
#include "lib/engine/src/document/property.h"
#include "lib/engine/src/document/schema.h"
#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"
#include "lib/engine/src/kvstore/kv_store.h"
#include "lib/engine/src/search/engine_search/engine.h"
#include "lib/engine/src/search/parser/query_string_convert.h"
#include "lib/engine/src/search/parser/query_string_parser.h"
#include "lib/engine/src/search/query/query.h"
#include "lib/engine/src/store/disk/disk_store.h"
#include "lib/engine/src/writer/document_writer.h"
