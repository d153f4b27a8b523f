// The environment variables and the terminal, read once at start-up.
#include "src/driver/environment.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/block_size.h"
#include "lib/diagnose.h"
#include "lib/keyword.h"
#include "lib/quote.h"
#include "lib/thread_pool.h"
#include "lib/translate.h"
#include "lib/xstrtol.h"
#include "src/base/settings.h"

namespace {

// QUOTING_STYLE: matched ignoring case, abbreviations accepted; a value that
// matches nothing or is ambiguous is ignored without a word.
void apply_quoting_style_variable() {
  const char *style = getenv("QUOTING_STYLE");
  if (!style) return;
  const ptrdiff_t index =
      match_keyword_nocase(style, quoting_style_keywords, quoting_style_values, sizeof(int));
  if (index >= 0) quoting_set_style(nullptr, quoting_style(quoting_style_values[index]));
}

// COLUMNS, when set and not empty, then the terminal, which wins.
void apply_line_width() {
  listing_settings_record &s = listing_settings;
  if (const char *columns = getenv("COLUMNS"); columns && *columns) {
    int32_t width = 0;
    if (read_width_number(columns, &width) && width >= 1)
      s.line_width = width;
    else
      diagnose(0, 0, translate("ignoring invalid width in environment variable COLUMNS: %s"),
               quote_text(columns));
  }
  if (const int width = terminal_width(); width != 0) s.line_width = width;
}

// TABSIZE, also when empty, unless POSIXLY_CORRECT is set.
void apply_tab_size() {
  if (getenv("POSIXLY_CORRECT")) return;
  const char *tabs = getenv("TABSIZE");
  if (!tabs) return;
  int32_t tab = 0;
  if (read_width_number(tabs, &tab) && tab >= 0)
    listing_settings.tab_size = tab;
  else
    diagnose(0, 0, translate("ignoring invalid tab size in environment variable TABSIZE: %s"),
             quote_text(tabs));
}

}  // namespace

bool stdout_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(STDOUT_FILENO) ? 1 : 0;
  return answer == 1;
}

int terminal_width() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool read_width_number(const char *text, int32_t *value) {
  return xstrtol(text, nullptr, 0, value, nullptr) == number_ok;
}

void apply_environment() {
  apply_quoting_style_variable();
  // block_unit still holds 0, which choose_block_size takes as "nothing
  // decided yet".
  choose_block_size(getenv("VESK_BLOCK_SIZE"), false, &listing_settings.block_unit);
  apply_line_width();
  apply_tab_size();
}

thread_choice thread_environment() {
  // More threads than this are never of use, however many are asked for.
  constexpr long explicit_thread_limit = 256;
  thread_choice choice = {default_thread_count(), false};
  if (const char *text = getenv("VESK_THREADS"); text && *text) {
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    if (*end == '\0' && value >= 1)
      choice.threads = static_cast<int>(value > explicit_thread_limit ? explicit_thread_limit : value);
  }
  const char *force = getenv("VESK_THREADS_FORCE");
  choice.forced = force && strcmp(force, "1") == 0;
  return choice;
}
