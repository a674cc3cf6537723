/*
 * Pins down the exact texts and JSON that request errors produce and which reply bodies count as a
 * structured server error. The first group of tests parses bodies with `parse_api_error` and
 * writes some of them back; the second builds each variant by hand and compares its display, chain
 * and JSON forms. The comparisons are on whole strings, so a change to field order, quoting or
 * null handling shows up here.
 */
#include "src/common/http/http_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/common/error_chain.h"
#include "lib/json/binding.h"

namespace vimo::http {
namespace {

using ::testing::Optional;

TEST(ApiError, ReadsTheServersErrorBody) {
  // The extra key "message" belongs to no field and must be ignored, not make the body fail.
  auto error = parse_api_error(
      R"({"error":{"type":"unauthorized","reason":"invalid token"},"status":401,"message":"x"})");
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(error->error.has_value());
  EXPECT_THAT(error->error->type, Optional(std::string("unauthorized")));
  EXPECT_THAT(error->error->reason, Optional(std::string("invalid token")));
  EXPECT_FALSE(error->error->root_cause.has_value());
  EXPECT_FALSE(error->error->caused_by.has_value());
  EXPECT_THAT(error->status, Optional(std::uint16_t{401}));
}

TEST(ApiError, RejectsBodiesThatAreNotExactlyOneRecord) {
  // The numbers probe the 16-bit status: 70000 is above the maximum of 65535, while -1 and 1.5 are
  // not unsigned integers. The repeated key, the second record after "{} " and the third array
  // element each have valid content up to the point where they must fail.
  for (const char* body :
       {"null", R"("text")", R"({"status":"401"})", R"({"status":70000})", R"({"status":-1})",
        R"({"status":1.5})", R"({"status":1,"status":2})", "{} {}", "[null, 1, 2]", "oops", ""}) {
    EXPECT_FALSE(parse_api_error(body).has_value()) << body;
  }
  // Surrounding white space and missing fields are accepted, so an empty object is a valid record
  // with nothing set.
  EXPECT_TRUE(parse_api_error(" {} ").has_value());
  EXPECT_TRUE(parse_api_error("[null]").has_value());
}

TEST(ApiError, NestedCausesKeepTheirShapeInJson) {
  // Covers both ways a cause nests: a list under `root_cause`, and a chain of `caused_by` three
  // levels deep in which only the innermost has a type.
  auto error = parse_api_error(R"({"error":{"root_cause":[{"type":"a"},{"reason":"b"}],)"
                               R"("caused_by":{"caused_by":{"caused_by":{"type":"deep"}}}}})");
  ASSERT_TRUE(error.has_value());
  // Fields missing from the input come back as null at every level, so the output is longer than
  // the input though it means the same.
  EXPECT_EQ(
      json::to_text(api_error_to_json(*error)),
      R"({"error":{"root_cause":[{"root_cause":null,"type":"a","reason":null,"caused_by":null},)"
      R"({"root_cause":null,"type":null,"reason":"b","caused_by":null}],"type":null,"reason":null,)"
      R"("caused_by":{"root_cause":null,"type":null,"reason":null,"caused_by":{"root_cause":null,)"
      R"("type":null,"reason":null,"caused_by":{"root_cause":null,"type":"deep","reason":null,)"
      R"("caused_by":null}}}},"status":null})");
  EXPECT_EQ(json::to_text(api_error_to_json(ApiError{})), R"({"error":null,"status":null})");
}

TEST(ApiError, NestingIsLimited) {
  std::string deep = R"({"error":)";
  // Builds 130 nested causes inside the outer object. That makes 131 opening braces, matched by
  // the 131 closing ones below, so the text is well-formed and its depth is what gets it rejected.
  for (int i = 0; i < 130; ++i) deep += R"({"caused_by":)";
  deep += "null";
  for (int i = 0; i < 131; ++i) deep += "}";
  EXPECT_FALSE(parse_api_error(deep).has_value());
}

TEST(HttpRequestError, DisplayTexts) {
  // The message must not appear in the expected display texts below; the chain text is where it
  // shows.
  TransportError refused{TransportError::Kind::kConnect, "Couldn't connect to server"};
  struct Case {
    HttpRequestError error;
    std::string text;
  } cases[] = {
      {http_error::SendError{refused}, "failed to send HTTP request"},
      {http_error::DecodeResponseError{refused}, "failed to decode HTTP response"},
      {http_error::ConnectionTimeout{}, "connection timed out"},
      {http_error::RequestFailed{404, "not found", std::nullopt},
       R"(HTTP request failed, status '404', response body 'Some("not found")', vimo_server_api_error: 'None')"},
      {http_error::RequestFailed{500, "say \"hi\"\n", ApiError{std::nullopt, 500}},
       R"(HTTP request failed, status '500', response body 'Some("say \"hi\"\n")', vimo_server_api_error: 'Some(ApiError { error: None, status: Some(500) })')"},
      {http_error::ServerNotFound{"abc"}, "no Vimo server with specific ID 'abc' exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(HttpRequestError(http_error::SendError{refused}).description(),
            "HttpRequestError :: SendError");
}

TEST(HttpRequestError, ChainTextListsTheTransportError) {
  HttpRequestError send = http_error::SendError{{TransportError::Kind::kConnect, "refused"}};
  // The chain adds the transport error as a cause; the error below has none, so its chain is just
  // the quoted display text.
  EXPECT_EQ(error_chain_to_string(send), "'failed to send HTTP request', caused by: ['refused']");
  HttpRequestError missing = http_error::ServerNotFound{"abc"};
  EXPECT_EQ(error_chain_to_string(missing), "'no Vimo server with specific ID 'abc' exists'");
}

TEST(HttpRequestError, JsonFormIsExternallyTagged) {
  auto text = [](const HttpRequestError& e) {
    return json::to_text(serialize_http_request_error(e));
  };
  EXPECT_EQ(text(http_error::ConnectionTimeout{}), R"("ConnectionTimeout")");
  EXPECT_EQ(text(http_error::ServerNotFound{"abc"}), R"({"ServerNotFound":{"id":"abc"}})");
  EXPECT_EQ(text(http_error::SendError{{TransportError::Kind::kConnect, "refused"}}),
            R"({"SendError":{"source":"'refused'"}})");
  EXPECT_EQ(text(http_error::DecodeResponseError{{TransportError::Kind::kBrokenReply, "cut"}}),
            R"({"DecodeResponseError":{"source":"'cut'"}})");
  // Absent optional fields must be written as null, not left out.
  EXPECT_EQ(text(http_error::RequestFailed{404, std::nullopt, std::nullopt}),
            R"({"RequestFailed":{"status":404,"error_response_body_str":null,)"
            R"("vimo_server_api_error_response_body":null}})");
  // An `ApiError` that is present but empty is written as an object with null fields, unlike the
  // plain null of an absent one above. The body "{}" stays a string.
  EXPECT_EQ(text(http_error::RequestFailed{401, "{}", ApiError{}}),
            R"({"RequestFailed":{"status":401,"error_response_body_str":"{}",)"
            R"("vimo_server_api_error_response_body":{"error":null,"status":null}}})");
  EXPECT_EQ(json::to_text(json::Value(serialize_error_source(http_error::ConnectionTimeout{}))),
            R"({"source":"ConnectionTimeout"})");
}

}  // namespace
}  // namespace vimo::http
