// The table of file entries of one listing, and adding one file to it.
//
// add_file_entry() reads as much about a file as the settings need: nothing
// at all for a directory entry when only names are printed, its status for
// the long format and the sorts by time or size, and the link target for
// operands, the long format and colored link targets.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

enum file_kind : uint8_t {
  kind_unknown,        // status not read
  kind_directory,      // a directory listed as an entry
  kind_normal,         // neither a directory nor a symbolic link
  kind_symlink,        // a symbolic link (its own status)
  kind_arg_directory,  // a directory operand whose contents are to be listed
};

// The part of a file's status every listing that reads it uses, in 16
// bytes, so that the statuses of a million files stay small. Only one time
// stamp is kept, the one the settings choose for both the long line and the
// sort by time. The size and the link count are kept here when they fit,
// which they do for nearly every file; a larger one (or a negative size) is
// kept whole in the file's file_more, and the field here holds the escape
// value wide_size or wide_nlink. The owner and group are a place in the
// listing's file_owners, which holds the pairs a directory's files have
// (a few, mostly), or wide_owner: then they are in the file_more. Read
// them with size_of, nlink_of, uid_of and gid_of.
struct file_status {
  time_t stamp;              // the time stamp listing_settings.time_used chooses, in whole seconds
  uint64_t small_size : 35;  // size in bytes (below 32 GiB), or wide_size
  uint64_t small_nlink : 3;  // link count, or wide_nlink
  uint64_t owner : 8;        // place of the owner and group in file_owners, or wide_owner
  uint64_t has_more : 1;     // the record is followed by the file's file_more (more_of)
  uint64_t has_index : 1;    // else by its file_index (index number and blocks alone)
  uint64_t st_mode : 16;     // file type and permission bits
};

constexpr uint64_t wide_size = (uint64_t{1} << 35) - 1;
constexpr uint64_t wide_nlink = (1u << 3) - 1;
constexpr unsigned wide_owner = (1u << 8) - 1;

// The owner and group pairs of the files of the listing, in the order first
// met, and a hash table of their places; reset with the table. Main thread
// only.
constexpr unsigned owner_slot_count = 512;

struct file_owners_record {
  uid_t uid[wide_owner];
  gid_t gid[wide_owner];
  uint16_t slot_of[wide_owner];          // where each pair lies in slots
  uint16_t slots[owner_slot_count];      // 1 + a pair's place, or 0: free
  unsigned count;
  unsigned last;  // the place found last, tried first
};

extern file_owners_record file_owners;

// What is known about a symbolic link beyond its own status. The text lies
// just after the record, and one free releases both.
struct file_link {
  char *name;   // the link's target text
  mode_t mode;  // mode of the link's target, 0 when unknown
  bool ok;      // the link's target exists
};

// A new link record on the heap holding a copy of text, freed with free().
file_link *new_file_link(const char *text, mode_t mode, bool ok);

// The part of a file's status and what else only some files or some
// listings need (see needs_more_status), kept apart so that the others
// carry no room for it.
struct file_more {
  ino_t st_ino;          // index number
  // A character or block device: the device it stands for (the platform's
  // st_rdev). Any other file: the device of the file system holding it (its
  // st_dev), which the recursion's identity check reads for directories.
  dev_t device;
  blkcnt_t st_blocks;    // allocated 512-byte blocks
  off_t st_size;         // the whole size, link count, owner and group, for those that
  nlink_t st_nlink;      // file_status does not hold
  uid_t st_uid;
  gid_t st_gid;
  file_link *link;       // owned, or null: no link text was read
};

// Whether the table keeps a file_more for a file of the given mode: for
// directories (their identity) and device files (their device numbers).
// Links with a text read, operands, and files whose size, link count or
// owner file_status does not hold, have one too. Any other file has a
// file_index when the index numbers or the block counts are shown.
bool needs_more_status(mode_t mode);

// What a file that needs no file_more keeps when index numbers or block
// counts are shown.
struct file_index {
  ino_t st_ino;
  blkcnt_t st_blocks;
};

// The 512-byte blocks a listing counts for a file of the given mode and
// allocated blocks, in its total line and its block column: the blocks of a
// regular file or a directory, 0 for every other type (links, devices,
// pipes, sockets).
uint64_t counted_blocks(mode_t mode, blkcnt_t blocks);

// What is known about a file beyond its name and kind, kept apart from the
// entries so that a listing of names carries no room for status fields. In
// the table's pool, a record with has_more set is followed by its file_more.
struct file_details {
  file_status status;  // meaningful only when the status was read
};

// A details record and its file_more or file_index, as the pool keeps them.
struct file_details_with_more {
  file_details details;
  file_more more;
};
struct file_details_with_index {
  file_details details;
  file_index index;
};

// The file's file_index, or null when it has none.
inline const file_index *index_of(const file_details *details) {
  if (!details->status.has_index) return nullptr;
  return &reinterpret_cast<const file_details_with_index *>(details)->index;
}

// The file's file_more, or null when it was not kept.
inline const file_more *more_of(const file_details *details) {
  if (!details->status.has_more) return nullptr;
  return &reinterpret_cast<const file_details_with_more *>(details)->more;
}

// The size in bytes and the link count of the file.
inline off_t size_of(const file_details *details) {
  const file_status &status = details->status;
  return status.small_size != wide_size ? static_cast<off_t>(status.small_size)
                                        : more_of(details)->st_size;
}
inline nlink_t nlink_of(const file_details *details) {
  const file_status &status = details->status;
  return status.small_nlink != wide_nlink ? static_cast<nlink_t>(status.small_nlink)
                                          : more_of(details)->st_nlink;
}

// The owner and group numbers of the file.
inline uid_t uid_of(const file_details *details) {
  const unsigned owner = details->status.owner;
  return owner != wide_owner ? file_owners.uid[owner] : more_of(details)->st_uid;
}
inline gid_t gid_of(const file_details *details) {
  const unsigned owner = details->status.owner;
  return owner != wide_owner ? file_owners.gid[owner] : more_of(details)->st_gid;
}

// The index number of the file, 0 when neither its file_more nor its
// file_index was kept; the device field (see file_more), 0 when its
// file_more was not kept.
inline ino_t inode_of(const file_details *details) {
  if (const file_more *more = more_of(details)) return more->st_ino;
  const file_index *index = index_of(details);
  return index ? index->st_ino : 0;
}
inline dev_t device_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? more->device : 0;
}

// The blocks counted for the file (see counted_blocks); 0 when neither its
// file_more nor its file_index was kept.
inline uint64_t counted_blocks_of(const file_details *details) {
  const file_more *more = more_of(details);
  const file_index *index = index_of(details);
  if (!more && !index) return 0;
  return counted_blocks(details->status.st_mode, more ? more->st_blocks : index->st_blocks);
}

// The link record of the file, or null when no link text was read.
inline const file_link *link_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? more->link : nullptr;
}
// The link's target text, or null when none was read.
inline const char *link_name_of(const file_details *details) {
  const file_link *link = link_of(details);
  return link ? link->name : nullptr;
}
// The mode of the link's target, 0 when unknown.
inline mode_t link_mode_of(const file_details *details) {
  const file_link *link = link_of(details);
  return link ? link->mode : 0;
}
// Whether the link's target exists.
inline bool link_ok_of(const file_details *details) {
  const file_link *link = link_of(details);
  return link && link->ok;
}

// The table's pool of details records: blocks of details_block_units
// eight-byte units, kept from one listing to the next and refilled from the
// first. A record is found by its number, the place of its first unit:
// block << details_block_shift | unit. Number 0 is the shared empty record
// (all zero, never written) of the entries whose status was not read.
constexpr unsigned details_block_shift = 13;
constexpr uint32_t details_block_units = uint32_t{1} << details_block_shift;

struct details_pool_record {
  char **blocks;     // the blocks, the first one always there
  size_t count;      // blocks allocated
  size_t capacity;   // room in blocks
  size_t current;    // the block being filled
  uint32_t used;     // its units taken
};

extern details_pool_record details_pool;

// The details record numbered number.
inline const file_details *details_at(uint32_t number) {
  return reinterpret_cast<const file_details *>(
      details_pool.blocks[number >> details_block_shift] +
      size_t{8} * (number & (details_block_units - 1)));
}

// An entry's details record, by its number in the table's pool: four bytes
// where a pointer takes eight. It reads as a pointer to the record
// (entry.details->status, inode_of(entry.details)); a zeroed one is the
// shared empty record.
struct details_ref {
  uint32_t number;
  const file_details *operator->() const { return details_at(number); }
  operator const file_details *() const { return details_at(number); }
};

// A new details record in the table's pool for a file whose status is from
// (what keep_status keeps of it), with its file_more when keep_more is set,
// when needs_more_status asks for one, when link is given (the record takes
// it over) or when the size or link count are too wide. Valid until the next
// reset_file_table.
details_ref new_file_details(const struct stat &from, file_link *link, bool keep_more);

// One file of a listing: 16 bytes, so that a table of a million names stays
// small and sorting moves little.
struct file_entry {
  char *name;              // owned: on the heap, or in the table's name pool (see name_pooled)
  details_ref details;     // in the table's pool; 0: the status was not read
  uint32_t name_length : 23;  // strlen(name); a longer name ends the run as memory exhausted
  // The name lies in the table's name pool, which reset_file_table releases
  // as a whole; only names of entries found in a directory are pooled, never
  // those of operands.
  bool name_pooled : 1;
  file_kind kind;
};

static_assert(sizeof(file_entry) == 16 && sizeof(file_details) == 16 &&
              sizeof(file_details_with_more) % 8 == 0 && alignof(file_details_with_more) <= 8 &&
              sizeof(file_details_with_index) % 8 == 0 && alignof(file_details_with_index) <= 8);

struct file_table_record {
  file_entry *entries;
  size_t count;
  size_t capacity;
};

extern file_table_record file_table;

// How many of the names the table holds from directories begin with each
// byte, kept as the names are copied in (while they are in the cache), so
// that the name sort need not read every name once more to put its keys in
// buckets by their first bytes. Kept only when the run has one thread (on
// the pool the sort counts them in parallel). The sort checks it against the
// table and counts afresh when it does not match (after operands, for one).
struct first_byte_tally_record {
  uint32_t names[256];
  size_t total;
};

extern first_byte_tally_record first_byte_tally;

constexpr size_t initial_table_capacity = 100;

// Gives the table room for capacity entries, none used.
void init_file_table(size_t capacity);

// Releases every entry's texts (pooled names and details by emptying their
// pools); count 0.
void reset_file_table();

// Adds name (copied) found in directory (the empty text for operands).
// Returns its 512-byte blocks (0 when not a regular file or directory, when
// the status was not read, and when it could not be read: then the failure is
// reported, run_state.run_status becomes 1 and nothing is added).
uint64_t add_file_entry(const char *name, file_kind given_kind, bool command_line,
                        const char *directory);

// What examining one directory entry found beyond what it stored in the
// entry's details: what is to be reported, in the order one pass over the
// entry meets it.
struct examination {
  file_more more;      // read with the status (and the link); the table keeps it where needed
  int status_error;    // the status could not be read: reported, entry left out
  int link_error;      // the link text could not be read: reported, entry kept
  // Memory ran out: the run ends, unless it ran out on a helper thread
  // (on_helper), whose work the printing thread then does again itself.
  bool out_of_memory;
  bool on_helper;
};

// Whether the settings need anything read about a file added with
// given_kind (operands always).
bool needs_examination(bool command_line, file_kind given_kind);

// Reads into details what the settings need about the entry name of the
// directory whose path is directory and whose open descriptor is dir_fd
// (-1: none, examined by path): its status (the part in file_more into
// outcome->more), and for a symbolic link its text and its target's mode
// when they are shown (into outcome->more.link). Safe on any thread: it
// reports nothing, writes only *details and *outcome, and allocates with
// plain malloc.
void examine_entry(const char *name, const char *directory, int dir_fd, file_details *details,
                   examination *outcome);

// Adds the entry name of directory examined elsewhere (details and outcome,
// or both null when it needed no examination): reports what outcome tells
// as add_file_entry would, and leaves the entry out when its status could
// not be read (false). The table takes over outcome->more.link. Adds the
// entry's 512-byte blocks to *blocks.
bool add_examined_entry(const char *name, const char *directory, file_kind given_kind,
                        const file_details *details, const examination *outcome,
                        uint64_t *blocks);

// Adds name, found in the directory being read, to the table, leaving what
// the settings need to read about it to examine_added_entries.
void add_directory_entry(const char *name, file_kind given_kind);

// Examines the entries added by add_directory_entry since the last call (in
// parallel on the thread pool when there are many), relative to the open
// directory held by hold_listed_directory; then, in table order, reports what
// could not be read exactly as add_file_entry does, leaves out the entries
// whose status could not be read, and sets the kinds. Returns the 512-byte
// blocks of the entries kept.
uint64_t examine_added_entries(const char *directory);

// Where a file is examined: name relative to the descriptor dir_fd (AT_FDCWD:
// the working directory); path is the same file's path, for diagnostics.
struct file_location {
  int dir_fd;
  const char *name;
  const char *path;
};

// Reads the whole target text of the link at where into a new link record
// for more->link; told, the size its own status tells, is the expected
// length. On failure the path is reported, run_status becomes 1 and the link
// stays null.
void read_link_name(const file_location &where, off_t told, file_more *more);

// The path by which a link's target is reached from the current directory:
// a new heap text, or null when link_text is null.
char *link_target_path(const char *path, const char *link_text);

// While the entries of directory are added, fd is its open descriptor: their
// status is then read relative to it instead of by the whole path. Called
// with null and -1 once the directory is read, which also gives back what a
// large directory's entries took while they waited to be examined.
void hold_listed_directory(const char *directory, int fd);

// Copies the fields of the platform's status record that file_status and
// file_more keep (the size and link count in both, or escaped in *to; the
// owner and group in *more, to->owner being wide_owner until the table
// keeps the record); the time stamp is the one listing_settings.time_used
// chooses. Leaves more->link alone and to->has_more clear. Any thread.
void keep_status(const struct stat &from, file_status *to, file_more *more);

// Frees the link record of entry, if it has one.
void release_link(const file_entry &entry);

// Writes into buffer, of size bytes, the path of name inside directory ("."
// left out), as much of it as fits with its terminator; returns the length
// of the whole path (so a null buffer of size 0 measures it).
size_t join_entry_path(char *buffer, size_t size, const char *directory, const char *name);
