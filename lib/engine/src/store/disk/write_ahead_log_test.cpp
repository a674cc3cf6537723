/*
 * Exercises the log against an in-memory file system: round trips and clearing, damaged tails, and
 * injected write and sync failures. The tests mostly check a result by opening a second log on the
 * same path, so they see what is in the file and not what the first log remembers. Dropping
 * unsynced data stands for a power cut, and the fault wrapper makes chosen operations fail until
 * it is healed.
 */
#include "lib/engine/src/store/disk/write_ahead_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "tests/support/result_matchers.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;

WalRecord create(std::uint32_t id) { return WalRecord{WalRecord::Kind::Create, id, {}}; }

// The id stays 0 because a flush record does not encode one and decoding leaves the default; the
// defaulted equality compares that member too.
WalRecord flush_begin() {
  return WalRecord{WalRecord::Kind::FlushBegin, 0, {{"title", 3}, {"year", 1}}};
}

// Opens with syncing on, the default. Tests call it repeatedly on one file system, so
// create_dir_all has to succeed for a directory that already exists.
std::unique_ptr<WriteAheadLog> open_ok(FileSystem& fs) {
  EXPECT_THAT(fs.create_dir_all("/i"), IsOk());
  auto log = WriteAheadLog::open(fs, "/i/write_ahead.log");
  EXPECT_THAT(log, IsOk());
  return log ? std::move(*log) : nullptr;
}

TEST(WriteAheadLog, RecordsComeBackAndClearEmptiesTheFile) {
  MemFileSystem mem;
  {
    auto log = open_ok(mem);
    ASSERT_TRUE(log->empty());
    ASSERT_THAT(log->append(create(7)), IsOk());
    ASSERT_THAT(log->append(flush_begin()), IsOk());
    ASSERT_THAT(log->append(create(8)), IsOk());
  }
  // Layout of a create record: length 5, CRC-32 of the payload, kind 1, the id.
  const std::string bytes = *mem.contents("/i/write_ahead.log");
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x05\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(8, 5), std::string("\x01\x07\x00\x00\x00", 5));
  mem.drop_unsynced_data();  // every append was synced
  auto log = open_ok(mem);
  EXPECT_THAT(log->read_records().value(), ElementsAre(create(7), flush_begin(), create(8)));
  ASSERT_THAT(log->clear(), IsOk());
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(mem.contents("/i/write_ahead.log")->size(), 0u);

  // A log opened without syncing (a store whose key-value stores do not sync) keeps its
  // appends in memory until they are written out (before the stores write what refers to
  // them), and loses them to a power cut.
  auto quiet = WriteAheadLog::open(mem, "/i/quiet.log", false);
  ASSERT_THAT(quiet, IsOk());
  ASSERT_THAT((*quiet)->append(create(1)), IsOk());
  // The second log finds an empty file while the first still holds its record in memory; empty()
  // below counts that record.
  EXPECT_THAT(WriteAheadLog::open(mem, "/i/quiet.log").value()->read_records().value(), ElementsAre());
  EXPECT_FALSE((*quiet)->empty());
  ASSERT_THAT((*quiet)->write_pending(), IsOk());
  EXPECT_THAT(WriteAheadLog::open(mem, "/i/quiet.log").value()->read_records().value(),
              ElementsAre(create(1)));
  // write_pending wrote the record without a sync. The open above found a clean log and so neither
  // truncated nor synced it, which leaves the record to be lost here.
  mem.drop_unsynced_data();
  EXPECT_THAT(WriteAheadLog::open(mem, "/i/quiet.log").value()->read_records().value(),
              ElementsAre());
}

TEST(WriteAheadLog, ATornOrDamagedTailEndsTheLogAndIsCutOff) {
  const std::string good = encode_wal_record(create(1));
  const std::string second = encode_wal_record(create(2));
  std::string bad_checksum = second;
  bad_checksum[4] ^= 1;
  std::string unknown_kind = encode_wal_record(create(2));
  unknown_kind[8] = 9;
  // The first tail is shorter than a header. The second has 12 of 13 bytes, so its header promises
  // 5 payload bytes where 4 remain. The last is a bare header whose length exceeds kMaxPayload and
  // is rejected before its checksum is looked at.
  const std::string tails[] = {second.substr(0, 3), second.substr(0, second.size() - 1),
                               bad_checksum, unknown_kind,
                               std::string("\xff\xff\xff\xff\0\0\0\0", 8)};
  for (const std::string& tail : tails) {
    MemFileSystem mem;
    mem.set_contents("/i/write_ahead.log", good + tail);
    auto log = open_ok(mem);
    EXPECT_THAT(log->read_records().value(), ElementsAre(create(1))) << tail.size();
    EXPECT_EQ(*mem.contents("/i/write_ahead.log"), good);
    // Lands at offset 13, right behind the good record, which the reopened log confirms by reading
    // both.
    ASSERT_THAT(log->append(create(3)), IsOk());
    EXPECT_THAT(open_ok(mem)->read_records().value(), ElementsAre(create(1), create(3)));
  }
}

TEST(WriteAheadLog, AFailedAppendIsTakenBack) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  auto log = open_ok(faults);
  ASSERT_THAT(log->append(create(1)), IsOk());
  faults.fail_write(1, 3);  // torn
  EXPECT_THAT(log->append(create(2)),
              IsErrorWithText(HasSubstr("Storage related error occurred: WAL write error: "
                                        "WriteError(")));
  faults.heal();
  // Succeeds without a clear: the failed write was cut back to the end of record 1, so the log was
  // not marked broken.
  ASSERT_THAT(log->append(create(3)), IsOk());
  EXPECT_THAT(open_ok(mem)->read_records().value(), ElementsAre(create(1), create(3)));
  // After a failed sync the log refuses appends until it is cleared.
  faults.fail_sync(1);
  EXPECT_FALSE(log->append(create(4)));
  faults.heal();
  // The fault is already healed, so this refusal comes from the log's own broken state, not from
  // the file system.
  EXPECT_FALSE(log->append(create(5)));
  ASSERT_THAT(log->clear(), IsOk());
  EXPECT_THAT(log->append(create(6)), IsOk());
}

}  // namespace
}  // namespace vimo::engine
