"""The targets bench/run checks, and the table that checks them.

A time target is the ratio of one case's median wall time to a reference
case's median from the same run; a memory target bounds a case's peak
resident size, in MiB or in bytes an entry; a count target bounds a number
read off one run (threads started). Each row prints PASS or MISS with this
run's figure, "info" where a ratio is shown without a target, and n/a when a
case of the row was not measured or the row does not apply to this run.
"""

import collections
import math

from benchlib import failed_status, median_rss_mib, median_seconds, say

# A time target: key's median over reference's median at most target (None:
# the ratio is shown, with no target). Where a row applies only to some
# runs, unmet is the reason it does not apply to this one.
Time = collections.namedtuple("Time", "key reference target what unmet", defaults=(None,))

# A peak resident size of at most limit MiB.
Memory = collections.namedtuple("Memory", "key limit what")

# A peak resident size of at most limit bytes for each of entries entries.
PerEntry = collections.namedtuple("PerEntry", "key limit entries what")

# A count (counts[key], read off a run of case) of at most limit.
Count = collections.namedtuple("Count", "key case limit what")

# What the rows depend on besides the samples: the CPUs of this run, the
# number of files of the huge directory and its label in the case names
# (None when it was not made), the delay of the sshfs link each way in ms.
Run = collections.namedtuple("Run", "cpus huge_count huge_label net_delay")

# The entries of the large directory.
LARGE_ENTRIES = 1_000_000


def size_label(count):
    """The short name of a directory of count files in case names: "10m",
    "300k", "12345"."""
    for unit, suffix in ((1_000_000, "m"), (1000, "k")):
        if count % unit == 0:
            return f"{count // unit}{suffix}"
    return str(count)

OLD = "old "


def old_key(key):
    """The name of the old build's run of case key."""
    return OLD + key


# Every listing measured both ways: the threaded run may never be slower.
THREAD_PAIRS = ["200k", "-l 200k", "-R tree", "-R usr", "-lR usr", "-U 200k", "1m", "-l 1m",
                "-1 -S 1m", "-1 -t 1m", "-1 -X 1m", "-1 -v 1m", "-l ssh1k", "-lR sshtree",
                "-R sshtree", "-lR gtree", "-R gtree"]

# The options of the start-up cases: each lists the ten-entry directory.
TINY_OPTIONS = ("-1", "-l", "-lR")


def time_targets(run):
    """The time targets, in the order printed."""
    rows = [
        Time("vesk -U 200k 1t", "base names 200k", 1.05, "-U, one thread, vs reading the names"),
        Time("vesk 200k 1t", "base sorted 200k", 0.85, "sorted, one thread, vs qsort baseline"),
        Time("vesk 200k", "base sorted 200k", 0.40, "sorted, threads, vs qsort baseline"),
        Time("vesk -l 200k 1t", "base lstat 200k", 1.10, "-l, one thread, vs lstat pass"),
        Time("vesk -l 200k", "base lstat 200k", 0.35, "-l, threads, vs lstat pass"),
        Time("vesk -l 200k", "find long 200k", 0.25, "-l, threads, vs find's long lines"),
        Time("vesk -l 1m", "base lstat 1m", 0.35, "-l on 1,000,000 vs lstat pass"),
        Time("vesk -R tree 1t", "base walk tree", 0.35, "-R, one thread, vs depth-first walk"),
        Time("vesk -R tree", "base walk tree", 0.15, "-R, threads, vs depth-first walk"),
        Time("vesk -R tree", "fdfind tree", 1.00, "-R, threads, faster than fdfind -u"),
        Time("vesk -R usr 1t", "base walk usr", 0.35, "-R /usr, one thread, vs walk"),
        Time("vesk -R usr", "base walk usr", 0.15, "-R /usr, threads, vs walk"),
        Time("vesk -R usr", "fdfind usr", 1.00, "-R /usr, threads, faster than fdfind -u"),
        Time("vesk -R usr 1t", "bfs usr", 1.00, "-R /usr, one thread, no slower than bfs"),
        Time("vesk -lR usr", "find long usr", 0.25, "-lR /usr, threads, vs find's long action"),
        Time("cold vesk -l 200k", "cold base lstat 200k", 0.35, "cold -l, threads, vs cold lstat"),
        Time("vesk -U 1m 1t", "vesk -U 200k 1t", 5.5, "-U growth, 5x entries"),
        Time("vesk 1m 1t", "vesk 200k 1t", 5.3, "sorted growth, 5x entries"),
        Time("vesk -C 200k", "vesk -1 200k", 1.50, "vertical columns vs one per line"),
        Time("vesk -x 200k", "vesk -1 200k", 1.50, "columns across vs one per line"),
    ]
    rows += sort_targets("1m", "1,000,000", ("-S", "-t", "-X", "-v"))
    rows += huge_targets(run)
    two_cores = None if run.cpus == 2 else f"for 2 CPUs, taskset -c 0,1; this run has {run.cpus}"
    for walk in ("-R", "-lR"):
        rows.append(Time(f"vesk {walk} usr", f"vesk {walk} usr 1t", 0.80,
                         f"{walk} /usr on 2 cores, threads vs one thread", two_cores))
    for option in TINY_OPTIONS:
        rows.append(Time(f"vesk {option} tiny", f"vesk {option} tiny 1t", 1.03,
                         f"tiny {option} listing within 1.03x of one thread"))
    rows.append(Time("vesk -1 tiny 1t", "C list tiny", None, "start-up: -1 vs a minimal C lister"))
    rows += ssh_targets(run)
    rows += gluster_targets()
    pairs = list(THREAD_PAIRS)
    if run.huge_label:
        pairs += [f"{options}{run.huge_label}" for options in ("", "-l ", "-1 -S ", "-1 -t ")]
    for pair in pairs:
        rows.append(Time(f"vesk {pair}", f"vesk {pair} 1t", 1.00,
                         "threads never slower than one thread"))
    return rows


BOTH_WAYS = (("", "threads"), (" 1t", "one thread"))


def sort_targets(size, entries, sorts):
    """The size and time sorts no slower than -l on the same directory (both
    read every status), one thread and threads; the extension and version
    sorts shown beside the name sort."""
    rows = []
    for sort in ("-S", "-t"):
        for threads, label in BOTH_WAYS:
            rows.append(Time(f"vesk -1 {sort} {size}{threads}", f"vesk -l {size}{threads}", 1.00,
                             f"-1 {sort} on {entries}, {label}, no slower than -l"))
    for sort in ("-X", "-v"):
        if sort not in sorts:
            continue
        for threads, label in BOTH_WAYS:
            rows.append(Time(f"vesk -1 {sort} {size}{threads}", f"vesk {size}{threads}", None,
                             f"-1 {sort} on {entries}, {label}, vs the name sort"))
    return rows


def ssh_targets(run):
    """Through sshfs with a slow link: -lR with threads at least 12x faster
    than one thread, -R no slower than fdfind -u; -l shown beside what the
    file system gives with 64 lstats in flight, where sshfs caps it."""
    at = f"sshfs at {run.net_delay:g} ms"
    return [
        Time("vesk -lR sshtree", "vesk -lR sshtree 1t", 1 / 12,
             f"-lR, {at}, threads 12x faster than one thread"),
        Time("vesk -R sshtree", "fdfind sshtree", 1.00, f"-R, {at}, no slower than fdfind -u"),
        Time("vesk -R sshtree", "bfs sshtree", None, f"-R, {at}, vs bfs"),
        Time("vesk -lR sshtree", "vesk -lR sshtree 64t", None, f"-lR, {at}, threads vs 64 threads"),
        Time("vesk -l ssh1k", "vesk -l ssh1k 1t", None, f"-l, {at}, threads vs one thread"),
        Time("vesk -l ssh1k", "base plstat ssh1k 64t", None,
             f"-l, {at}, vs 64 lstats in flight (sshfs's cap)"),
        Time("base plstat ssh1k 64t", "base lstat ssh1k", None,
             f"{at}: 64 lstats in flight vs one at a time"),
    ]


def gluster_targets():
    """On the two-brick GlusterFS volume: -lR and -R with threads at least
    1.3x faster than fdfind -u, and two threads already faster than one."""
    rows = []
    for walk in ("-lR", "-R"):
        rows.append(Time(f"vesk {walk} gtree", "fdfind gtree", 1 / 1.3,
                         f"{walk}, GlusterFS, threads 1.3x faster than fdfind -u"))
        rows.append(Time(f"vesk {walk} gtree 2t", f"vesk {walk} gtree 1t", 1.00,
                         f"{walk}, GlusterFS, 2 threads faster than one"))
    rows.append(Time("vesk -R gtree", "bfs gtree", None, "-R, GlusterFS, vs bfs"))
    return rows


def huge_targets(run):
    """The sorts on the huge directory, and their growth from the large one:
    at most 11x for 10x the entries, in proportion for other counts."""
    count = run.huge_count
    label = run.huge_label or size_label(count)
    rows = sort_targets(label, f"{count:,}", ("-S", "-t"))
    growth = 1.1 * count / LARGE_ENTRIES
    unmet = None if count > LARGE_ENTRIES else "needs --huge-count above 1,000,000"
    for sort in ("-S", "-t"):
        for threads, what in BOTH_WAYS:
            rows.append(Time(f"vesk -1 {sort} {label}{threads}", f"vesk -1 {sort} 1m{threads}",
                             growth, f"-1 {sort} growth, {what}, {count / LARGE_ENTRIES:g}x "
                             "the entries", unmet))
    return rows


def memory_targets(run):
    return [
        Memory("vesk -U 200k 1t", 4.0, "-U streams: memory stays flat"),
        Memory("vesk -l 1m", 70.0, "-l on 1,000,000: a lean table"),
    ]


def per_entry_targets(run):
    """Peak resident size for each entry of the huge directory: the long
    listing and the sorted one, one thread and threads."""
    label = run.huge_label or size_label(run.huge_count)
    rows = []
    for options, limit in (("-l ", 56), ("", 44)):
        for threads, what in BOTH_WAYS:
            rows.append(PerEntry(f"vesk {options}{label}{threads}", limit, run.huge_count,
                                 f"{options or 'sorted '}on {run.huge_count:,}, {what}"))
    return rows


def count_targets(run):
    return [Count(f"threads vesk {option} tiny", f"vesk {option} tiny", 0,
                  "no thread started before there is work for it") for option in TINY_OPTIONS]


def verdict(ratio, target, status=0):
    """PASS or MISS of a figure against its limit, "info" for a row without
    one, FAIL when a command of the row exited with a nonzero status."""
    if status != 0:
        return f"FAIL (exit {status})"
    if target is None:
        return "info"
    return "PASS" if ratio <= target else "MISS"


def limit_text(limit, unit=""):
    if limit is None:
        return "-"
    if unit:
        return f"<= {limit:g}{unit}"
    return f"<= {limit:.2f}" if round(limit, 2) == limit else f"<= {limit:.3f}"


def target_ratio(samples, key, reference):
    """(ratio, exit status) of case key over its reference."""
    value = median_seconds(samples[key])
    ref_value = median_seconds(samples[reference])
    ratio = value / ref_value if ref_value > 0 else math.inf
    return ratio, failed_status(samples[key]) or failed_status(samples[reference])


class Table:
    """The rows of the target table, printed at once so that the columns fit
    the longest names."""

    def __init__(self, against):
        self.against = against
        self.rows = []

    def add(self, key, value, reference, ref_value, ratio, limit, result, old, what):
        self.rows.append((key, value, reference, ref_value, ratio, limit, result, old, what))

    def print(self):
        widths = [max(len(row[i]) for row in self.rows) for i in range(4)]
        key_w, value_w = max(20, widths[0]), max(10, widths[1])
        ref_w, ref_value_w = max(20, widths[2]), max(10, widths[3])
        old_header = f" {'old':>9}  {'old':<6}" if self.against else ""
        header = (f"{'case':<{key_w}} {'median':>{value_w}} {'reference':<{ref_w}} "
                  f"{'ref median':>{ref_value_w}} {'ratio':>7} {'target':>9}  {'result':<6}"
                  f"{old_header} what")
        say(header)
        say("-" * len(header))
        for key, value, reference, ref_value, ratio, limit, result, old, what in self.rows:
            old_columns = f" {old[0]:>9}  {old[1]:<6}" if self.against else ""
            say(f"{key:<{key_w}} {value:>{value_w}} {reference:<{ref_w}} {ref_value:>{ref_value_w}} "
                f"{ratio:>7} {limit:>9}  {result:<6}{old_columns} {what}")


def old_time_columns(samples, row):
    """The old build's ratio and result for one time target: its run of the
    case over its run of the reference when that is a vesk case too, else
    over the same reference."""
    old_reference = old_key(row.reference) if old_key(row.reference) in samples else row.reference
    if old_key(row.key) not in samples or old_reference not in samples:
        return ("", "n/a")
    ratio, status = target_ratio(samples, old_key(row.key), old_reference)
    return (f"{ratio:.3f}", verdict(ratio, row.target, status))


def add_time_rows(table, samples, rows):
    for row in rows:
        limit = limit_text(row.target)
        missing = next((key for key in (row.key, row.reference) if key not in samples), None)
        if row.unmet or missing:
            why = row.unmet or f"{missing} not measured"
            table.add(row.key, "", row.reference, "", "", limit, "n/a", ("", "n/a"),
                      f"{row.what} ({why})")
            continue
        ratio, status = target_ratio(samples, row.key, row.reference)
        table.add(row.key, f"{median_seconds(samples[row.key]):.4f}s", row.reference,
                  f"{median_seconds(samples[row.reference]):.4f}s", f"{ratio:.3f}", limit,
                  verdict(ratio, row.target, status), old_time_columns(samples, row), row.what)


def add_memory_rows(table, samples, rows, per_entry):
    """Peak resident sizes: in MiB, or (per_entry) in bytes an entry."""
    def figure(key, row):
        rss = median_rss_mib(samples[key])
        value = rss * 1024 * 1024 / row.entries if per_entry else rss
        text = f"{value:.1f}B" if per_entry else f"{value:.1f}Mi"
        return text, verdict(value, row.limit, failed_status(samples[key]))

    unit = "B" if per_entry else "Mi"
    for row in rows:
        label = ("bytes/entry " if per_entry else "peak RSS ") + row.key
        limit = limit_text(row.limit, unit)
        if row.key not in samples:
            table.add(label, "", "", "", "", limit, "n/a", ("", "n/a"),
                      f"{row.what} ({row.key} not measured)")
            continue
        value, result = figure(row.key, row)
        old = figure(old_key(row.key), row) if old_key(row.key) in samples else ("", "n/a")
        table.add(label, value, "", "", "", limit, result, old, row.what)


def add_count_rows(table, samples, counts, rows):
    for row in rows:
        old_count = counts.get(old_key(row.key))
        old = (str(old_count), verdict(old_count, row.limit)) if old_count is not None \
            else ("", "n/a")
        count = counts.get(row.key)
        if count is None:
            why = "not counted: needs strace" if row.case in samples \
                else f"{row.case} not measured"
            table.add(row.key, "", "", "", "", f"<= {row.limit}", "n/a", old, f"{row.what} ({why})")
            continue
        table.add(row.key, str(count), "", "", "", f"<= {row.limit}", verdict(count, row.limit),
                  old, row.what)


def print_targets(samples, counts, run, pinned, against):
    say("")
    say("Targets (ratio = case median / reference median, same run"
        + ("; old = the same for the old build" if against else "") + ")")
    table = Table(against)
    add_time_rows(table, samples, time_targets(run))
    add_memory_rows(table, samples, memory_targets(run), per_entry=False)
    add_memory_rows(table, samples, per_entry_targets(run), per_entry=True)
    add_count_rows(table, samples, counts, count_targets(run))
    table.print()
    if pinned:
        say(f"(run on {pinned} CPUs: the one-thread targets above stand as they are; "
            "the threaded ones are met only with more cores)")
