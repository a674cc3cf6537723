/*
 * Checks the builder from both ends: some tests compare the finished image with expected bytes,
 * others open it again and look keys up. Most images come from one helper that inserts pairs in
 * map mode and finishes in memory. The remaining tests drive a builder directly, to see which
 * errors leave it usable, how set mode treats repeats, and what happens with a file or a sink that
 * makes no progress.
 */
#include "lib/transducer/src/raw/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/transducer/src/raw/fst.h"
#include "lib/transducer/src/raw/stream.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::transducer {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;

std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The pairs must already be in ascending byte order, since nothing here sorts them. EXPECT is used
// because gtest's ASSERT macros cannot return from a function that yields a value.
std::vector<std::uint8_t> build_map(const std::vector<std::pair<std::string, std::uint64_t>>& kv) {
  auto builder = FstBuilder::in_memory();
  EXPECT_THAT(builder, IsOk());
  for (const auto& [k, v] : kv) EXPECT_THAT(builder->insert(k, v), IsOk());
  auto bytes = std::move(*builder).finish_to_bytes();
  EXPECT_THAT(bytes, IsOk());
  return *bytes;
}

// Version 3 and type 0, each as 8 bytes with the lowest first.
std::vector<std::uint8_t> header() { return hex({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

// After the header come three bytes for the root, the key count 0, the root address 18 (the offset
// of the root's last byte) and the masked checksum.
TEST(FstBuilder, EmptyImageMatchesTheFormatByteForByte) {
  std::vector<std::uint8_t> want = header();
  for (int b : {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0x54, 0x6b, 0x2d, 0x0f}) {
    want.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_THAT(build_map({}), ElementsAreArray(want));
}

// The shared path a carries min(5, 3) = 3, and the 2 that "abc" still needs ends up on c, next to
// 0 on d. The nodes take 8, 1 and 4 bytes from offset 16, so the root's last byte is at 28, the
// 0x1c in the footer.
TEST(FstBuilder, TwoKeyImageMatchesTheFormatByteForByte) {
  std::vector<std::uint8_t> want = header();
  for (int b : {0x00, 0x02, 0x00, 0x00, 0x64, 0x63, 0x11, 0x02,  // node after "ab"
                0xda,                                            // chain node on b
                0x03, 0x01, 0x11, 0x85,                          // root: single node on a
                0x02, 0,    0,    0,    0,    0,    0,    0,    0x1c, 0,
                0,    0,    0,    0,    0,    0,    0xa2, 0x1e, 0x7d, 0xf1}) {
    want.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_THAT(build_map({{"abc", 5}, {"abd", 3}}), ElementsAreArray(want));
}

TEST(FstBuilder, EmptyKeyOnly) {
  const auto zero = build_map({{"", 0}});
  // A final root with output 0 and no transitions is the fixed leaf and takes no bytes: 16 for the
  // header, 16 for the footer and 4 for the checksum. The value 7 below needs a node of its own.
  ASSERT_EQ(zero.size(), 36u);
  auto image = FstImage::open(zero);
  ASSERT_THAT(image, IsOk());
  EXPECT_EQ(image->root_address(), 0u);
  EXPECT_EQ(image->len(), 1u);
  EXPECT_THAT(image->get(""), vimo::testing::IsOkAndHolds(std::optional<std::uint64_t>(0)));

  auto seven = FstImage::open(build_map({{"", 7}}));
  ASSERT_THAT(seven, IsOk());
  EXPECT_NE(seven->root_address(), 0u);
  EXPECT_THAT(seven->get(""), vimo::testing::IsOkAndHolds(std::optional<std::uint64_t>(7)));
}

TEST(FstBuilder, RejectsDuplicateAndOutOfOrderKeysWithoutChange) {
  auto builder = FstBuilder::in_memory();
  ASSERT_THAT(builder, IsOk());
  ASSERT_THAT(builder->insert("abc", 1), IsOk());
  auto dup = builder->insert("abc", 2);
  EXPECT_THAT(dup, IsErrorWithText("FST error"));
  EXPECT_EQ(dup.error().cause_text(), "Error inserting duplicate key: 'abc'.");
  auto order = builder->insert("ab", 2);
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().cause_text(),
            "Error inserting out-of-order key: 'ab'. (Previous key was 'abc'.) Keys must be "
            "inserted in lexicographic order.");
  // The two refusals did not replace "abc" as the previous key, so "abd" is still in order.
  ASSERT_THAT(builder->insert("abd", 4), IsOk());
  auto image = FstImage::open(*std::move(*builder).finish_to_bytes());
  ASSERT_THAT(image, IsOk());
  EXPECT_EQ(image->len(), 2u);
  EXPECT_EQ(*image->get("abc").value(), 1u);
  EXPECT_EQ(*image->get("abd").value(), 4u);
}

TEST(FstBuilder, SetModeIgnoresRepeatsButNotDisorder) {
  auto builder = FstBuilder::in_memory();
  ASSERT_THAT(builder, IsOk());
  for (const char* k : {"a", "b", "b", "c"}) ASSERT_THAT(builder->add(k), IsOk());
  // An order error is not kept as a failure, so the builder can still be finished below.
  EXPECT_FALSE(builder->add("a").has_value());
  auto image = FstImage::open(*std::move(*builder).finish_to_bytes());
  ASSERT_THAT(image, IsOk());
  EXPECT_EQ(image->len(), 3u);
}

TEST(FstBuilder, KeysThatAreNotUtf8ShowAsByteLists) {
  auto builder = FstBuilder::in_memory();
  ASSERT_THAT(builder, IsOk());
  ASSERT_THAT(builder->insert(std::string("\xff\x01", 2), 1), IsOk());
  // The explicit length keeps the zero byte, at which a plain literal would end.
  auto r = builder->insert(std::string("\xff\x00", 2), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().cause_text(), HasSubstr("'[255, 0]'. (Previous key was '[255, 1]'.)"));
}

// A root with `n` transitions on bytes 0..n-1, each to the final leaf.
std::vector<std::uint8_t> fan_out(int n) {
  std::vector<std::pair<std::string, std::uint64_t>> kv;
  // Keys are compared as unsigned bytes, so 128 follows 127 even where char is signed.
  for (int i = 0; i < n; ++i) kv.emplace_back(std::string(1, static_cast<char>(i)), 0);
  return build_map(kv);
}

// The cases sit on both sides of each change in layout: 33 transitions are the first with an
// index, and 64 the first with a count byte. A count of 256 does not fit that byte and is stored
// as 1.
TEST(FstBuilder, LargeNodesCarryAnIndexAndACountByte) {
  struct Case {
    int n;
    std::size_t root_size;  // bytes of the root node
    int count_byte;         // -1: the count lives in the state byte
  };
  // Root bytes: n deltas + n inputs + [256 index] + sizes + [count] + state.
  for (const Case& c :
       {Case{32, 32 * 2 + 2, -1}, Case{33, 33 * 2 + 256 + 2, -1}, Case{63, 63 * 2 + 256 + 2, -1},
        Case{64, 64 * 2 + 256 + 3, 64}, Case{256, 256 * 2 + 256 + 3, 1}}) {
    SCOPED_TRACE(c.n);
    const auto bytes = fan_out(c.n);
    // The targets are all the final leaf, so the root is the only node written, between 16 header
    // bytes and 20 of footer and checksum. For 32 transitions that makes 16 + 66 + 20 = 102.
    EXPECT_EQ(bytes.size(), 16 + c.root_size + 20);
    const std::size_t state_at = 16 + c.root_size - 1;
    if (c.count_byte < 0) {
      EXPECT_EQ(bytes[state_at], c.n);
    } else {
      EXPECT_EQ(bytes[state_at], 0);
      EXPECT_EQ(bytes[state_at - 1], c.count_byte);
    }
    auto image = FstImage::open(bytes);
    ASSERT_THAT(image, IsOk());
    // Goes through all 256 bytes, so that inputs without a transition are seen to miss.
    for (int i = 0; i < 256; ++i) {
      auto v = image->get(std::string(1, static_cast<char>(i)));
      ASSERT_THAT(v, IsOk());
      EXPECT_EQ(v->has_value(), i < c.n) << i;
    }
    auto all = FstStream::all(*image);
    ASSERT_THAT(all, IsOk());
    EXPECT_EQ(all->collect()->size(), static_cast<std::size_t>(c.n));
  }
}

TEST(FstBuilder, CommonInputsLiveInTheStateByte) {
  // The node after "a" is a single node to the final leaf: delta 0, sizes 0x10, then the
  // input byte only when it is not one of the common inputs.
  const auto t = build_map({{"at", 1}});
  // The value 1 sits on the root's transition, so this node stores no output.
  EXPECT_EQ(std::vector<std::uint8_t>(t.begin() + 16, t.begin() + 19), hex({0x00, 0x10, 0x81}));
  const auto w = build_map({{"aW", 1}});
  EXPECT_EQ(std::vector<std::uint8_t>(w.begin() + 16, w.begin() + 20),
            hex({0x00, 0x10, 'W', 0x80}));
}

TEST(FstBuilder, WritesToAFile) {
  vimo::testing::TempDir dir;
  const auto path = dir.path() / "0.term_dictionary";
  auto sink = FileSink::create(path);
  ASSERT_THAT(sink, IsOk());
  auto builder = FstBuilder::create(std::move(*sink));
  ASSERT_THAT(builder, IsOk());
  ASSERT_THAT(builder->insert("abc", 5), IsOk());
  ASSERT_THAT(builder->insert("abd", 3), IsOk());
  auto done = std::move(*builder).finish();
  ASSERT_THAT(done, IsOk());
  // The cast holds because finish() hands back the sink given to create(). It is closed before the
  // file is read.
  ASSERT_THAT(static_cast<FileSink&>(**done).close(), IsOk());
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(on_disk, build_map({{"abc", 5}, {"abd", 3}}));
  auto image = FstImage::open_file(path);
  ASSERT_THAT(image, IsOk());
  EXPECT_THAT(image->verify_checksum(), IsOk());
  EXPECT_EQ(*image->get("abc").value(), 5u);
}

// A sink that takes nothing: the builder reports the short write and stays failed.
class StuckSink final : public Sink {
 public:
  std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t>) override {
    return 0;
  }
};

TEST(FstBuilder, ReportsASinkThatAcceptsNothing) {
  auto builder = FstBuilder::create(std::make_unique<StuckSink>());
  ASSERT_THAT(builder, IsOk());  // the header is still buffered
  // The image is far below the buffer size, so the sink is first called by the flush in finish().
  auto done = std::move(*builder).finish();
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().is_io());
  EXPECT_EQ(done.error().to_string(), "I/O error");
  EXPECT_EQ(done.error().cause_text(), "failed to write whole buffer");
}

}  // namespace
}  // namespace vimo::transducer
