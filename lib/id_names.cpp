// Placeholder until the owner and group name caches are written.
#include "lib/id_names.h"

const char *user_name_of(uid_t) { return nullptr; }
const char *group_name_of(gid_t) { return nullptr; }
unsigned long id_database_queries() { return 0; }
