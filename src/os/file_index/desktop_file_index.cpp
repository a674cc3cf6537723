// The desktop indexer's store, reached over a private connection to the session bus: the
// shared one would end the process when the bus goes away, and belongs to the shell.
#include <libtracker-sparql/tracker-sparql.h>

#include <mutex>

#include "src/os/file_index/crawl_scope.h"
#include "src/os/file_index/file_index.h"
#include "src/os/file_index/internal/glib_handles.h"
#include "src/os/file_index/internal/tracker_query.h"

namespace vimo::os {
namespace {

using detail::GErrorPtr;
using detail::GMallocPtr;
using detail::GObjectPtr;

// Three steps build on one another: find the bus address, open a connection to it, then set up the
// SPARQL connection over that. A null result comes with the error set, so its message can be read.
FileIndexResult<GObjectPtr<TrackerSparqlConnection>> connect_to_indexer() {
  GErrorPtr error;
  GMallocPtr<gchar> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) {
    return std::unexpected(std::string("the file index is not available: no session bus (") +
                           error.get()->message + ")");
  }
  // The address leads to a message bus rather than a single peer, so the second flag is needed:
  // with it GDBus registers on the bus before any other call.
  GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) {
    return std::unexpected(
        std::string("the file index is not available: cannot connect to the session bus (") +
        error.get()->message + ")");
  }
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  GObjectPtr<TrackerSparqlConnection> connection(
      tracker_sparql_connection_bus_new(kDesktopFileIndexService, nullptr, bus.get(), error.out()));
  if (!connection) {
    return std::unexpected(std::string("the file index is not available: the desktop file "
                                       "indexer [") +
                           kDesktopFileIndexService + "] does not answer (" + error.get()->message +
                           ")");
  }
  return connection;
}

}  // namespace

bool desktop_file_indexer_installed() {
  static const bool kInstalled = [] {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent sources. The lookup hands back a reference, dropped below
    // since only its existence counts.
    GSettingsSchema* schema =
        source == nullptr ? nullptr
                          : g_settings_schema_source_lookup(source, kIndexerSettingsSchema, TRUE);
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
  }();
  return kInstalled;
}

namespace {

class DesktopFileIndex : public FileIndex {
 public:
  bool installed() const override { return desktop_file_indexer_installed(); }

  FileIndexResult<std::vector<FileIndexHit>> find(const FileIndexQuery& query,
                                                  std::stop_token stop) const override {
    // The query runs outside the mutex on its own reference, so searches can overlap and another
    // thread's forget() cannot free the connection under this one.
    FileIndexResult<GObjectPtr<TrackerSparqlConnection>> connection = connection_in_use();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto found = detail::find_files(connection->get(), query, stop);
    // The indexer may have gone away: connect afresh next time.
    if (!found && !stop.stop_requested()) forget(connection->get());
    return found;
  }

 private:
  // A new reference to the shared connection, made first when there is none.
  FileIndexResult<GObjectPtr<TrackerSparqlConnection>> connection_in_use() const {
    // Held while connecting, so simultaneous first callers share one connection. A failed attempt
    // stores nothing, and the next query tries again.
    std::lock_guard lock(mutex_);
    if (!connection_) {
      auto made = connect_to_indexer();
      if (!made) return made;
      connection_ = std::move(*made);
    }
    return GObjectPtr<TrackerSparqlConnection>(
        static_cast<TrackerSparqlConnection*>(g_object_ref(connection_.get())));
  }

  void forget(TrackerSparqlConnection* failed) const {
    std::lock_guard lock(mutex_);
    // Two queries may fail on connection A; after the first drops it, a third may already have
    // stored B. The comparison keeps the second from dropping B. A's address cannot be reused
    // meanwhile, as the caller still holds a reference.
    if (connection_.get() == failed) connection_.reset();
  }

  mutable std::mutex mutex_;
  // Null until the first query and again after forget(); guarded by mutex_ and mutable because
  // find() is const.
  mutable GObjectPtr<TrackerSparqlConnection> connection_;
};

}  // namespace

std::shared_ptr<FileIndex> open_desktop_file_index() {
  return std::make_shared<DesktopFileIndex>();
}

}  // namespace vimo::os
