// Message translation through the platform's message catalogs, domain "tarnwick".
#include "lib/translate.h"

#include <libintl.h>

#include <cerrno>
#include <clocale>

void setup_translation(const char *catalog_directory) {
  setlocale(LC_ALL, "");
  bindtextdomain("tarnwick", catalog_directory);
  textdomain("tarnwick");
}

const char *translate(const char *message, translate_category category) {
  // A catalog lookup may open files and change errno, which a caller may still need for its
  // diagnostic.
  int saved = errno;
  // The null domain selects the one setup_translation made current.
  const char *result =
      dcgettext(nullptr, message, category == category_time ? LC_TIME : LC_MESSAGES);
  errno = saved;
  return result;
}
