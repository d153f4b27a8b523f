// How slices of a hash-ordered directory fit together: whether what one
// reader read of a range of positions holds the directory's next entries,
// given where those before it end; and how large a slice's reader makes
// its reads. Pure functions of the slices' spans, so that these rules can
// be tested alone.
//
// A position in a hash-ordered directory is a hash: the position after an
// entry (its d_off) is the next entry's hash, and a reader that seeks to a
// position reads on from the first entry at or after it. Readers that each
// read one range of positions (a slice), put one after the other, thus give
// the entries of one reader reading the whole directory, in its order,
// wherever each slice fits.
#pragma once

#include <cstddef>
#include <cstdint>

// Positions in a hash-indexed ext4 directory, as a 64-bit reader sees them:
// the major hash (its lowest bit always clear) shifted down by one, then
// the minor hash.
constexpr uint64_t hash_position_end = 0x7fffffffffffffff;  // after the last entry
constexpr uint64_t dot_dot_position = uint64_t{1} << 32;    // ".." has major hash 2, minor 0

// One slice as its reader read it.
struct slice_span {
  uint64_t from;   // the first position of the range
  uint64_t to;     // the position after its last
  uint64_t after;  // with entries read: the last one's d_off, where the next entry lies
  size_t count;    // entries read: those from its first read on, until one lies at or after to
  bool ended;      // a read found the end of the directory
  bool sound;      // every read succeeded and each d_off was at least the one before
};

enum slice_fit {
  slice_taken,   // its entries are the directory's next ones
  slice_passed,  // no entry lies in its range: its reader read on into later ones
  slice_broken,  // it does not fit: the one reader is to read on from where the slices end
};

// Whether the slice span, read after those before it whose entries end
// where *next says (the exact position of the next entry), holds the
// directory's next entries; when taken, *next becomes where its own end.
slice_fit fit_slice(const slice_span &span, uint64_t *next);

// Fits every slice of spans in turn from position start, as the reading
// does: false when one is broken or the last ends before the directory's
// end. Sets taken[k] for each slice whose entries are the directory's.
bool join_slices(const slice_span *spans, size_t count, uint64_t start, bool *taken);

// Each slice reader's reads at most: what it reads past the end of its
// slice is thrown away, at most one read's worth.
constexpr size_t slice_read_size = 16 * 1024;

// How many bytes the next read of the slice span asks for, its reader
// being at position at, having read bytes of entries: slice_read_size,
// unless the entries so far (hashes are spread evenly over the positions)
// tell that fewer remain before the slice's end; then about as many bytes
// as they take and a quarter more (2 KiB at least), as a read gives the
// entries that fit. Asked before every entry a reader reads, so inline and
// without a division until the end of the range draws near.
inline size_t next_read_size(const slice_span &span, uint64_t at, size_t bytes) {
  constexpr size_t smallest = 2048;
  if (span.count < 64 || at <= span.from) return slice_read_size;
  const double covered = static_cast<double>(at - span.from);
  const double remaining = static_cast<double>(span.to - at);
  // The wanted size below, bytes * remaining / covered * 1.25 + 512, times
  // covered.
  const double scaled = static_cast<double>(bytes) * remaining * 1.25 + 512 * covered;
  if (scaled >= static_cast<double>(slice_read_size) * covered) return slice_read_size;
  const double wanted = static_cast<double>(bytes) * remaining / covered * 1.25 + 512;
  if (wanted >= slice_read_size) return slice_read_size;
  return wanted < smallest ? smallest : static_cast<size_t>(wanted);
}
