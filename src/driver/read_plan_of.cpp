// The settings that decide how much is read about each file, and the read
// plan made of them.
#include "src/driver/read_plan_of.h"

#include "src/order/sort.h"
#include "src/output/colors.h"

void derive_reading_settings(listing_settings_record *settings) {
  listing_settings_record &s = *settings;
  // A link whose target is missing has colors of its own: or for the link,
  // mi for the target text after it in the long format.
  s.check_link_color =
      s.use_color && (color_table[slot_or].bytes != nullptr ||
                      (color_table[slot_mi].bytes != nullptr && s.output_format == fmt_long));
  const bool status_shown = s.sort_by == sort_time || s.sort_by == sort_size ||
                           s.output_format == fmt_long || s.follow_links || s.show_blocks ||
                           s.show_inode;
  const bool kind_shown = s.use_color || s.indicator_style != indicator_none;
  s.kind_from_entries = s.recurse && !status_shown && !kind_shown;
  s.needs_status = status_shown || (s.recurse && !s.kind_from_entries);
  s.needs_kind = !s.needs_status && (kind_shown || s.kind_from_entries);
}

namespace {

// The walk takes subdirectories in the order the sort leaves them; only the
// name sort by bytes can be foreseen.
walk_order walk_order_of(const listing_settings_record &s) {
  if (s.sort_by != sort_name || !collation_is_bytes()) return walk_order::as_read;
  return s.sort_reverse ? walk_order::bytes_reversed : walk_order::bytes;
}

}  // namespace

read_plan read_plan_of(const listing_settings_record &settings) {
  const listing_settings_record &s = settings;
  read_plan plan;
  plan.follow_links = s.follow_links;
  plan.stamp = s.time_used;
  plan.keep_index = s.show_inode || s.show_blocks;
  plan.examine_all = s.needs_status;
  plan.examine_unknown_kinds = s.needs_kind;
  plan.kinds_from_entries = s.kind_from_entries;
  // The long format shows a link's text; colors for orphaned or missing
  // links need its target too, as indicators do.
  plan.link_text = s.output_format == fmt_long || s.check_link_color;
  plan.link_target = s.indicator_style != indicator_none || s.check_link_color;
  plan.operands_stand_for_targets = s.output_format != fmt_long;
  plan.dirs_as_files = s.dirs_as_files;
  plan.recurse = s.recurse;
  plan.filter = {s.ignore_patterns, s.list_dot_dirs, s.list_hidden};
  plan.order = walk_order_of(s);
  return plan;
}
