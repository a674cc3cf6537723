// GoogleMock matchers for std::expected results.
//
//   EXPECT_THAT(parse("1"), IsOk());
//   EXPECT_THAT(parse("1"), IsOkAndHolds(Eq(1)));
//   EXPECT_THAT(parse("x"), IsErrorThat(Field(&Error::kind, ErrorKind::kBadInput)));
//   EXPECT_THAT(parse("x"), IsErrorWithText(HasSubstr("bad")));   // error.to_string()
#pragma once

#include <gmock/gmock.h>

#include <expected>
#include <string>

namespace vimo::testing {

MATCHER(IsOk, "holds a value") {
  if (arg.has_value()) return true;
  // The matcher body is a template, so this branch is dropped at compile time for an error type
  // without to_string(). The match still fails, only without the error's text.
  if constexpr (requires { arg.error().to_string(); }) {
    *result_listener << "holds the error " << ::testing::PrintToString(arg.error().to_string());
  }
  return false;
}

MATCHER_P(IsOkAndHolds, matcher, "holds a value that matches") {
  // Must come before *arg is read: dereferencing an expected that holds an error is undefined
  // behaviour.
  if (!arg.has_value()) {
    if constexpr (requires { arg.error().to_string(); }) {
      *result_listener << "holds the error " << ::testing::PrintToString(arg.error().to_string());
    } else {
      *result_listener << "holds an error";
    }
    return false;
  }
  // The inner matcher explains itself to the same listener. A plain value works too:
  // IsOkAndHolds(1) compares like Eq(1).
  return ::testing::ExplainMatchResult(matcher, *arg, result_listener);
}

MATCHER_P(IsErrorThat, matcher, "holds an error that matches") {
  // error() may only be read when no value is held, so a success is rejected first.
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, arg.error(), result_listener);
}

// Matches the error's display text (its to_string()).
MATCHER_P(IsErrorWithText, matcher,
          "holds an error whose text " + ::testing::DescribeMatcher<std::string>(matcher)) {
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  // Unlike IsOk, this has no fallback: the error type must have to_string() to compile.
  std::string text = arg.error().to_string();
  *result_listener << "whose text is " << ::testing::PrintToString(text);
  return ::testing::ExplainMatchResult(matcher, text, result_listener);
}

}  // namespace vimo::testing
