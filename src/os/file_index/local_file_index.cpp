/*
 * Keeps file records in a private in-process SPARQL store and answers searches with the query code
 * the desktop index uses. create() opens the empty store, add() writes two linked resources per
 * file in one batch, and find() passes the store's connection to find_files. The resources must
 * keep the properties and graphs those queries name, or files silently stop matching.
 */
#include "src/os/file_index/local_file_index.h"

#include <libtracker-sparql/tracker-sparql.h>

#include "src/os/file_index/internal/glib_handles.h"
#include "src/os/file_index/internal/tracker_query.h"

namespace vimo::os {

using detail::GErrorPtr;
using detail::GMallocPtr;
using detail::GObjectPtr;

FileIndexResult<std::unique_ptr<LocalFileIndex>> LocalFileIndex::create() {
  GErrorPtr error;
  GObjectPtr<GFile> ontology(tracker_sparql_get_ontology_nepomuk());
  // With no store location given, the database lives in memory and goes with the connection.
  TrackerSparqlConnection* connection = tracker_sparql_connection_new(
      TRACKER_SPARQL_CONNECTION_FLAGS_NONE, nullptr, ontology.get(), nullptr, error.out());
  if (connection == nullptr) {
    return std::unexpected(std::string("cannot create a local file index: ") +
                           error.get()->message);
  }
  // The constructor is private, so make_unique cannot reach it; the new index takes over the
  // connection's only reference.
  return std::unique_ptr<LocalFileIndex>(new LocalFileIndex(connection));
}

LocalFileIndex::~LocalFileIndex() {
  tracker_sparql_connection_close(connection_);
  g_object_unref(connection_);
}

FileIndexResult<void> LocalFileIndex::add(const std::vector<LocalFile>& files) {
  GObjectPtr<TrackerBatch> batch(tracker_sparql_connection_create_batch(connection_));
  for (const LocalFile& file : files) {
    GObjectPtr<GFile> location(g_file_new_for_path(file.path.c_str()));
    GMallocPtr<gchar> uri(g_file_get_uri(location.get()));
    GMallocPtr<gchar> name(g_file_get_basename(location.get()));
    std::string content_uri = std::string("urn:content:") + uri.get();

    GObjectPtr<TrackerResource> record(tracker_resource_new(uri.get()));
    tracker_resource_set_uri(record.get(), "rdf:type", "nfo:FileDataObject");
    tracker_resource_set_string(record.get(), "nie:url", uri.get());
    tracker_resource_set_string(record.get(), "nfo:fileName", name.get());
    // The name query follows this link to the media type; the contents query goes the other way,
    // through nie:isStoredAs below.
    tracker_resource_set_uri(record.get(), "nie:interpretedAs", content_uri.c_str());
    tracker_batch_add_resource(batch.get(), detail::kFileSystemGraph, record.get());

    GObjectPtr<TrackerResource> content(tracker_resource_new(content_uri.c_str()));
    tracker_resource_set_uri(content.get(), "rdf:type", "nfo:Document");
    tracker_resource_set_uri(content.get(), "nie:isStoredAs", uri.get());
    if (file.media_type) {
      tracker_resource_set_string(content.get(), "nie:mimeType", file.media_type->c_str());
    }
    // Without text the full-text query cannot match the file, but its name still can.
    if (file.text) {
      tracker_resource_set_string(content.get(), "nie:plainTextContent", file.text->c_str());
    }
    tracker_batch_add_resource(batch.get(), detail::kDocumentsGraph, content.get());
  }
  GErrorPtr error;
  // Nothing is written to the store until this call.
  if (!tracker_batch_execute(batch.get(), nullptr, error.out())) {
    return std::unexpected(std::string("cannot add files to the local file index: ") +
                           error.get()->message);
  }
  return {};
}

FileIndexResult<std::vector<FileIndexHit>> LocalFileIndex::find(const FileIndexQuery& query,
                                                                std::stop_token stop) const {
  return detail::find_files(connection_, query, std::move(stop));
}

}  // namespace vimo::os
