// The walk and its claim list with a fake helper on a scripted disk: the
// walk lists every directory once, depth first, whichever records a helper
// read ahead, in whatever order it finished them; a record still waiting is
// claimed back and read by the walk itself; a record being read is waited
// for; nothing is claimed while what was read ahead fills the bound.
#include "src/gather/walk_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/base/file_table.h"
#include "src/gather/directory_open.h"
#include "src/gather/entry_batch.h"
#include "src/gather/walk_claim.h"
#include "tests/unit/reading_scope.h"

namespace {

using texts = std::vector<std::string>;

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(4);
    reset_file_table();
    // t holds a, b and the file f; a holds x.
    dir("t", {{"a", DT_DIR}, {"b", DT_DIR}, {"f", DT_REG}});
    dir("t/a", {{"x", DT_DIR}});
    dir("t/a/x", {});
    dir("t/b", {});
    disk_.add_file("t/f", S_IFREG | 0644);
  }
  void TearDown() override {
    EXPECT_EQ(walk_top(), nullptr);
    EXPECT_EQ(walk_try_claim(), nullptr) << "nothing is left in the claim list";
    EXPECT_EQ(disk_.open_count(), 0u);
    set_walk_memory_bound(walk_memory_bound);
    reset_file_table();
    free(file_table.entries);
  }

  // A directory at path whose entries are scripted, each a file of its
  // kind (examined: the first wanted entry's status decides trust).
  void dir(const std::string &path, std::vector<scripted_entry> entries) {
    disk_.directories[path].entries = entries;
    disk_.add_file(path, S_IFDIR | 0755);
    for (const scripted_entry &entry : entries)
      if (entry.type == DT_DIR) disk_.add_file(path + "/" + entry.name, S_IFDIR | 0755);
  }

  // What a helper does with a record it claimed: reads its directory into
  // the batch and makes its subdirectories' records, then hands it back.
  void fake_read(walk_record *record, bool finish = true) {
    disk_directory directory;
    ASSERT_EQ(disk().open_directory_at(AT_FDCWD, record->path, true, &directory), 0);
    batch_reader reader;
    start_batch_reader(&reader, &directory, record->path);
    read_batch(&reader, plan_, SIZE_MAX, &record->batch);
    examine_batch(plan_, &record->batch, record->path, directory.fd);
    const entry_batch &batch = record->batch;
    for (size_t i = 0; i < batch.entries.count; ++i) {
      const batch_entry &entry = batch.entries.items[i];
      const bool directory_kind =
          entry.examined ? S_ISDIR(batch.details.items[entry.examined - 1].status.st_mode)
                         : entry.given_kind == kind_directory;
      if (!directory_kind) continue;
      walk_record *child =
          new_walk_record(record->path, batch.names.items + entry.name_offset, nullptr,
                          child_check(plan_, record->path, {}, {}), false);
      ASSERT_TRUE(record->children.grow(record->children.count + 1));
      record->children.items[record->children.count++] = child;
    }
    disk().close_directory(&directory);
    record->bytes = 1000;
    read_ahead_paths_.push_back(record->path);
    if (finish) walk_finish_claim(record, true);
  }

  // Lists the walk to its end as the printing thread does, with
  // between(path) run before each directory is listed; returns the paths
  // in the order listed.
  texts walk_all(const std::function<void(const char *)> &between = nullptr) {
    texts listed;
    while (walk_record *record = walk_next()) {
      if (between) between(record->path);
      file_identity identity = {};
      kept_directory kept = {{-1, nullptr}, nullptr};
      bool in_order = false;
      if (walk_read(plan_, record, &identity, &kept, &in_order)) {
        listed.push_back(record->path);
        walk_push_children(plan_, record, identity, &kept);
      }
      walk_release(record);
    }
    return listed;
  }

  // How many times the directory at path was opened.
  size_t openings(const std::string &path) const {
    size_t count = 0;
    for (const disk_call &call : disk_.calls)
      if ((call.op == "open" || call.op == "open-nofollow") && call.path == path) ++count;
    return count;
  }

  // -R alone: names, kinds from the directory, links followed so that the
  // scripted paths are opened as given.
  read_plan plan_ = {.follow_links = true,
                     .examine_unknown_kinds = true,
                     .kinds_from_entries = true,
                     .recurse = true};
  reading_scope gather_;
  scripted_disk &disk_ = gather_.disk;
  texts read_ahead_paths_;
};

const texts depth_first = {"t", "t/a", "t/a/x", "t/b"};

TEST_F(Walk, WithNoHelperEveryDirectoryIsReadByTheWalkItself) {
  walk_push("t");
  EXPECT_EQ(walk_all(), depth_first);
  for (const std::string &path : depth_first) EXPECT_EQ(openings(path), 1u) << path;
}

TEST_F(Walk, ClaimsComeInWalkOrderAndChildrenTakeTheirParentsPlace) {
  walk_push("t");
  walk_record *t = walk_try_claim();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->path, "t");
  EXPECT_EQ(walk_try_claim(), nullptr) << "t is being read";
  fake_read(t);
  // t/a and t/b stand where t stood; t/a is first.
  walk_record *a = walk_try_claim();
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->path, "t/a");
  walk_record *b = walk_try_claim();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->path, "t/b");
  // b finishes first; a's child still comes before b's place in the walk.
  fake_read(b);
  fake_read(a);
  walk_record *x = walk_try_claim();
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->path, "t/a/x");
  fake_read(x);
  disk_.calls.clear();
  EXPECT_EQ(walk_all(), depth_first);
  for (const std::string &path : depth_first) EXPECT_EQ(openings(path), 0u) << "read ahead";
}

TEST_F(Walk, WaitingRecordIsClaimedBackAndReadByTheWalk) {
  walk_push("t");
  fake_read(walk_try_claim());
  disk_.calls.clear();
  // t/a is still waiting when the walk reaches it: the walk reads it, and
  // its child goes to the front of the claim list, where a helper takes it
  // before the walk gets there. Nothing is read twice.
  const texts listed = walk_all([&](const char *path) {
    if (std::string(path) != "t/a/x") return;
    walk_record *next = walk_try_claim();
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->path, "t/a/x") << "not t/a, which the walk claimed back";
    fake_read(next);
  });
  EXPECT_EQ(listed, depth_first);
  EXPECT_EQ(read_ahead_paths_, (texts{"t", "t/a/x"}));
  for (const char *path : {"t/a", "t/a/x", "t/b"}) EXPECT_EQ(openings(path), 1u) << path;
}

TEST_F(Walk, RecordBeingReadIsWaitedFor) {
  walk_push("t");
  walk_record *t = walk_try_claim();
  // The helper finishes only once the walk has been waiting for a while.
  std::atomic<bool> finished{false};
  std::thread helper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake_read(t, false);
    finished = true;
    walk_finish_claim(t, true);
  });
  walk_record *record = walk_next();
  ASSERT_EQ(record, t);
  file_identity identity = {};
  kept_directory kept = {{-1, nullptr}, nullptr};
  bool in_order = false;
  ASSERT_TRUE(walk_read(plan_, record, &identity, &kept, &in_order));
  EXPECT_TRUE(finished) << "the walk waited for the helper";
  helper.join();
  ASSERT_EQ(file_table.count, 3u);
  walk_push_children(plan_, record, identity, &kept);
  walk_release(record);
  EXPECT_EQ(walk_all(), (texts{"t/a", "t/a/x", "t/b"}));
  EXPECT_EQ(openings("t"), 1u) << "opened by the helper only";
}

TEST_F(Walk, RecordGivenBackUnreadIsReadByTheWalk) {
  walk_push("t");
  walk_record *t = walk_try_claim();
  walk_finish_claim(t, false);
  EXPECT_EQ(walk_try_claim(), nullptr) << "left to the walk, not claimed again";
  EXPECT_EQ(walk_all(), depth_first);
  EXPECT_EQ(openings("t"), 1u);
}

TEST_F(Walk, NothingIsClaimedWhileWhatWasReadAheadFillsTheBound) {
  set_walk_memory_bound(1500);  // room for one record of 1000 bytes
  walk_push("t");
  fake_read(walk_try_claim());
  walk_record *a = walk_try_claim();
  ASSERT_NE(a, nullptr);
  fake_read(a);
  EXPECT_EQ(walk_try_claim(), nullptr) << "t and t/a hold 2000 bytes";
  // Once the walk has listed t, there is room again.
  walk_record *record = walk_next();
  file_identity identity = {};
  kept_directory kept = {{-1, nullptr}, nullptr};
  bool in_order = false;
  ASSERT_TRUE(walk_read(plan_, record, &identity, &kept, &in_order));
  walk_push_children(plan_, record, identity, &kept);
  walk_release(record);
  walk_record *x = walk_try_claim();
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->path, "t/a/x");
  fake_read(x);
  EXPECT_EQ(walk_all(), (texts{"t/a", "t/a/x", "t/b"}));
}

TEST_F(Walk, SubdirectoriesGoInTableOrderWhateverOrderTheHelperMadeThem) {
  walk_push("t");
  walk_record *t = walk_try_claim();
  fake_read(t, false);
  // The helper made a before b; the table, as sorted, lists b first.
  std::swap(t->batch.entries.items[0], t->batch.entries.items[1]);
  walk_finish_claim(t, true);
  EXPECT_EQ(walk_all(), (texts{"t", "t/b", "t/a", "t/a/x"}));
}

}  // namespace
