/*
 * Turns a query into a tree of doc-id iterators by recursion: plan dispatches on the query kind,
 * leaves go to their field's index, and a bool plans its clauses through plan again and combines
 * the results. Every step answers with an error, with none (nothing can match) or with an
 * iterator, and each combining method decides what none means for its own clause list. Batch size,
 * snapshots and the explanation sink are shared by the whole recursion, so explanation lines come
 * out in planning order.
 */
#include "lib/engine/src/search/engine_search/planner.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/common/try.h"
#include "lib/engine/src/search/iterator/except.h"
#include "lib/engine/src/search/iterator/intersection.h"
#include "lib/engine/src/search/iterator/min_match.h"
#include "lib/engine/src/search/iterator/union.h"
#include "lib/engine/src/search/iterator/wrapper.h"
#include "lib/engine/src/search/parser/query_string_convert.h"
#include "lib/engine/src/search/query/query_format.h"

namespace vimo::engine {
namespace {

using Plan = std::optional<DocIdIteratorPtr>;

// For broken invariants between store, schema and snapshots, not for bad queries, which travel
// through Result. The flush comes first because abort need not flush open streams.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The pointer leads into `query` itself, so it is valid only while that query lives. It is null
// for the query types without a `field` member, which the requires-expression detects at compile
// time.
const std::string* leaf_field(const Query& query) {
  return std::visit(
      [](const auto& q) -> const std::string* {
        if constexpr (requires { q.field; }) {
          return &q.field;
        } else {
          return nullptr;
        }
      },
      query.as_variant());
}

// Lives for one plan_query call: apart from the batch size it holds only references, so it must
// not outlive the arguments it was built from.
class Planner {
 public:
  Planner(const DiskStore& store, const EngineContext& context, const QueryContext& query_context,
          ExplainContext& explain, const StoreSnapshot& snapshots)
      : store_(store),
        context_(context),
        batch_(query_context.default_query_iterator_batch_size),
        explain_(explain),
        snapshots_(snapshots) {}

  Result<Plan> plan(const Query& query) {
    switch (query.kind()) {
      case Query::Kind::MatchAll:
        return Plan(VIMO_TRY(live_doc_ids(store_.doc_store(), snapshots_.doc_store)));
      case Query::Kind::MatchNone:
        return Plan();
      case Query::Kind::QueryString: {
        // Only a nested clause gets here (the search converts a top-level one first).
        const Query converted =
            VIMO_TRY(rewrite_query_string(std::get<QueryStringQuery>(query.as_variant())));
        // `converted` dies when this returns, while the iterators live on; this works because
        // iterators own what they read.
        return plan(converted);
      }
      case Query::Kind::Boolean:
        return plan_bool(std::get<BooleanQuery>(query.as_variant()));
      default:
        return plan_leaf(query);
    }
  }

 private:
  // A leaf on "*" (the default field of a query string) asks every indexed text field and
  // unites the answers; none when no field can answer.
  Result<Plan> plan_every_text_field(const Query& query) {
    std::vector<DocIdIteratorPtr> kept;
    // Iterates over the indexes present in the store rather than the schema, then uses the schema
    // to drop non-text fields, so "*" never asks a numeric field, for instance.
    for (const auto& [path, index] : store_.field_indexes()) {
      const Property* property = context_.schema.property_by_path(path);
      if (property == nullptr || property->field_type != FieldType::Text) continue;
      Query copy = query;
      std::visit(
          [&](auto& q) {
            if constexpr (requires { q.field; }) q.field = path;
          },
          copy.as_variant());
      // A field that gives none is left out instead of ending the loop: one answering field is
      // enough for a union.
      Plan part = VIMO_TRY(plan_leaf(copy));
      if (part) kept.push_back(std::move(*part));
    }
    if (kept.empty()) return Plan();
    // The line has to be made before the next statement moves `kept` away, since it reads the
    // size.
    explain_.push_with([&] { return "union " + std::to_string(kept.size()) + " fields for *"; });
    return Plan(make_union(std::move(kept), batch_));
  }

  // REQUIRES: a query type with a `field`, as the result of leaf_field is dereferenced unchecked.
  // The switch in plan takes out the four kinds handled elsewhere before the default case gets
  // here.
  Result<Plan> plan_leaf(const Query& query) {
    const std::string& field = *leaf_field(query);
    if (field == "*") return plan_every_text_field(query);
    const Property* property = context_.schema.property_by_path(field);
    if (property == nullptr || !property->index) return Plan();
    FieldIndex* index = store_.field_index(field);
    // Indexed fields of a type without an index implementation have no entry.
    if (index == nullptr) return Plan();
    const auto snapshot = snapshots_.field_snapshots.find(field);
    if (snapshot == snapshots_.field_snapshots.end())
      fatal("no index snapshot found for field [" + field + "]");
    if (!property->field_id) fatal("field ID not set");
    return index->search(context_, *property->field_id, *property, explain_, query,
                         *snapshot->second);
  }

  // The required clauses (must, then filter) intersected; none when one of them can match
  // nothing. Scores come from the first must clause; filter clauses alone score 0.0.
  // REQUIRES: must or filter clauses.
  Result<Plan> plan_required(const BooleanQuery& q) {
    std::vector<DocIdIteratorPtr> parts;
    // must comes before filter so that the first must clause ends up as the first part, which is
    // the one that supplies the score.
    for (const auto* list : {&q.must, &q.filter}) {
      const char* name = list == &q.must ? "must" : "filter";
      for (const Query& clause : *list) {
        Plan part = VIMO_TRY(plan(clause));
        if (!part) {
          explain_.push_with(
              [&] { return std::string("can't handle ") + name + " clause: " + text_form(clause); });
          // One impossible clause settles the conjunction, so later clauses are not planned and
          // the parts collected so far are dropped.
          return Plan();
        }
        parts.push_back(std::move(*part));
      }
    }
    DocIdIteratorPtr required;
    // A lone clause is used as it is, without an intersection around it or an "intersect" line.
    if (parts.size() == 1) {
      required = std::move(parts.front());
    } else {
      explain_.push_with([&] {
        return "intersect " + std::to_string(parts.size()) +
               (q.filter.empty() ? " must clauses" : " must and filter clauses");
      });
      required = make_intersection(std::move(parts), batch_);
    }
    if (q.must.empty())
      required = std::make_unique<ConstantScoreIterator>(std::move(required), 0.0f);
    return Plan(std::move(required));
  }

  // The should clauses that give an iterator, of which at least `minimum` must match.
  Result<Plan> plan_should(const BooleanQuery& q, std::size_t minimum) {
    explain_.push_with(
        [&] { return "handle " + std::to_string(q.should.size()) + " should clauses"; });
    // Minimums 0 and 1 mean the same here: at least one clause must match. A single clause with
    // minimum 2 skips this shortcut and ends at the size check below.
    if (q.should.size() == 1 && minimum <= 1) {
      Plan only = VIMO_TRY(plan(q.should.front()));
      if (!only) {
        explain_.push_with(
            [&] { return "can't handle should clause: " + text_form(q.should.front()); });
      }
      return only;
    }
    std::vector<DocIdIteratorPtr> kept;
    for (const Query& clause : q.should) {
      Plan part = VIMO_TRY(plan(clause));
      if (!part) {
        explain_.push_with([&] { return "can't handle should clause: " + text_form(clause); });
        continue;
      }
      kept.push_back(std::move(*part));
    }
    if (minimum <= 1) {
      explain_.push_with([&] { return "union " + std::to_string(kept.size()) + " should clauses"; });
      return Plan(make_union(std::move(kept), batch_));
    }
    explain_.push_with([&] {
      return "match at least " + std::to_string(minimum) + " of " + std::to_string(kept.size()) +
             " should clauses";
    });
    // Compares with the clauses that gave an iterator, not with those written. With five should
    // clauses, two usable ones and a minimum of 3, 2 < 3 and the result is an empty iterator.
    if (kept.size() < minimum) return Plan(std::make_unique<SingleDocIterator>());
    return Plan(std::make_unique<MinMatchIterator>(std::move(kept), minimum, batch_));
  }

  Result<Plan> plan_bool(const BooleanQuery& q) {
    // Positive part. Without minimum_should_match, should clauses count only when there is
    // no required clause; with it, that many should clauses are required as well.
    const std::size_t minimum = q.minimum_should_match;
    Plan positive;
    if (!q.must.empty() || !q.filter.empty()) {
      Plan planned = VIMO_TRY(plan_required(q));
      // Nothing can match: the whole bool is an empty iterator; must_not is not planned.
      if (!planned) return Plan(std::make_unique<SingleDocIterator>());
      DocIdIteratorPtr required = std::move(*planned);
      // With required clauses and minimum 0 the should clauses are not planned at all, so they
      // neither filter nor add to the score.
      if (minimum > 0 && !q.should.empty()) {
        Plan should = VIMO_TRY(plan_should(q, minimum));
        std::vector<DocIdIteratorPtr> both;
        both.push_back(std::move(required));
        // None from plan_should becomes an empty iterator, because the should part is mandatory
        // here and must empty the intersection. The required part stays first, keeping its place
        // as the source of the score.
        both.push_back(should ? std::move(*should)
                              : DocIdIteratorPtr(std::make_unique<SingleDocIterator>()));
        positive = make_intersection(std::move(both), batch_);
      } else {
        positive = std::move(required);
      }
    } else if (!q.should.empty()) {
      positive = VIMO_TRY(plan_should(q, minimum));
    }
    // A bool without any clause also leaves here, with none.
    if (q.must_not.empty()) return positive;

    explain_.push_with(
        [&] { return "handle " + std::to_string(q.must_not.size()) + " must_not clauses"; });
    Plan negative;
    if (q.must_not.size() == 1) {
      negative = VIMO_TRY(plan(q.must_not.front()));
    } else {
      std::vector<DocIdIteratorPtr> kept;
      for (const Query& clause : q.must_not) {
        Plan part = VIMO_TRY(plan(clause));
        if (!part) {
          explain_.push_with([&] { return "can't handle must_not clause: " + text_form(clause); });
          // A clause that can match nothing excludes nothing, so it is skipped, whereas in
          // plan_required it would empty the whole bool.
          continue;
        }
        kept.push_back(std::move(*part));
      }
      if (!kept.empty()) negative = make_union(std::move(kept), batch_);
    }
    if (!negative) return positive;
    if (!positive) {
      explain_.push("create match_all in order to intersect must_not clauses");
      // A bool with only must_not clauses needs a base to subtract from. Planning match_all yields
      // an iterator or an error, never none, so the check below guards an invariant.
      positive = VIMO_TRY(plan(Query(MatchAllQuery{1.0f})));
      if (!positive) fatal("should be Some as guarded by the above if block");
    }
    return Plan(make_except(std::move(*positive), std::move(*negative), batch_));
  }

  const DiskStore& store_;
  const EngineContext& context_;
  std::uint32_t batch_;
  ExplainContext& explain_;
  const StoreSnapshot& snapshots_;
};

}  // namespace

Result<std::optional<DocIdIteratorPtr>> plan_query(const DiskStore& store,
                                                   const EngineContext& context,
                                                   const QueryContext& query_context,
                                                   ExplainContext& explain, const Query& query,
                                                   const StoreSnapshot& snapshots) {
  return Planner(store, context, query_context, explain, snapshots).plan(query);
}

}  // namespace vimo::engine
