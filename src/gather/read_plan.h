// The read plan: what the listing needs to learn about the files it reads,
// decided once for the run from the settings (by the driver, before the
// first file is read) and obeyed by the gathering in place of the settings:
// which calls to make for each entry, which names to keep (entry_wanted),
// and the order in which the walk will take a directory's subdirectories.
#pragma once

#include <fnmatch.h>

#include "src/base/settings.h"

// The names of a directory's entries that are listed.
struct entry_filter {
  const ignore_pattern *ignore_patterns = nullptr;  // a name matching any of them is left out
  bool list_dot_dirs = false;  // names starting with "." are kept, "." and ".." too
  bool list_hidden = false;    // names starting with "." are kept, but "." and ".."
};

// The order in which the walk will take a directory's subdirectories, as
// the sort will leave them: by the bytes of their names (the name sort in
// a collation that orders by bytes), reversed or not; as_read where the
// order cannot be known before the sort (the read-ahead then takes them in
// the order they are read).
enum class walk_order { as_read, bytes, bytes_reversed };

struct read_plan {
  bool follow_links = false;  // a symbolic link's target is examined in its place
  time_kind stamp = time_modified;  // the time stamp kept of each status
  // The index number and blocks are kept with a status that needs no more.
  bool keep_index = false;
  // Every entry of a directory is examined (its status read); else, with
  // examine_unknown_kinds, only those whose kind the directory does not
  // give; else none. Operands always are.
  bool examine_all = false;
  bool examine_unknown_kinds = false;
  // The kinds a directory records for its entries are taken, unless its
  // first entry's status cannot be read (then every entry is examined, so
  // that each failure is reported).
  bool kinds_from_entries = false;
  bool link_text = false;    // the text of an examined link entry is read
  bool link_target = false;  // and its target's status (an operand's always has its text read)
  // An operand that is a link to a directory stands for that directory.
  bool operands_stand_for_targets = false;
  bool dirs_as_files = false;  // an operand directory is listed as a file, not its entries
  bool recurse = false;        // the subdirectories of each listed directory are listed too
  entry_filter filter = {};
  walk_order order = walk_order::as_read;
};

// Whether a name read from a directory is listed under plan: not when an
// ignore pattern matches it; a name starting with "." only when dot
// directories are listed, or hidden names are and it is neither "." nor "..".
inline bool entry_wanted(const read_plan &plan, const char *name) {
  const entry_filter &filter = plan.filter;
  for (const ignore_pattern *p = filter.ignore_patterns; p; p = p->next)
    if (fnmatch(p->pattern, name, FNM_PERIOD) == 0) return false;
  if (filter.list_dot_dirs || name[0] != '.') return true;
  return filter.list_hidden && !(name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
