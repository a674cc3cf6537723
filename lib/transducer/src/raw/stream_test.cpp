/*
 * Tests image opening, lookups and bounded streams, first on small hand-made key sets and then
 * against a `std::map` that serves as the model. The helpers build an image from a map, open it
 * and collect a stream's keys, so a test states little more than keys, automaton and bounds. The
 * random tests use fixed seeds, so a failing round can be repeated. The last test asserts no
 * results: it is there to run walks over damaged bytes under a sanitizer.
 */
#include "lib/transducer/src/raw/stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/transducer/src/bytes.h"
#include "lib/transducer/src/raw/build.h"
#include "lib/transducer/src/raw/fst.h"
#include "tests/support/result_matchers.h"

namespace vimo::transducer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vimo::testing::IsOk;
using Map = std::map<std::string, std::uint64_t>;
using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;

// `std::map` iterates in ascending byte order, which gives the builder the sorted keys it needs.
std::vector<std::uint8_t> build(const Map& map) {
  auto builder = FstBuilder::in_memory();
  EXPECT_THAT(builder, IsOk());
  for (const auto& [k, v] : map) EXPECT_THAT(builder->insert(k, v), IsOk());
  return *std::move(*builder).finish_to_bytes();
}

FstImage open_map(const Map& map) {
  auto image = FstImage::open(build(map));
  EXPECT_THAT(image, IsOk());
  return *std::move(image);
}

// The stream is used up and its keys are copied before this returns, so `aut` may be a temporary
// of the caller.
std::vector<std::string> keys_of(const FstImage& image, const Automaton& aut, StreamBound lo,
                                 StreamBound hi) {
  auto stream = FstStream::create(image, aut, std::move(lo), std::move(hi));
  EXPECT_THAT(stream, IsOk());
  auto items = stream->collect();
  EXPECT_THAT(items, IsOk());
  std::vector<std::string> keys;
  for (const auto& [k, v] : *items) keys.push_back(k);
  return keys;
}

TEST(FstImage, OpenRejectsShortAndForeignImages) {
  const std::uint64_t n = 35;
  auto short_image = FstImage::open(std::vector<std::uint8_t>(n, 0));
  ASSERT_FALSE(short_image.has_value());
  EXPECT_EQ(short_image.error().cause_text(),
            "Error opening FST with size 35 bytes: An unknown error occurred. This usually means "
            "you're trying to read data that isn't actually an encoded FST.");

  std::vector<std::uint8_t> v2(32, 0);
  v2[0] = 2;
  EXPECT_FALSE(FstImage::open(v2).has_value());

  // One version below and one above the expected 3. The rest of the image is well formed, so the
  // first byte alone must cause the fault.
  for (std::uint8_t version : {0, 4}) {
    std::vector<std::uint8_t> bytes = build({{"a", 1}});
    bytes[0] = version;
    auto r = FstImage::open(bytes);
    ASSERT_FALSE(r.has_value());
    auto* fault = r.error().fault().get_if<TransducerFault::UnsupportedVersion>();
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->expected, 3u);
    EXPECT_EQ(fault->got, version);
    EXPECT_THAT(r.error().cause_text(),
                HasSubstr("Error opening FST: expected API version 3, got API version"));
  }

  // With an accepted version, the remaining zeros, the root address among them, must be refused as
  // `InvalidFormat`.
  std::vector<std::uint8_t> root_zero(40, 0);
  root_zero[0] = 3;
  EXPECT_TRUE(FstImage::open(root_zero).error().fault().is<TransducerFault::InvalidFormat>());
}

TEST(FstImage, ChecksumAndTypeAreOnlyCheckedOnRequest) {
  std::vector<std::uint8_t> bytes = build({{"abc", 5}, {"abd", 3}});
  auto good = FstImage::open(bytes);
  ASSERT_THAT(good, IsOk());
  EXPECT_THAT(good->verify_checksum(), IsOk());

  bytes[8] = 1;          // type
  // Flipping a bit changes the last byte whatever its value, so the stored checksum is sure to
  // differ.
  bytes.back() ^= 0x01;  // checksum
  auto changed = FstImage::open(bytes);
  ASSERT_THAT(changed, IsOk());
  EXPECT_EQ(changed->type(), 1u);
  auto verified = changed->verify_checksum();
  ASSERT_FALSE(verified.has_value());
  EXPECT_THAT(verified.error().cause_text(),
              HasSubstr("FST verification failed: expected checksum of "));
}

TEST(FstStream, BoundsPickTheRightKeys) {
  const FstImage image = open_map({{"a", 1}, {"b", 2}, {"ba", 3}, {"c", 4}});
  const AlwaysMatch all;
  using B = StreamBound;
  EXPECT_THAT(keys_of(image, all, B::included("b"), {}), ElementsAre("b", "ba", "c"));
  EXPECT_THAT(keys_of(image, all, B::excluded("b"), {}), ElementsAre("ba", "c"));
  EXPECT_THAT(keys_of(image, all, {}, B::included("b")), ElementsAre("a", "b"));
  EXPECT_THAT(keys_of(image, all, {}, B::excluded("b")), ElementsAre("a"));
  // This bound is not a key, which takes `seek_lower` through its fallback instead of to the end
  // of the bound.
  EXPECT_THAT(keys_of(image, all, B::included("bb"), {}), ElementsAre("c"));
}

TEST(FstStream, EmptyKeyComesFirstUnlessABoundExcludesIt) {
  const FstImage image = open_map({{"", 9}, {"a", 1}});
  const AlwaysMatch all;
  auto stream = FstStream::all(image);
  ASSERT_THAT(stream, IsOk());
  EXPECT_THAT(*stream->collect(), ElementsAre(Pairs::value_type{"", 9}, Pairs::value_type{"a", 1}));
  EXPECT_THAT(keys_of(image, all, StreamBound::excluded(""), {}), ElementsAre("a"));
  EXPECT_THAT(keys_of(image, all, {}, StreamBound::excluded("")), ElementsAre());
  EXPECT_THAT(keys_of(image, all, {}, StreamBound::included("")), ElementsAre(""));
}

TEST(FstStream, PrefixAutomaton) {
  const FstImage image = open_map({{"a", 0}, {"b", 0}, {"ba", 0}, {"bab", 0}, {"bb", 0}});
  // "b" is visited on the way to "ba" but not yielded, and "bb" is passed over because it can no
  // longer match.
  EXPECT_THAT(keys_of(image, PrefixAutomaton("ba"), {}, {}), ElementsAre("ba", "bab"));
  EXPECT_THAT(keys_of(image, PrefixAutomaton(""), {}, {}),
              ElementsAre("a", "b", "ba", "bab", "bb"));
}

TEST(FstStream, CollectStringsRefusesKeysThatAreNotUtf8) {
  // The builder accepts arbitrary bytes; the check comes in `collect_strings`. The valid "a" is
  // read first, yet the call returns the error and no partial list. 0xff cannot occur in UTF-8,
  // hence index 1, just after b.
  const FstImage image = open_map({{"a", 0}, {std::string("b\xff"), 0}});
  auto stream = FstStream::all(image);
  ASSERT_THAT(stream, IsOk());
  auto r = stream->collect_strings();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().fault().is<TransducerFault::KeyNotUtf8>());
  EXPECT_EQ(r.error().cause_text(), "invalid utf-8 sequence of 1 bytes from index 1");
}

// Random keys over a small alphabet (so that prefixes are shared) plus some long ones.
Map random_map(std::mt19937& rng, std::size_t count, bool large_values) {
  // The length is given because the zero byte would otherwise end the string after 6 characters.
  // 0xc3 0xa9 is one UTF-8 character, but bytes are picked singly, so keys need not be valid
  // UTF-8.
  const std::string alphabet = std::string("abcte/\x00\xc3\xa9\xff", 10);
  std::uniform_int_distribution<int> len(0, 8), pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<std::uint64_t> value(0, large_values ? ~0ull : 300);
  Map map;
  // A repeated key only replaces its value, so the loop runs until there are `count` distinct
  // keys; 0 gives an empty map.
  while (map.size() < count) {
    std::string key;
    for (int i = len(rng); i > 0; --i) key.push_back(alphabet[pick(rng)]);
    map[key] = value(rng);
  }
  return map;
}

std::string random_key(std::mt19937& rng) {
  const std::string alphabet = std::string("abcte\xff", 6);
  std::uniform_int_distribution<int> len(0, 4), pick(0, 5);
  std::string key;
  for (int i = len(rng); i > 0; --i) key.push_back(alphabet[pick(rng)]);
  return key;
}

TEST(FstImage, LookupsAndStreamsAgreeWithASortedMap) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // Rounds 0 to 4 have 0 to 4 keys; round 5 jumps to 50 + 5 * 40 = 250 and round 29 reaches
    // 1210. Even rounds draw values from the full 64-bit range, odd ones at most 300.
    const Map map = random_map(rng, round < 5 ? round : 50 + round * 40, round % 2 == 0);
    const FstImage image = open_map(map);
    EXPECT_EQ(image.len(), map.size());
    for (int i = 0; i < 200; ++i) {
      const std::string key = random_key(rng);
      auto it = map.find(key);
      auto got = image.get(key);
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->has_value(), it != map.end()) << key;
      if (it != map.end() && got->has_value()) {
        EXPECT_EQ(**got, it->second);
      }
    }
    for (const auto& [k, v] : map) ASSERT_EQ(image.get(k)->value_or(~0ull), v);
    for (int i = 0; i < 40; ++i) {
      using K = StreamBound::Kind;
      const K kinds[] = {K::kUnbounded, K::kIncluded, K::kExcluded};
      // The bounds are drawn independently, so the lower may lie above the upper; then `want` is
      // empty and the stream must yield nothing.
      StreamBound lo{kinds[rng() % 3], random_key(rng)};
      StreamBound hi{kinds[rng() % 3], random_key(rng)};
      if (lo.kind == K::kUnbounded) lo.key.clear();
      if (hi.kind == K::kUnbounded) hi.key.clear();
      Pairs want;
      // The model filters by plain comparison. Map order equals stream order, so the two lists can
      // be compared as they are.
      for (const auto& [k, v] : map) {
        if (lo.kind == K::kIncluded && k < lo.key) continue;
        if (lo.kind == K::kExcluded && k <= lo.key) continue;
        if (hi.kind == K::kIncluded && k > hi.key) continue;
        if (hi.kind == K::kExcluded && k >= hi.key) continue;
        want.emplace_back(k, v);
      }
      const AlwaysMatch all;
      auto stream = FstStream::create(image, all, lo, hi);
      ASSERT_THAT(stream, IsOk());
      EXPECT_EQ(*stream->collect(), want);
    }
  }
}

TEST(FstImage, DamagedImagesNeverReadOutside) {
  std::mt19937 rng(11);
  const Map map = random_map(rng, 300, true);
  const std::vector<std::uint8_t> original = build(map);
  const AlwaysMatch all;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes = original;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    }
    // Cutting comes before the root is rewritten, since that position is counted from the new end.
    // At least 36 bytes stay, one more than the size refused as too short above.
    if (round % 5 == 0) bytes.resize(std::max<std::size_t>(36, rng() % bytes.size()));
    if (round % 7 == 0) {  // a root address anywhere in the image
      // The range runs up to 63 past the image's size, so addresses outside it are tried too.
      const std::uint64_t root = rng() % (bytes.size() + 64);
      // The eight address bytes start 12 before the end. The vector `bytes` does not hide the
      // namespace, as a name before `::` is never taken for a variable.
      bytes::pack_uint(bytes.data() + bytes.size() - 12, root, 8);
    }
    // Exact-sized copy so that the sanitizer sees any read past the end.
    auto image = FstImage::open(std::vector<std::uint8_t>(bytes));
    // A refused image is an accepted outcome, as is an error from `create` or `next` below.
    if (!image) continue;
    for (int i = 0; i < 20; ++i) (void)image->get(random_key(rng));
    auto stream = FstStream::create(*image, all, StreamBound::included(random_key(rng)), {});
    if (!stream) continue;
    // Damaged targets may lead into the same branches again and give far more keys than the 300
    // stored, so the steps are capped.
    for (int steps = 0; steps < 5000; ++steps) {
      auto item = stream->next();
      if (!item || !*item) break;
    }
  }
}

}  // namespace
}  // namespace vimo::transducer
