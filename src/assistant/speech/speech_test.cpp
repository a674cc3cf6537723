// Transcription and synthesis against the fake server.
#include "src/assistant/speech/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "src/assistant/testing/server_fixture.h"
#include "src/ports/recording_event_sink.h"

namespace vimo::assistant {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Clock = SpeechServices::Clock;

// Reduces each outcome to one string, "error ..." or the compact JSON, so a test can compare
// success and failure in the same way.
class SpeechTest : public testing::ServerFixture {
 protected:
  SpeechServices services() {
    SpeechServices s{servers_.http, events_};
    // Replaces the 200 ms default so that tests with several polls do not wait noticeably.
    s.poll_pause = std::chrono::milliseconds(1);
    return s;
  }

  // Takes the services from the caller, so that a test can put in its own clock. `run` blocks
  // until the coroutine has finished on the runtime's threads.
  std::string transcribe(SpeechServices s, const std::string& server, std::string audio) {
    auto result = run(transcription(std::move(s), server, std::move(audio)));
    if (!result) return "error " + result.error();
    return compact(transcription_response_to_json(*result));
  }

  // The text holds quotation marks on purpose: the request body must carry them escaped, which the
  // synthesis test compares byte for byte.
  std::string speak(const std::string& client, const std::string& server) {
    auto done = run(synthesize(services(), client, server, "longwan_v2", "Hello \"there\""));
    return done ? "null" : "error " + compact(done.error());
  }

  // The audio events' bytes joined, checking every event's name.
  std::string audio_received(const std::string& client) {
    std::string bytes;
    for (const std::string& event : events_.emitted()) {
      EXPECT_THAT(event, StartsWith(client + " "));
      // An event is recorded as its name, one space and the payload, so the JSON begins at the
      // name's length plus one. For "synthesize-1", 12 characters long, that is index 12 + 1 = 13.
      auto payload = json::parse(event.substr(client.size() + 1));
      for (const json::Value& b : payload->as_array()) {
        // Undoes `byte_values`: each number from 0 to 255 becomes one byte again.
        bytes += static_cast<char>(*b.as_u64());
      }
    }
    return bytes;
  }

  // Gathers events over the whole test, so the checks at a test's end cover every call made in it.
  RecordingEventSink events_;
};

TEST_F(SpeechTest, TranscriptionPollsTheTaskUntilItHasResults) {
  // The first two polls come back without results and the third has them, which gives the three
  // polls and four requests expected below.
  assistant_.set_polls_until_done(3);
  const std::string audio = R"({"content":"UklGRg=="})";
  EXPECT_EQ(
      transcribe(services(), "s1", audio),
      R"({"task_id":"task-1","results":[{"transcription":{"transcripts":[{"text":"hello world"}]}}]})");
  EXPECT_EQ(assistant_.polls("task-1"), 3);
  // The recording must arrive exactly as it was passed in, although it looks like JSON.
  EXPECT_THAT(assistant_.transcription_bodies(), ElementsAre(audio));
  EXPECT_THAT(assistant_.targets(),
              ElementsAre("/services/audio/transcription", "/services/audio/task/task-1",
                          "/services/audio/task/task-1", "/services/audio/task/task-1"));
}

TEST_F(SpeechTest, TranscriptionGivesUpAfterTheTimeLimit) {
  // So many polls that only the time limit can end the loop.
  assistant_.set_polls_until_done(1'000'000);
  SpeechServices s = services();
  auto ticks = std::make_shared<std::atomic<int>>(0);
  // Each look at the clock is 10 s later: the start, then one look per empty poll.
  s.now = [ticks] { return Clock::time_point() + std::chrono::seconds(10 * (*ticks)++); };
  // The clock reads 0 s at the start and 10, 20 and 30 s after the empty polls. 10 and 20 are
  // under the limit; 30 - 0 >= 30 ends the loop, so exactly three polls are made.
  EXPECT_EQ(transcribe(s, "s1", "{}"), "error Transcription task timed out after 30 seconds");
  EXPECT_EQ(assistant_.polls("task-1"), 3);
}

// One row for each way a reply can fail, at the start request or at the poll. The expected text is
// a prefix, because the parser's own wording and the raw reply may follow it.
TEST_F(SpeechTest, TranscriptionFailures) {
  struct Case {
    std::string name;
    std::string path;
    int status;
    std::string body;
    std::string expected;
  };
  const std::string start = "/services/audio/transcription";
  // The path ends in "t" because the default start reply set in the loop hands out that id.
  const std::string poll = "/services/audio/task/t";
  const std::vector<Case> cases = {
      {"numeric id", start, 200, R"({"task_id":42})",
       R"(error Missing or invalid task_id in initial response: {"task_id":42})"},
      {"array", start, 200, R"(["t"])",
       R"(error Missing or invalid task_id in initial response: ["t"])"},
      {"not JSON", start, 200, "oops", "error Failed to parse initial response JSON: "},
      {"start refused", start, 500, R"({"status":500})",
       "error Failed to read initial response body: HTTP request failed, status '500"},
      {"poll refused", poll, 500, R"({"status":500})",
       "error Failed to read poll response body: HTTP request failed, status '500"},
      {"poll without results", poll, 200, R"({"task_id":"t"})",
       "error Failed to parse poll response JSON: missing field `results`"},
      {"null results", poll, 200, R"({"task_id":"t","results":null})",
       "error Failed to parse poll response JSON: "},
  };
  for (const Case& c : cases) {
    fake_.clear_failures();
    // A valid start reply comes first so that the poll rows get as far as polling. In the start
    // rows the next call names the same path, and its reply is the one expected to be served.
    fake_.fail_path(start, 200, R"({"task_id":"t"})");
    fake_.fail_path(c.path, c.status, c.body);
    EXPECT_THAT(transcribe(services(), "s1", "{}"), StartsWith(c.expected)) << c.name;
  }
  // An unknown server fails before any reply exists, hence "initiate" here and not "read".
  EXPECT_EQ(
      transcribe(services(), "ghost", "{}"),
      "error Failed to initiate transcription: no Vimo server with specific ID 'ghost' exists");
}

TEST_F(SpeechTest, TheTaskIdIsOnePathSegment) {
  fake_.fail_path("/services/audio/transcription", 200,
                  R"({"task_id":"../../provider/_info?x#y"})");
  // No task has this id, so the poll is refused with 404. The check that matters is the target
  // below, where slashes, the question mark and the hash are all encoded.
  EXPECT_THAT(
      transcribe(services(), "s1", "{}"),
      StartsWith("error Failed to read poll response body: HTTP request failed, status '404"));
  EXPECT_EQ(assistant_.targets().back(), "/services/audio/task/..%2F..%2Fprovider%2F_info%3Fx%23y");
}

TEST_F(SpeechTest, SynthesisForwardsTheAudioInOrder) {
  std::string audio;
  // Runs through all 256 byte values, zero and those above 127 included, so a sign or text
  // conversion on the way would show. At 4,096 bytes a piece the body needs 74 pieces.
  for (int i = 0; i < 300'000; ++i) audio += static_cast<char>(i % 256);
  assistant_.set_audio(audio, 4096);
  EXPECT_EQ(speak("synthesize-1", "s1"), "null");
  // Compared with `EXPECT_TRUE` so that a mismatch does not print 300,000 raw bytes.
  EXPECT_TRUE(audio_received("synthesize-1") == audio);
  EXPECT_THAT(assistant_.synthesis_bodies(),
              ElementsAre(R"({"voice":"longwan_v2","content":"Hello \"there\""})"));
}

// 429 has a text of its own, while the other refusals carry their status.
TEST_F(SpeechTest, SynthesisFailures) {
  struct Case {
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {429, R"(error "Rate limited")"},
      {404,
       R"(error {"RequestFailed":{"status":404,"error_response_body_str":null,"vimo_server_api_error_response_body":null}})"},
      {500,
       R"(error {"RequestFailed":{"status":500,"error_response_body_str":null,"vimo_server_api_error_response_body":null}})"},
  };
  for (const Case& c : cases) {
    // The body's "status" of 1 must not show up in the error: the number comes from the HTTP
    // status, and the body fields are null.
    fake_.fail_path("/services/audio/synthesize", c.status, R"({"status":1})");
    EXPECT_EQ(speak("synthesize-1", "s1"), c.expected) << c.status;
  }
  // Here no reply arrives at all, so the request error itself is serialized.
  EXPECT_EQ(speak("synthesize-1", "ghost"), R"(error {"ServerNotFound":{"id":"ghost"}})");
  // Covers all the calls above: a refused request must emit nothing.
  EXPECT_THAT(events_.emitted(), IsEmpty());
}

TEST_F(SpeechTest, ABrokenAudioBodyIsAFailureAfterWhatArrived) {
  // Sixteen bytes in pieces of four, broken off after eight: "0123" and "4567" arrive as events,
  // then the read fails.
  assistant_.set_audio("0123456789abcdef", 4, /*break_after=*/8);
  EXPECT_THAT(speak("synthesize-1", "s1"), StartsWith(R"(error {"DecodeResponseError")"));
  EXPECT_EQ(audio_received("synthesize-1"), "01234567");
}

TEST_F(SpeechTest, NothingIsEmittedForAnEmptyBodyOrAnInvalidEventName) {
  // An empty body is a success with no events, since the stream ends at the first read.
  assistant_.set_audio("", 4);
  EXPECT_EQ(speak("synthesize-1", "s1"), "null");
  assistant_.set_audio("abcd", 2);
  // The space makes the name unacceptable. The call still ends with null because the body itself
  // was read to its end.
  EXPECT_EQ(speak("bad name", "s1"), "null");
  EXPECT_THAT(events_.emitted(), IsEmpty());
}

}  // namespace
}  // namespace vimo::assistant
