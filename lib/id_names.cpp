// Owner and group names, each id looked up at most once per run.
#include "lib/id_names.h"

#include <grp.h>
#include <pwd.h>

#include "lib/diagnose.h"

namespace {

// The two caches, newest record first, and the number of database queries.
struct id_name_caches {
  id_name_record *user_names;
  id_name_record *group_names;
  unsigned long queries;
};

id_name_caches caches;

id_database database = {getpwuid, getgrgid};

// The cached record for id in list, or null.
const id_name_record *find_record(const id_name_record *list, unsigned long id) {
  for (const id_name_record *record = list; record; record = record->next)
    if (record->id == id) return record;
  return nullptr;
}

// Puts a record for id with a copy of name (none when null) at the front of
// *list and returns the cached name.
const char *remember(id_name_record **list, unsigned long id, const char *name) {
  auto *record = static_cast<id_name_record *>(heap_alloc(sizeof(id_name_record)));
  record->id = id;
  record->name = name ? heap_strdup(name) : nullptr;
  record->next = *list;
  *list = record;
  return record->name;
}

}  // namespace

const char *user_name_of(uid_t uid) {
  if (const id_name_record *record = find_record(caches.user_names, uid)) return record->name;
  ++caches.queries;
  const passwd *entry = database.user_entry(uid);
  return remember(&caches.user_names, uid, entry ? entry->pw_name : nullptr);
}

const char *group_name_of(gid_t gid) {
  if (const id_name_record *record = find_record(caches.group_names, gid)) return record->name;
  ++caches.queries;
  const group *entry = database.group_entry(gid);
  return remember(&caches.group_names, gid, entry ? entry->gr_name : nullptr);
}

id_database use_id_database(id_database replacement) {
  const id_database replaced = database;
  database = replacement;
  return replaced;
}

unsigned long id_database_queries() { return caches.queries; }
