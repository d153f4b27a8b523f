// Entry batches on a scripted disk: which entries are kept, when the
// directory's types are trusted, what is examined and when, and the order
// in which adding a batch reports what reading and examining it met.
#include "src/gather/entry_batch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "tests/unit/reading_scope.h"

namespace {

using texts = std::vector<std::string>;

class EntryBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(4);
    reset_file_table();
    disk_.add_file("d/f", S_IFREG | 0644, 16);
    disk_.add_file("d/s", S_IFDIR | 0755, 8);
    disk_.add_file("d/u", S_IFREG | 0600, 2);
    disk_.directories["d"].entries = {{".", DT_DIR}, {"..", DT_DIR},     {"f", DT_REG},
                                      {".hidden", DT_REG}, {"gone", DT_REG, unscripted_position, true},
                                      {"s", DT_DIR}, {"u", DT_UNKNOWN}};
    ASSERT_EQ(disk().open_directory_at(AT_FDCWD, "d", true, &directory_), 0);
    start_batch_reader(&reader_, &directory_, "d");
  }
  void TearDown() override {
    release_batch(&batch_);
    disk().close_directory(&directory_);
    reset_file_table();
    free(file_table.entries);
  }

  // The calls after the opening, as texts.
  texts calls() const {
    texts all = disk_.call_texts();
    all.erase(all.begin());
    return all;
  }
  texts batch_names() const {
    texts kept;
    for (size_t i = 0; i < batch_.entries.count; ++i)
      kept.push_back(batch_.names.items + batch_.entries.items[i].name_offset);
    return kept;
  }
  texts table_names() const {
    texts kept;
    for (size_t i = 0; i < file_table.count; ++i) kept.push_back(file_table.entries[i].name);
    return kept;
  }
  // What add_batch reports on standard error, and the blocks it counts.
  std::string add(uint64_t *blocks = nullptr) {
    ::testing::internal::CaptureStderr();
    const uint64_t counted = add_batch(plan_, &batch_, "d", directory_.fd);
    if (blocks) *blocks = counted;
    return ::testing::internal::GetCapturedStderr();
  }

  // A recursive listing of names alone: kinds from the directory's records.
  read_plan plan_ = {.examine_unknown_kinds = true, .kinds_from_entries = true, .recurse = true};
  reading_scope gather_;
  scripted_disk &disk_ = gather_.disk;
  disk_directory directory_ = {-1, nullptr};
  batch_reader reader_ = {};
  entry_batch batch_;
};

TEST_F(EntryBatch, FirstWantedEntryDecidesTrustAndOnlyUnknownKindsWait) {
  EXPECT_FALSE(read_batch(&reader_, plan_, 100, &batch_));
  EXPECT_TRUE(batch_.ended);
  // Hidden and deleted names are not kept; f was examined as soon as it
  // was read, and its status could be read: s takes its kind from the
  // directory, u (no type given) waits for examine_batch.
  EXPECT_EQ(batch_names(), (texts{"f", "s", "u"}));
  EXPECT_EQ(calls(), (texts{"read d", "read d", "read d", "lstat d/f", "read d", "read d",
                            "read d", "read d"}));
  EXPECT_EQ(batch_.entries.items[1].given_kind, kind_directory);
  EXPECT_EQ(batch_.entries.items[1].examined, 0u);
  EXPECT_EQ(batch_.details.count, 2u);
  EXPECT_EQ(batch_.examined, 1u);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  EXPECT_EQ(calls().back(), "lstat d/u");
  EXPECT_TRUE(disk_.calls.back().relative);
  uint64_t blocks = 0;
  EXPECT_EQ(add(&blocks), "");
  EXPECT_EQ(table_names(), (texts{"f", "s", "u"}));
  EXPECT_EQ(file_table.entries[1].kind, kind_directory);
  EXPECT_EQ(file_table.entries[2].kind, kind_normal);
  EXPECT_EQ(blocks, 18u);
}

TEST_F(EntryBatch, UnreadableFirstStatusMakesEveryEntryExamined) {
  // A directory that can be read but not searched: no entry's status can
  // be read, and each failure is reported in the order read.
  for (const char *name : {"d/f", "d/s", "d/u"}) disk_.files[name].error = EACCES;
  read_batch(&reader_, plan_, 100, &batch_);
  EXPECT_EQ(batch_.details.count, 3u);
  EXPECT_EQ(batch_.entries.items[1].given_kind, kind_unknown);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  EXPECT_EQ(add(), "vesk: d/f: Permission denied\nvesk: d/s: Permission denied\n"
                   "vesk: d/u: Permission denied\n");
  EXPECT_EQ(table_names(), texts{});
  EXPECT_EQ(run_state.run_status, 1);
}

TEST_F(EntryBatch, LimitCountsWantedEntriesAndReadingGoesOn) {
  plan_ = {.examine_all = true};
  EXPECT_TRUE(read_batch(&reader_, plan_, 2, &batch_));
  EXPECT_EQ(batch_names(), (texts{"f", "s"}));
  // Nothing is examined while reading: every examination waits.
  EXPECT_EQ(batch_.examined, 0u);
  EXPECT_EQ(calls().back(), "read d");
  examine_batch(plan_, &batch_, "d", directory_.fd);
  add();
  clear_batch(&batch_);
  EXPECT_FALSE(read_batch(&reader_, plan_, 2, &batch_));
  EXPECT_EQ(batch_names(), (texts{"u"}));
  examine_batch(plan_, &batch_, "d", directory_.fd);
  add();
  EXPECT_EQ(table_names(), (texts{"f", "s", "u"}));
}

TEST_F(EntryBatch, FailuresAreReportedInReadOrderThenTheReadAndCloseErrors) {
  plan_ = {.examine_all = true, .link_text = true};
  disk_.files["d/f"].error = ENOENT;  // removed since it was read: left out
  disk_.add_link("d/s", "t", "d/t").link_error = EIO;  // its text unreadable: kept
  disk_.directories["d"].read_error = EACCES;
  read_batch(&reader_, plan_, 100, &batch_);
  EXPECT_TRUE(batch_.ended);
  EXPECT_EQ(batch_.read_error, EACCES);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  batch_.close_error = EIO;
  EXPECT_EQ(add(), "vesk: d/f: No such file or directory\nvesk: d/s: Input/output error\n"
                   "vesk: d: Permission denied\nvesk: d: Input/output error\n");
  EXPECT_EQ(table_names(), (texts{"s", "u"}));
  EXPECT_EQ(file_table.entries[0].kind, kind_symlink);
}

TEST_F(EntryBatch, ExaminationsCanBeSplitAcrossThreadsInRanges) {
  plan_ = {.examine_all = true};
  read_batch(&reader_, plan_, 100, &batch_);
  examine_batch_range(plan_, &batch_, "d", directory_.fd, 2, 3);
  examine_batch_range(plan_, &batch_, "d", directory_.fd, 0, 2);
  batch_.examined = batch_.details.count;
  EXPECT_EQ(calls(), (texts{"read d", "read d", "read d", "read d", "read d", "read d", "read d",
                            "lstat d/u", "lstat d/f", "lstat d/s"}));
  add();
  EXPECT_EQ(table_names(), (texts{"f", "s", "u"}));
  EXPECT_EQ(file_table.entries[1].kind, kind_directory);
}

TEST_F(EntryBatch, AHelperShortOfMemoryHasItsExaminationDoneAgainHere) {
  plan_ = {.examine_all = true};
  read_batch(&reader_, plan_, 100, &batch_);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  batch_.outcomes.items[1] = {};
  batch_.outcomes.items[1].out_of_memory = true;
  batch_.outcomes.items[1].on_helper = true;
  const size_t before = disk_.calls.size();
  EXPECT_EQ(add(), "");
  EXPECT_EQ(disk_.calls.size(), before + 1);
  EXPECT_EQ(calls().back(), "lstat d/s");
  EXPECT_EQ(file_table.entries[1].kind, kind_directory);
}

TEST_F(EntryBatch, LinkRecordsNotTakenAreFreedWithTheBatch) {
  // Run under the address sanitizer, a leak or a double free shows here.
  plan_ = {.examine_all = true, .link_text = true};
  disk_.add_link("d/s", "target", "d/f");
  read_batch(&reader_, plan_, 100, &batch_);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  ASSERT_NE(batch_.outcomes.items[1].more.link, nullptr);
  EXPECT_STREQ(batch_.outcomes.items[1].more.link->name, "target");
  clear_batch(&batch_);
  EXPECT_EQ(batch_.entries.count, 0u);
  EXPECT_FALSE(batch_.ended);
  // Refilled after the clear: the table takes the record over this time.
  EXPECT_EQ(disk().seek_directory(&directory_, 0), 0);
  read_batch(&reader_, plan_, 100, &batch_);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  add();
  EXPECT_EQ(batch_.outcomes.items[1].more.link, nullptr);
  ASSERT_EQ(file_table.count, 3u);
}

TEST_F(EntryBatch, PackedBatchAddsTheSameAndInTheOrderGiven) {
  plan_ = {.examine_all = true, .link_text = true};
  disk_.add_link("d/s", "target", "d/f");
  disk_.directories["d"].read_error = EIO;
  read_batch(&reader_, plan_, 100, &batch_);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  entry_batch packed;
  ASSERT_TRUE(pack_batch(&batch_, &packed));
  // The first batch is left empty, its room kept; the link record moved.
  EXPECT_EQ(batch_.entries.count, 0u);
  EXPECT_EQ(batch_.outcomes.count, 0u);
  ASSERT_EQ(packed.entries.count, 3u);
  EXPECT_EQ(packed.read_error, EIO);
  const uint32_t order[] = {2, 0, 1};
  ::testing::internal::CaptureStderr();
  add_batch(plan_, &packed, "d", directory_.fd, order);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: d: Input/output error\n");
  EXPECT_EQ(table_names(), (texts{"u", "f", "s"}));
  EXPECT_EQ(file_table.entries[2].kind, kind_symlink);
  release_batch(&packed);
}

using EntryBatchDeathTest = EntryBatch;

TEST_F(EntryBatchDeathTest, MemoryShortOnThisThreadEndsTheRunAfterEarlierReports) {
  plan_ = {.examine_all = true};
  disk_.files["d/f"].error = EACCES;
  read_batch(&reader_, plan_, 100, &batch_);
  examine_batch(plan_, &batch_, "d", directory_.fd);
  batch_.out_of_memory = true;
  EXPECT_EXIT(add_batch(plan_, &batch_, "d", directory_.fd), testing::ExitedWithCode(1),
              "^vesk: d/f: Permission denied\nvesk: memory exhausted\n$");
}

}  // namespace
