/*
 * Checks that walking a FlatFst decoded from an image gives the same keys, order and values as
 * FstStream over that image. A std::map is built into image bytes and opened, then the stream
 * supplies the reference and the flat walk the result, both collected as Pairs so that they
 * compare directly. The second test covers early ends: a visitor that returns false, and a root
 * address that decoding must refuse.
 */
#include "lib/transducer/src/raw/flat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/transducer/src/automaton/levenshtein.h"
#include "lib/transducer/src/raw/build.h"
#include "lib/transducer/src/raw/stream.h"
#include "tests/support/result_matchers.h"

namespace vimo::transducer {
namespace {

using vimo::testing::IsOk;
using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;

std::vector<std::uint8_t> build(const std::map<std::string, std::uint64_t>& map) {
  auto builder = FstBuilder::in_memory();
  EXPECT_THAT(builder, IsOk());
  for (const auto& [k, v] : map) EXPECT_THAT(builder->insert(k, v), IsOk());
  return *std::move(*builder).finish_to_bytes();
}

Pairs streamed(const FstImage& image, const Automaton& aut) {
  auto stream = FstStream::create(image, aut);
  EXPECT_THAT(stream, IsOk());
  return *stream->collect();
}

// The visitor's result: true lets the walk go on, false ends it, and walk hands the result back to
// its caller.
struct Ok {
  bool ok = true;
  explicit operator bool() const { return ok; }
};

template <class A>
Pairs walked(const FlatFst& flat, const A& aut) {
  Pairs out;
  flat.walk(aut, [&](std::string_view key, std::uint64_t value) {
    out.emplace_back(std::string(key), value);
    return Ok{};
  });
  return out;
}

// Every automaton kind over dictionaries with shared prefixes and suffixes, wide nodes (more
// than 32 transitions carry an index), the empty key and large values: the flat walk gives
// the stream's keys, order and values.
TEST(FlatFst, WalksAsTheStreamDoes) {
  std::mt19937 random(7);
  // In UTF-8 é takes two bytes and keys are drawn byte by byte, so its halves also turn up alone,
  // giving keys that are not valid UTF-8.
  const std::string letters = "abcdeéxyz";
  for (int round = 0; round < 4; ++round) {
    std::map<std::string, std::uint64_t> map;
    if (round % 2 == 0) map[""] = 5;
    for (int i = 0; i < 3000; ++i) {
      std::string key;
      const int length = 1 + static_cast<int>(random() % 8);
      for (int j = 0; j < length; ++j) key += letters[random() % letters.size()];
      map[key] = round == 3 ? random() : static_cast<std::uint64_t>(i);
    }
    // Gives the root a transition for each byte from 40 to 239, well past the 32 above which nodes
    // carry an index. No key above contains q, so none is replaced.
    for (int c = 0; c < 200; ++c) map[std::string(1, static_cast<char>(c + 40)) + "q"] = 3;
    const FstImage image = *FstImage::open(build(map));
    const auto flat = FlatFst::decode(image);
    ASSERT_THAT(flat, IsOk());
    ASSERT_TRUE(flat->has_value());
    for (const char* word : {"abcde", "xyzzy", "é", "", "bad"}) {
      for (std::uint32_t distance : {0u, 1u, 2u}) {
        const auto aut = *LevenshteinAutomaton::create(word, distance);
        const Pairs expected = streamed(image, aut);
        EXPECT_EQ(walked(**flat, aut), expected) << word << " ~" << distance;
        // Without live bytes: the stream scans every transition, the values walk is keyless.
        const auto bare =
            *LevenshteinAutomaton::create(word, distance, LevenshteinAutomaton::LiveBytes::kSkip);
        EXPECT_EQ(streamed(image, bare), expected) << word << " ~" << distance;
        std::vector<std::uint64_t> values;
        (*flat)->walk_values(bare, [&](std::uint64_t value) {
          values.push_back(value);
          return Ok{};
        });
        // Stops here on a length mismatch, since the loop below uses positions in values to index
        // expected.
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], expected[i].second);
      }
    }
    EXPECT_EQ(walked(**flat, PrefixAutomaton("ab")), streamed(image, PrefixAutomaton("ab")));
    EXPECT_EQ(walked(**flat, AlwaysMatch()), streamed(image, AlwaysMatch()));
  }
}

TEST(FlatFst, StopsAtTheVisitorsFirstFailureAndRefusesDamage) {
  const std::map<std::string, std::uint64_t> map = {{"a", 1}, {"b", 2}, {"c", 3}};
  std::vector<std::uint8_t> bytes = build(map);
  const FstImage image = *FstImage::open(bytes);
  const auto flat = FlatFst::decode(image);
  ASSERT_THAT(flat, IsOk());
  int seen = 0;
  const Ok stopped = (*flat)->walk(AlwaysMatch(), [&](std::string_view key, std::uint64_t) {
    ++seen;
    return Ok{key != "b"};
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(seen, 2);

  // A root address pointing past the nodes.
  std::vector<std::uint8_t> damaged = bytes;
  // When a checksum fills the last 4 bytes, the root address occupies bytes n - 12 to n - 5, so
  // this sets its sixth byte and makes it at least 0x7F << 40. Opening still succeeds, because it
  // checks neither the root's range nor the checksum.
  damaged[damaged.size() - 7] = 0x7F;
  const auto opened = FstImage::open(damaged);
  ASSERT_THAT(opened, IsOk());
  const auto refused = FlatFst::decode(*opened);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().fault().is<TransducerFault::InvalidFormat>());
}

}  // namespace
}  // namespace vimo::transducer
