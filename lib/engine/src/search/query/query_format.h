// The two printed forms of queries and their values, used by explanation lines and
// diagnostic dumps.
//
// Text form: a compact one-line rendering in a JSON-like shape that leaves out parameters
// at their defaults (and some parameters always), e.g. { term: { field: title, value: x } }.
// Debug form: a complete structural dump, type name and every field in declaration order,
// e.g. Term(TermQuery { field: "title", value: String("x"), boost: 1.0, case_insensitive:
// false }).
//
// Floats use the shortest digits that read back to the same value: the text form never
// uses an exponent and drops the fraction of integral values (2, 0.5); the debug form keeps
// one fractional digit (2.0) and switches to an exponent from 1e16 and below 1e-4.
// The append_ functions write to the end of `out`; the others return a new text. Pure
// functions of the value; any thread may call them.
#pragma once

#include <string>

#include "lib/engine/src/search/query/params.h"
#include "lib/engine/src/search/query/query.h"
#include "lib/engine/src/search/query/term.h"

namespace vimo::engine {

// ---- text form ----

void append_text_form(std::string& out, const Query& query);
void append_text_form(std::string& out, const MatchAllQuery& q);
void append_text_form(std::string& out, const MatchNoneQuery& q);
void append_text_form(std::string& out, const BooleanQuery& q);
void append_text_form(std::string& out, const QueryStringQuery& q);
void append_text_form(std::string& out, const TermQuery& q);
void append_text_form(std::string& out, const MatchQuery& q);
void append_text_form(std::string& out, const PhraseQuery& q);
void append_text_form(std::string& out, const PrefixQuery& q);
void append_text_form(std::string& out, const FuzzyQuery& q);
void append_text_form(std::string& out, const SuffixQuery& q);
void append_text_form(std::string& out, const WildcardQuery& q);
void append_text_form(std::string& out, const RegexpQuery& q);
void append_text_form(std::string& out, const RangeQuery& q);
// Booleans true/false, integers in decimal, doubles as above, texts unchanged (no quotes).
void append_text_form(std::string& out, const Term& term);
void append_text_form(std::string& out, Operator op);             // AND, OR
void append_text_form(std::string& out, RangeRelation relation);  // Intersects, ...

template <class T>
std::string text_form(const T& value) {
  std::string out;
  append_text_form(out, value);
  return out;
}

// ---- debug form ----

void append_debug_form(std::string& out, const Query& query);
void append_debug_form(std::string& out, const MatchAllQuery& q);
void append_debug_form(std::string& out, const MatchNoneQuery& q);
void append_debug_form(std::string& out, const BooleanQuery& q);
void append_debug_form(std::string& out, const QueryStringQuery& q);
void append_debug_form(std::string& out, const TermQuery& q);
void append_debug_form(std::string& out, const MatchQuery& q);
void append_debug_form(std::string& out, const PhraseQuery& q);
void append_debug_form(std::string& out, const PrefixQuery& q);
void append_debug_form(std::string& out, const FuzzyQuery& q);
void append_debug_form(std::string& out, const SuffixQuery& q);
void append_debug_form(std::string& out, const WildcardQuery& q);
void append_debug_form(std::string& out, const RegexpQuery& q);
void append_debug_form(std::string& out, const RangeQuery& q);
// Boolean(true), Integer(42), Double(2.0), String("text").
void append_debug_form(std::string& out, const Term& term);
void append_debug_form(std::string& out, const Rewrite& rewrite);   // TopTerms(10), ...
void append_debug_form(std::string& out, Operator op);              // And, Or
void append_debug_form(std::string& out, ZeroTermsQuery z);         // None, All
void append_debug_form(std::string& out, CrossFieldsStrategy s);    // BestFields, ...
void append_debug_form(std::string& out, RangeRelation relation);   // Intersects, ...
void append_debug_form(std::string& out, const TrackTotalHits& t);  // Integer(5), Boolean(true)
void append_debug_form(std::string& out, const ParsedQuery& request);
// QueryString("..."), QueryDSL("...") or SQL("...").
void append_debug_form(std::string& out, const OriginalQuery& original);

template <class T>
std::string debug_form(const T& value) {
  std::string out;
  append_debug_form(out, value);
  return out;
}

}  // namespace vimo::engine
