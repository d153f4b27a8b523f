// Fitting the slices of a hash-ordered directory together, and sizing
// their readers' reads (slice_join.h).
#include "src/gather/slice_join.h"

slice_fit fit_slice(const slice_span &span, uint64_t *next) {
  if (!span.sound) return slice_broken;
  if (*next >= span.to) return slice_passed;
  // The next entry lies in the range, so it is the first its reader read;
  // the reader read on until the entry after its last lies past the range.
  if (*next < span.from || span.count == 0) return slice_broken;
  if (span.after < span.to && !span.ended) return slice_broken;
  *next = span.after;
  return slice_taken;
}

bool join_slices(const slice_span *spans, size_t count, uint64_t start, bool *taken) {
  uint64_t next = start;
  for (size_t k = 0; k < count; ++k) {
    const slice_fit fit = fit_slice(spans[k], &next);
    taken[k] = fit == slice_taken;
    if (fit == slice_broken) return false;
  }
  return next == hash_position_end;
}

size_t next_read_size(const slice_span &span, uint64_t at, size_t bytes) {
  constexpr size_t smallest = 2048;
  if (span.count < 64 || at <= span.from) return slice_read_size;
  const double covered = static_cast<double>(at - span.from);
  const double remaining = static_cast<double>(span.to - at);
  const double wanted = static_cast<double>(bytes) * remaining / covered * 1.25 + 512;
  if (wanted >= slice_read_size) return slice_read_size;
  return wanted < smallest ? smallest : static_cast<size_t>(wanted);
}
