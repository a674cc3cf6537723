// ApplicationsSource: the query source "Applications": installed applications whose
// names (Chinese, English, the system's language) match or start with the query. Each
// search is a job on the engine thread, which owns the applications index; the source
// itself holds no state. Hits carry the desktop file's path as their id and as the path
// the `Application` open action launches.
//
// Any thread, any number of searches at once; a cancelled search stops waiting at once
// and the job's late answer is dropped.
#pragma once

#include "src/extension/built_in/applications/applications.h"
#include "src/search/query_source.h"

namespace vimo::extension::applications {

class ApplicationsSource : public search::SearchSource {
 public:
  explicit ApplicationsSource(ApplicationServices services) : services_(std::move(services)) {}

  // type "local", id "Applications", named after the computer ("My Computer" when its
  // name cannot be read).
  search::QuerySource get_type() const override;

  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery query) const override;

 private:
  ApplicationServices services_;
};

// Full Unicode lower-casing, as the query is searched.
std::string lower_case_query(std::string_view text);

}  // namespace vimo::extension::applications
