// The owner and group caches: one database query per distinct id, names and
// "no name" answers both remembered.
#include "lib/id_names.h"

#include <grp.h>
#include <pwd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/diagnose.h"

namespace {

// A high id that normal systems do not assign and that no earlier call of
// this process has asked about, so that the caches start empty for it.
unsigned fresh_id() {
  static unsigned next = 4000000;
  return next++;
}

TEST(IdNames, NamedIdAskedAtMostOnce) {
  const passwd *entry = getpwuid(0);
  ASSERT_NE(entry, nullptr);
  const std::string expected = entry->pw_name;

  const unsigned long before = id_database_queries();
  const char *first = user_name_of(0);
  const unsigned long after_first = id_database_queries();
  EXPECT_LE(after_first - before, 1u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(user_name_of(0), first) << "the cached copy is returned";
  EXPECT_EQ(id_database_queries(), after_first);
}

TEST(IdNames, MissingIdCachedAsNone) {
  const uid_t uid = fresh_id();
  const gid_t gid = fresh_id();
  ASSERT_EQ(getpwuid(uid), nullptr);
  ASSERT_EQ(getgrgid(gid), nullptr);
  const unsigned long before = id_database_queries();
  EXPECT_EQ(user_name_of(uid), nullptr);
  EXPECT_EQ(id_database_queries(), before + 1);
  EXPECT_EQ(user_name_of(uid), nullptr);
  EXPECT_EQ(group_name_of(gid), nullptr);
  EXPECT_EQ(group_name_of(gid), nullptr);
  EXPECT_EQ(id_database_queries(), before + 2);
}

TEST(IdNames, UserAndGroupCachesAreSeparate) {
  // The same number as user and as group is two questions.
  const unsigned shared = fresh_id();
  const unsigned long before = id_database_queries();
  EXPECT_EQ(user_name_of(shared), nullptr);
  EXPECT_EQ(group_name_of(shared), nullptr);
  EXPECT_EQ(id_database_queries(), before + 2);

  const group *entry = getgrgid(0);
  ASSERT_NE(entry, nullptr);
  const std::string expected = entry->gr_name;
  ASSERT_NE(group_name_of(0), nullptr);
  EXPECT_EQ(group_name_of(0), expected);
}

TEST(IdNames, ManyIdsEachAskedOnce) {
  // Newest first: an id added early is still found behind later ones.
  unsigned ids[50];
  for (unsigned &id : ids) id = fresh_id();
  const unsigned long before = id_database_queries();
  for (const unsigned id : ids) user_name_of(id);
  for (const unsigned id : ids) user_name_of(id);
  EXPECT_EQ(id_database_queries(), before + 50);
}

// A database that knows one user and one group under the same number and
// counts how often it is asked.
unsigned scripted_id = 0;
int scripted_questions = 0;
char scripted_user[] = "alice";
char scripted_group[] = "staff";

passwd *scripted_user_entry(uid_t uid) {
  ++scripted_questions;
  static passwd entry;
  entry.pw_name = scripted_user;
  return uid == scripted_id ? &entry : nullptr;
}

group *scripted_group_entry(gid_t gid) {
  ++scripted_questions;
  static group entry;
  entry.gr_name = scripted_group;
  return gid == scripted_id ? &entry : nullptr;
}

TEST(IdNames, AnswersComeFromTheDatabaseInUse) {
  scripted_id = fresh_id();
  const unsigned missing = fresh_id();
  scripted_questions = 0;
  const id_database replaced = use_id_database({scripted_user_entry, scripted_group_entry});
  EXPECT_STREQ(user_name_of(scripted_id), "alice");
  EXPECT_STREQ(group_name_of(scripted_id), "staff");
  EXPECT_EQ(user_name_of(missing), nullptr);
  EXPECT_STREQ(user_name_of(scripted_id), "alice");
  EXPECT_EQ(user_name_of(missing), nullptr);
  EXPECT_EQ(scripted_questions, 3);
  use_id_database(replaced);
}

// A database whose lookups of failing_id fail with failing_errno while
// failures_left lasts, and answer from the script otherwise.
unsigned failing_id = 0;
int failing_errno = 0;
int failures_left = 0;

passwd *failing_user_entry(uid_t uid) {
  if (uid == failing_id && failures_left > 0) {
    --failures_left;
    errno = failing_errno;
    return nullptr;
  }
  return scripted_user_entry(uid);
}

group *failing_group_entry(gid_t gid) {
  if (gid == failing_id && failures_left > 0) {
    --failures_left;
    errno = failing_errno;
    return nullptr;
  }
  return scripted_group_entry(gid);
}

TEST(IdNames, FailedLookupIsNotCachedAndReportedOncePerDatabase) {
  scripted_id = failing_id = fresh_id();
  failing_errno = EMFILE;
  failures_left = 4;
  const id_database replaced = use_id_database({failing_user_entry, failing_group_entry});
  testing::internal::CaptureStderr();
  EXPECT_EQ(user_name_of(failing_id), nullptr);
  EXPECT_EQ(user_name_of(failing_id), nullptr);
  EXPECT_EQ(group_name_of(failing_id), nullptr);
  EXPECT_EQ(group_name_of(failing_id), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  // Asked again once the database answers: the failure was not remembered.
  EXPECT_STREQ(user_name_of(failing_id), "alice");
  EXPECT_STREQ(group_name_of(failing_id), "staff");
  use_id_database(replaced);
  EXPECT_EQ(err, std::string(command_name) + ": cannot read the user database: " +
                     strerror(EMFILE) + "\n" + command_name +
                     ": cannot read the group database: " + strerror(EMFILE) + "\n");
  EXPECT_TRUE(id_lookup_failed());
}

TEST(IdNames, KnownNamesAreOnlyThoseLookedUp) {
  // Known: a name or its absence found by a lookup; a failed lookup leaves
  // the id unknown. Asking what is known asks the database nothing.
  scripted_id = failing_id = fresh_id();
  const unsigned missing = fresh_id();
  failing_errno = EIO;
  failures_left = 1;
  const id_database replaced = use_id_database({failing_user_entry, failing_group_entry});
  const char *name = "untouched";
  EXPECT_FALSE(known_user_name(scripted_id, &name));
  EXPECT_STREQ(name, "untouched");
  testing::internal::CaptureStderr();
  EXPECT_EQ(user_name_of(scripted_id), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(known_user_name(scripted_id, &name));
  EXPECT_STREQ(user_name_of(scripted_id), "alice");
  EXPECT_EQ(group_name_of(missing), nullptr);
  const unsigned long before = id_database_queries();
  scripted_questions = 0;
  EXPECT_TRUE(known_user_name(scripted_id, &name));
  EXPECT_STREQ(name, "alice");
  EXPECT_TRUE(known_group_name(missing, &name));
  EXPECT_EQ(name, nullptr);
  EXPECT_FALSE(known_group_name(scripted_id, &name));
  EXPECT_FALSE(known_user_name(missing, &name));
  EXPECT_EQ(id_database_queries(), before);
  EXPECT_EQ(scripted_questions, 0);
  use_id_database(replaced);
}

TEST(IdNamesDeathTest, LookupOutOfMemoryEndsTheRun) {
  const unsigned id = fresh_id();
  EXPECT_EXIT(
      {
        failing_id = id;
        failing_errno = ENOMEM;
        failures_left = 1;
        use_id_database({failing_user_entry, failing_group_entry});
        user_name_of(id);
      },
      testing::ExitedWithCode(1), "^[^:]*: memory exhausted\n$");
}

}  // namespace
