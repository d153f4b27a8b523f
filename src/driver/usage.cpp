// The help text, the usage hint and the version text. Each help text is one
// message for translation, so that a catalog can rearrange its lines.
#include "src/driver/usage.h"

#include <cstdlib>

#include "lib/diagnose.h"
#include "lib/translate.h"
#include "src/base/settings.h"
#include "vesk_config.h"


// The declaration in usage.h gives this constant external linkage; without it, a const pointer at
// namespace scope would stay private to this source file. The text is a bare name phrase, which
// the caller translates and show_version puts into its "Written by" sentence.
const char *const version_authors = "the vesk developers";
// Has no newline of its own; show_version adds one after it.
const char *const version_copyright = "Copyright (C) 2026 the vesk developers";
// Both lines carry their newline, so show_version prints nothing after it.
const char *const version_disclaimer =
    "You may copy and share this program under the terms of the MIT licence.\n"
    "It comes with no warranty of any kind, as far as the law allows.\n";

namespace {

// The wording has to follow the decoding in options.cpp. For example, -c sorts by ctime only when
// no sort key was chosen and the format is not long, which derive_after_options decides once all
// options are read. The effect given for -f reaches only the options before it: in "-f -l" the
// later -l brings the long format back.
constexpr const char help_first[] =
    "List information about the FILEs (the current directory by default).\n"
    "Sort entries alphabetically if none of -cftuSUX nor --sort.\n"
    "\n"
    "  -a, --all                  do not hide entries starting with .\n"
    "  -A, --almost-all           do not list implied . and ..\n"
    "  -b, --escape               print octal escapes for nongraphic characters\n"
    "      --block-size=SIZE      use SIZE-byte blocks\n"
    "  -B, --ignore-backups       do not list implied entries ending with ~\n"
    "  -c                         with -lt: sort by, and show, ctime (time of last\n"
    "                               modification of file status information)\n"
    "                               with -l: show ctime and sort by name\n"
    "                               otherwise: sort by ctime\n"
    "  -C                         list entries by columns\n"
    "      --color[=WHEN]         control whether color is used to distinguish file\n"
    "                               types.  WHEN may be `never', `always', or `auto'\n"
    "  -d, --directory            list directory entries instead of contents\n"
    "  -D, --posmark              generate output designed for Ombrel' posmark mode\n"
    "  -f                         do not sort, enable -aU, disable -lst\n"
    "  -F, --classify             append indicator (one of */=@|) to entries\n"
    "      --format=WORD          across -x, commas -m, horizontal -x, long -l,\n"
    "                               single-column -1, verbose -l, vertical -C\n"
    "      --full-time            list both full date and full time\n";

// Two entries here depend on more than their own option. The default described for
// --show-control-chars comes from apply_build_mode, which turns hide_control on only in the vesk
// variant and only on a terminal. -o appears in two tables of options.cpp, so it sets the long
// format and omits the group.
constexpr const char help_second[] =
    "  -g                         (ignored)\n"
    "  -G, --no-group             inhibit display of group information\n"
    "  -h, --human-readable  print sizes in human readable format (e.g., 1K 234M 2G)\n"
    "      --si                   likewise, but use powers of 1000 not 1024\n"
    "  -H                         same as `--si' for now; soon to change\n"
    "                               to conform to POSIX\n"
    "      --indicator-style=WORD append indicator with style WORD to entry names:\n"
    "                               none (default), classify (-F), file-type (-p)\n"
    "  -i, --inode                print index number of each file\n"
    "  -I, --ignore=PATTERN       do not list implied entries matching shell PATTERN\n"
    "  -k, --kilobytes            like --block-size=1024\n"
    "  -l                         use a long listing format\n"
    "  -L, --dereference          list entries pointed to by symbolic links\n"
    "  -m                         fill width with a comma separated list of entries\n"
    "  -n, --numeric-uid-gid      list numeric UIDs and GIDs instead of names\n"
    "  -N, --literal              print raw entry names (don't treat e.g. control\n"
    "                               characters specially)\n"
    "  -o                         use long listing format without group info\n"
    "  -p, --file-type            append indicator (one of /=@|) to entries\n"
    "  -q, --hide-control-chars   print ? instead of non graphic characters\n"
    "      --show-control-chars   show non graphic characters as-is (default\n"
    "                             unless program is `vesk' and output is a terminal)\n"
    "  -Q, --quote-name           enclose entry names in double quotes\n"
    "      --quoting-style=WORD   use quoting style WORD for entry names:\n"
    "                               literal, locale, shell, shell-always, c, escape\n"
    "  -r, --reverse              reverse order while sorting\n"
    "  -R, --recursive            list subdirectories recursively\n"
    "  -s, --size                 print size of each file, in blocks\n";

// The numbers have limits that the text leaves out: -w rejects a value below 1, while -T accepts
// 0, which means no tabs. -1 leaves a long format chosen earlier in place. --color without WHEN
// reaches set_color as a null argument and counts as always.
constexpr const char help_third[] =
    "  -S                         sort by file size\n"
    "      --sort=WORD            extension -X, none -U, size -S, time -t,\n"
    "                               version -v\n"
    "                             status -c, time -t, atime -u, access -u, use -u\n"
    "      --time=WORD            show time as WORD instead of modification time:\n"
    "                               atime, access, use, ctime or status; use\n"
    "                               specified time as sort key if --sort=time\n"
    "  -t                         sort by modification time\n"
    "  -T, --tabsize=COLS         assume tab stops at each COLS instead of 8\n"
    "  -u                         with -lt: sort by, and show, access time\n"
    "                               with -l: show access time and sort by name\n"
    "                               otherwise: sort by access time\n"
    "  -U                         do not sort; list entries in directory order\n"
    "  -v                         sort by version\n"
    "  -w, --width=COLS           assume screen width instead of current value\n"
    "  -x                         list entries by lines instead of by columns\n"
    "  -X                         sort alphabetically by entry extension\n"
    "  -1                         list one file per line\n"
    "      --help                 display this help and exit\n"
    "      --version              output version information and exit\n"
    "\n"
    "By default, color is not used to distinguish types of files.  That is\n"
    "equivalent to using --color=none.  Using the --color option without the\n"
    "optional WHEN argument is equivalent to using --color=always.  With\n"
    "--color=auto, color codes are output only if standard output is connected\n"
    "to a terminal (tty).\n";

// Opens with the newline that leaves an empty line before the sentence.
constexpr const char bug_report[] = "\nReport bugs to <" VESK_BUG_ADDRESS ">.";

}  // namespace

// Must not return on either path: apply_option has no break after its --help case, so control
// would run on into the version text. keyword_failure also relies on it to end the process after a
// rejected keyword.
void show_usage(int status) {
  if (status != 0) {
    // The translated text is itself the format, so a translation must keep exactly one %s. With
    // the command name vesk the line reads "Try `vesk --help' for more information."
    fprintf(stderr, translate("Try `%s --help' for more information.\n"), command_name);
    // The parent process sees only the low eight bits of the status, so 256 would look like
    // success. The callers in options.cpp pass 1.
    exit(status);
  }
  printf(translate("Usage: %s [OPTION]... [FILE]...\n"), command_name);
  // The help texts go through fputs, not printf, so a percent sign in one of them or in its
  // translation prints as it stands.
  fputs(translate(help_first), stdout);
  fputs(translate(help_second), stdout);
  fputs(translate(help_third), stdout);
  fputs(translate(bug_report), stdout);
  // Ends the line that bug_report leaves open.
  putchar('\n');
  // Reached only with status 0. exit also flushes what is still buffered for standard output.
  exit(0);
}

// Returns to its caller, unlike show_usage; apply_option calls exit(0) itself afterwards. Only the
// fixed texts are translated here: command, package, version and authors are printed as given, so
// the caller translates the authors first.
void show_version(FILE *stream, const char *command, const char *package, const char *version,
                  const char *authors) {
  // With command "vesk" and package "tarnwick" the line starts "vesk (tarnwick)"; with a null
  // command it starts with the package.
  if (command)
    fprintf(stream, "%s (%s) %s\n", command, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);
  fprintf(stream, translate("Written by %s.\n"), authors);
  putc('\n', stream);
  fputs(translate(version_copyright), stream);
  putc('\n', stream);
  fputs(translate(version_disclaimer), stream);
}

// Returns a string literal, which the caller must not free or change. The name follows the build
// mode, while the usage texts print command_name.
const char *variant_name() {
  switch (build_mode) {
    case variant_vesk:
      return "vesk";
    case variant_tembo:
      return "tembo";
    case variant_quillo:
      return "quillo";
  }
  // Reached only when build_mode holds a number outside the three variants, which its fixed
  // underlying type permits; running off the end of the function would be undefined. Under
  // load_settings, apply_build_mode has already aborted on such a number before any option is
  // read.
  abort();
}
