// Fitting the slices of a hash-ordered directory together (slice_join.h).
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
