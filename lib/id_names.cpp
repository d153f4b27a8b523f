// Owner and group names, each id looked up at most once per run.
#include "lib/id_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

#include "lib/diagnose.h"
#include "lib/translate.h"

namespace {

// The two caches, newest record first, the number of database queries, and
// which databases have failed to answer.
struct id_name_caches {
  id_name_record *user_names;
  id_name_record *group_names;
  unsigned long queries;
  bool user_failure;
  bool group_failure;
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

// Whether a lookup that found nothing, leaving errnum behind, failed rather
// than found no entry. The C library leaves the error number as it was for an
// id without an entry; some name services set ENOENT or ESRCH for it. Memory
// exhaustion ends the run; another failure is reported the first time it
// happens to a database, with message naming the database.
bool lookup_failed(int errnum, bool *failed_before, const char *message) {
  if (errnum == 0 || errnum == ENOENT || errnum == ESRCH) return false;
  if (errnum == ENOMEM) out_of_memory();
  if (!*failed_before) diagnose(0, errnum, "%s", message);
  *failed_before = true;
  return true;
}

}  // namespace

const char *user_name_of(uid_t uid) {
  if (const id_name_record *record = find_record(caches.user_names, uid)) return record->name;
  ++caches.queries;
  errno = 0;
  const passwd *entry = database.user_entry(uid);
  if (!entry &&
      lookup_failed(errno, &caches.user_failure, translate("cannot read the user database")))
    return nullptr;
  return remember(&caches.user_names, uid, entry ? entry->pw_name : nullptr);
}

const char *group_name_of(gid_t gid) {
  if (const id_name_record *record = find_record(caches.group_names, gid)) return record->name;
  ++caches.queries;
  errno = 0;
  const group *entry = database.group_entry(gid);
  if (!entry &&
      lookup_failed(errno, &caches.group_failure, translate("cannot read the group database")))
    return nullptr;
  return remember(&caches.group_names, gid, entry ? entry->gr_name : nullptr);
}

bool known_user_name(uid_t uid, const char **name) {
  const id_name_record *record = find_record(caches.user_names, uid);
  if (record) *name = record->name;
  return record != nullptr;
}

bool known_group_name(gid_t gid, const char **name) {
  const id_name_record *record = find_record(caches.group_names, gid);
  if (record) *name = record->name;
  return record != nullptr;
}

bool id_lookup_failed() { return caches.user_failure || caches.group_failure; }

id_database use_id_database(id_database replacement) {
  const id_database replaced = database;
  database = replacement;
  return replaced;
}

unsigned long id_database_queries() { return caches.queries; }
