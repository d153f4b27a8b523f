// Owner and group names, each id looked up at most once per run.
//
// Answers, including "no such id", are cached for the whole run in two lists
// of id_name_record, newest first. Returned names belong to the cache.
// A database that cannot be read is not "no such id": for want of memory the
// run ends in "memory exhausted"; any other failure leaves that one answer
// out of the cache, is reported once per database, and marks the run failed.
#pragma once

#include <sys/types.h>

struct id_name_record {
  unsigned long id;  // a uid_t or a gid_t, held in full
  char *name;  // null when the database has no entry
  id_name_record *next;
};

// The user name for uid, or null when it has none or the user database
// could not be read.
const char *user_name_of(uid_t uid);
// The group name for gid, or null when it has none or the group database
// could not be read.
const char *group_name_of(gid_t gid);

// Whether the name of uid (of gid) is known without asking the database: a
// name, or the absence of one, found by an earlier lookup. Stores the name
// (null when it has none) in *name when known. Asks nothing and changes
// nothing, so other threads may call these while no lookup is made.
bool known_user_name(uid_t uid, const char **name);
bool known_group_name(gid_t gid, const char **name);

// Whether a database could not be read during the run (the run's exit status
// is then 1).
bool id_lookup_failed();

struct passwd;
struct group;

// The database lookups behind the caches, getpwuid and getgrgid unless
// replaced (tests answer from a script instead of the system's databases).
struct id_database {
  passwd *(*user_entry)(uid_t uid);
  group *(*group_entry)(gid_t gid);
};

// Makes the caches ask database from now on; returns the one it replaces.
id_database use_id_database(id_database database);

// How many times the user and group databases have been asked (for tests).
unsigned long id_database_queries();
