/*
 * Answers an application search with a job on the engine thread. The coroutine lower-cases the
 * query, sends the job and suspends on a one-shot channel; the job reads the index from the slot
 * it is given, searches it and replies with hits or an error text. Hits become documents after the
 * reply, so icon and language lookups do not hold up the engine thread.
 */
#include "src/extension/built_in/applications/applications_source.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "src/extension/built_in/applications/app.h"
#include "src/extension/built_in/applications/application_index.h"
#include "src/os/host/host_name.h"
#include "src/runtime/channel.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::application::with_feature");

namespace vimo::extension::applications {
namespace {

using Reply = std::expected<AppSearchResult, std::string>;

constexpr std::string_view kId = "Applications";

// Runs on the engine thread.
void search_applications(std::any& slot, settings::KvStores& stores, const std::string& query,
                         const runtime::OneShot<Reply>::Sender& reply) {
  // The pointer form of any_cast yields null for an empty slot instead of throwing, so a search
  // before the first index replies with no hits, not an error.
  auto* index = std::any_cast<std::shared_ptr<ApplicationIndex>>(&slot);
  Reply answer;
  if (index == nullptr || !*index || !(*index)->engine) {
    answer = AppSearchResult{};
  } else {
    // Read anew for each search that has an index, so a changed list takes effect without
    // re-indexing.
    auto disabled = get_disabled_app_list(stores);
    if (!disabled) {
      answer = std::unexpected(disabled.error());
    } else {
      answer = search_application_index(*(*index)->engine, query, *disabled);
    }
  }
  if (!reply.send(std::move(answer))) {
    LOG_WARN(
        "failed to send local app search result back because the corresponding channel "
        "receiver end has been unexpected dropped, which could happen due to a low query "
        "timeout");
  }
}

common::Document app_document(const AppSearchHit& hit, bool chinese, FileGrants* grants) {
  common::Document doc;
  doc.id = hit.key;
  doc.source = common::DataSourceReference{"local", std::string(kId), std::string(kId),
                                           "font_Application"};
  doc.category = "Application";
  doc.title = hit.app_name ? *hit.app_name : (chinese ? hit.name_zh : hit.name_en);
  doc.icon = hand_out_icon(hit.icon_path, grants);
  doc.url = hit.key;
  doc.on_opened = common::OnOpened(common::OnOpenedApplication{hit.key});
  return doc;
}

}  // namespace

std::string lower_case_query(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system's language; Turkish rules, for one,
  // would turn "FIRE" into "fıre".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

search::QuerySource ApplicationsSource::get_type() const {
  return search::QuerySource{std::string(search::kLocalSourceType), std::string(kId),
                             os::host_name_or("My Computer")};
}

runtime::Task<search::SourceResult<search::QueryResponse>> ApplicationsSource::search(
    search::SearchQuery query) const {
  search::QueryResponse response{get_type(), {}, 0};
  auto text = query.query_strings.find("query");
  std::string lowered = text == query.query_strings.end() ? "" : lower_case_query(text->second);
  if (lowered.empty()) co_return response;

  runtime::OneShot<Reply> reply(co_await runtime::asio::this_coro::executor);
  auto sender = reply.sender();
  // The job may run after a cancelled search is gone, so it captures the stores by reference and
  // its own copies of text and sender, but not `this`. The stores must outlive the queued jobs.
  settings::KvStores& stores = services_.stores;
  bool sent = services_.engine.send(make_engine_job(
      std::string(kApplicationJob), [&stores, lowered, sender](std::any& slot) {
        search_applications(slot, stores, lowered, sender);
      }));
  if (!sent) {
    co_return std::unexpected(
        search::QuerySourceError::internal("rx dropped, the runtime thread is possibly dead"));
  }
  std::optional<Reply> answer = co_await reply.receive();
  if (!answer) {
    co_return std::unexpected(
        search::QuerySourceError::internal("tx dropped, the runtime thread is possibly dead"));
  }
  // The optional tells whether a reply came, the expected inside it whether the search worked; a
  // disabled list of the wrong shape ends here.
  if (!*answer) co_return std::unexpected(search::QuerySourceError::internal(answer->error()));

  bool chinese = services_.app_lang.get_app_lang() == setup::Lang::zh;
  for (const AppSearchHit& hit : (*answer)->hits) {
    response.hits.emplace_back(app_document(hit, chinese, services_.file_grants), hit.score);
  }
  // Can exceed the hits listed: twelve matches give ten hits and a total of 12.
  response.total_hits = (*answer)->total_hits;
  co_return response;
}

}  // namespace vimo::extension::applications
