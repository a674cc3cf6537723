/*
 * Drives a Dispatcher over small command tables built in the tests and compares its replies with
 * exact text. A request goes through `invoke`: an immediate handler resolves on the calling
 * thread, while an async one resolves from a task on the runtime, so `call` hides the difference
 * behind a promise and a blocking wait. Most tests share `sample_table`; those about timing and
 * exceptions build tables of their own. The last test needs no runtime and checks a CommandTable's
 * names against `kCommandNames`.
 */
#include "src/dispatch/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <optional>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/dispatch/command_names.h"
#include "src/runtime/runtime.h"

namespace vimo::dispatch {
namespace {

// Sends one request and blocks until its reply arrives, whichever thread resolves it. The resolver
// refers to the local promise, which stays alive because the function cannot return before the
// value is set. `name` must be registered and `args_text` must be valid JSON: the EXPECT lines
// record a failure but do not stop, and an unknown name never calls the resolver, so the wait
// would not end.
Reply call(Dispatcher& dispatcher, std::string_view name, std::string_view args_text) {
  std::promise<Reply> reply;
  auto args = json::parse(args_text);
  EXPECT_TRUE(args.has_value()) << args_text;
  EXPECT_TRUE(
      dispatcher.invoke(name, std::move(*args), [&](Reply r) { reply.set_value(std::move(r)); }))
      << name;
  return reply.get_future().get();
}

// Error replies are JSON strings too, so their expected text carries its own outer quotes and
// escapes the inner ones.
std::string text(const Reply& reply) { return json::to_compact(reply.value); }

// `add` reads two numbers; `maybe` an optional text; `later` is pending.
CommandTable sample_table() {
  CommandTable table;
  table.add_async("add", [](CommandArgs& args) -> runtime::Task<HandlerResult> {
    auto a = args.get<uint64_t>("a");
    auto b = args.get<uint64_t>("b");
    // The numbers go in as parameters, which the coroutine copies into its own frame. Captures
    // would live in this temporary lambda, which is gone before the task runs.
    return [](uint64_t a, uint64_t b) -> runtime::Task<HandlerResult> {
      co_return json::Value(a + b);
    }(a, b);
  });
  table.add_immediate("maybe", [](CommandArgs& args) -> HandlerResult {
    auto text = args.get<std::optional<std::string>>("text");
    if (!args.ok()) return args.failure();
    return json::Value(text.value_or("none"));
  });
  table.add_pending("later", {arg<std::string>("id"), arg<std::optional<uint32_t>>("size")});
  table.add_immediate("raw", [](CommandArgs&) -> HandlerResult {
    return ReplyValue::from_json_text(R"({"big":[1,2,3]})");
  });
  return table;
}

// Each row is one request and its exact reply. In `{"b": "x"}` both arguments are bad, `a` missing
// and `b` of the wrong type, yet the reply names `a` because it is read first. The `later` rows
// show that a pending command checks its arguments before it answers that it is not available: a
// size of -1 is reported as an invalid number instead.
TEST(Dispatcher, ArgumentsAreReadInOrderAndTheFirstFailureWins) {
  runtime::Runtime rt(2, 1);
  Dispatcher dispatcher(rt, sample_table());
  struct Case {
    std::string_view command, args, reply;
    bool ok;
  };
  for (const Case& c : {
           Case{"add", R"({"a": 1, "b": 2})", "3", true},
           Case{"add", R"({"b": "x"})",
                R"("invalid args `a` for command `add`: command add missing required key a")",
                false},
           Case{"add", R"({"a": 1, "b": "x"})",
                R"("invalid args `b` for command `add`: invalid type: string \"x\", expected u64")",
                false},
           Case{"maybe", R"({})", R"("none")", true},
           Case{"maybe", R"({"text": null, "extra": 1})", R"("none")", true},
           Case{"maybe", R"({"text": 5})",
                R"("invalid args `text` for command `maybe`: invalid type: number, expected a string")",
                false},
           Case{"later", R"({"id": "x"})", R"("this command is not available yet")", false},
           Case{"later", R"({"id": "x", "size": -1})",
                R"("invalid args `size` for command `later`: invalid number")", false},
       }) {
    Reply reply = call(dispatcher, c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(text(reply), c.reply) << c.command << " " << c.args;
  }
}

// Names match exactly: another case, a trailing space or an empty name finds nothing. FAIL in the
// resolver proves that it is not called when `invoke` returns false.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
  runtime::Runtime rt(1, 1);
  Dispatcher dispatcher(rt, sample_table());
  for (std::string_view name : {"Add", "add ", "", "nope"}) {
    EXPECT_FALSE(dispatcher.invoke(name, json::Object(), [](Reply) { FAIL(); })) << name;
  }
  EXPECT_TRUE(dispatcher.is_immediate("maybe"));
  EXPECT_FALSE(dispatcher.is_immediate("add"));
}

TEST(Dispatcher, FinishedJsonTextTravelsUnparsed) {
  runtime::Runtime rt(1, 1);
  Dispatcher dispatcher(rt, sample_table());
  Reply reply = call(dispatcher, "raw", "{}");
  EXPECT_TRUE(reply.ok);
  // Compared as text, because the value stays null when a handler answers with finished JSON.
  EXPECT_EQ(reply.json_text, R"({"big":[1,2,3]})");
}

// Atomic because the test thread writes it while a runtime thread polls it. At namespace scope,
// the coroutine lambda can read it without a capture.
std::atomic<bool> g_release_slow{false};

TEST(Dispatcher, ImmediateCommandAnswersWhileASlowOneRuns) {
  runtime::Runtime rt(2, 1);
  CommandTable table;
  // Waits, without holding a thread, until the test releases it.
  table.add_async("slow", [](CommandArgs&) -> runtime::Task<HandlerResult> {
    return []() -> runtime::Task<HandlerResult> {
      // The timer uses the coroutine's own executor, so each wait suspends the task and gives its
      // thread back.
      runtime::asio::steady_timer timer(co_await runtime::asio::this_coro::executor);
      while (!g_release_slow.load()) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(runtime::asio::use_awaitable);
      }
      co_return json::Value("slow done");
    }();
  });
  table.add_immediate("quick", [](CommandArgs& args) -> HandlerResult {
    bool flag = args.get<bool>("flag");
    if (!args.ok()) return args.failure();
    return json::Value(!flag);
  });
  Dispatcher dispatcher(rt, std::move(table));

  std::promise<Reply> slow_reply;
  ASSERT_TRUE(dispatcher.invoke("slow", json::Object(), [&](Reply r) { slow_reply.set_value(r); }));
  // Answered before invoke returns, while "slow" is still waiting.
  std::optional<Reply> quick_reply;
  // A plain optional is enough here, without a promise, because an immediate command calls its
  // resolver on this thread before `invoke` returns.
  ASSERT_TRUE(dispatcher.invoke("quick", *json::parse(R"({"flag": false})"),
                                [&](Reply r) { quick_reply = r; }));
  ASSERT_TRUE(quick_reply.has_value());
  EXPECT_EQ(quick_reply->value, json::Value(true));

  // The release must come before the wait below, since `slow` loops until it sees the flag.
  g_release_slow = true;
  EXPECT_EQ(slow_reply.get_future().get().value, json::Value("slow done"));
}

// The two commands reach different handlers: `throws` fails while `run_async` awaits its task,
// `throws_now` fails inside `invoke` itself. Both give the same form of message.
TEST(Dispatcher, AnExceptionBecomesAnErrorReply) {
  runtime::Runtime rt(1, 1);
  CommandTable table;
  table.add_async("throws", [](CommandArgs&) -> runtime::Task<HandlerResult> {
    return []() -> runtime::Task<HandlerResult> {
      throw std::runtime_error("boom");
      // Never reached, but a `co_return` in the body is what makes this lambda a coroutine.
      // Without it the exception would leave the handler's call rather than the awaited task.
      co_return json::Value();
    }();
  });
  table.add_immediate("throws_now", [](CommandArgs&) -> HandlerResult {
    throw std::runtime_error("bang");
  });
  Dispatcher dispatcher(rt, std::move(table));
  EXPECT_EQ(call(dispatcher, "throws", "{}").value, json::Value("command `throws` failed: boom"));
  EXPECT_EQ(call(dispatcher, "throws_now", "{}").value,
            json::Value("command `throws_now` failed: bang"));
}

TEST(CommandTable, ValidationNamesTheFirstDifferenceFromTheList) {
  CommandTable table;
  EXPECT_THAT(table.validate(), ::testing::Optional(::testing::HasSubstr(
                                    fmt::format("`{}` is not registered", kCommandNames[0]))));
  // Validation looks only at names, so pending commands without argument checks are enough to
  // complete the list.
  for (std::string_view name : kCommandNames) table.add_pending(name, {});
  EXPECT_EQ(table.validate(), std::nullopt);
  table.add_pending("not_a_command", {});
  EXPECT_THAT(table.validate(),
              ::testing::Optional(::testing::HasSubstr("`not_a_command` is not in the list")));
}

}  // namespace
}  // namespace vimo::dispatch
