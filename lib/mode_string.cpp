// The ten-character permission string of a file mode.
#include "lib/mode_string.h"

#include <sys/stat.h>

namespace {

struct type_letter {
  mode_t type;
  char letter;
};

constexpr type_letter type_letters[] = {
    {S_IFBLK, 'b'}, {S_IFCHR, 'c'}, {S_IFDIR, 'd'}, {S_IFREG, '-'},
    {S_IFIFO, 'p'}, {S_IFLNK, 'l'}, {S_IFSOCK, 's'},
};

// The nine permission bits in the order they are shown, with their letters.
constexpr mode_t permission_bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                       S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
constexpr char permission_letters[] = "rwxrwxrwx";

// A special bit shows in the execute position under it: the lower-case letter
// when that execute bit is set, the upper-case one when it is not.
struct special_bit {
  mode_t bit;
  int position;
  char with_execute;
  char without_execute;
};

constexpr special_bit special_bits[] = {
    {S_ISUID, 3, 's', 'S'},
    {S_ISGID, 6, 's', 'S'},
    {S_ISVTX, 9, 't', 'T'},
};

}  // namespace

char mode_type_letter(mode_t mode) {
  const mode_t type = mode & S_IFMT;
  for (const type_letter &entry : type_letters)
    if (entry.type == type) return entry.letter;
  return '?';
}

void apply_special_bits(mode_t mode, char *buffer) {
  for (const special_bit &special : special_bits) {
    if (!(mode & special.bit)) continue;
    char &place = buffer[special.position];
    place = place == 'x' ? special.with_execute : special.without_execute;
  }
}

char *render_mode(mode_t mode, char *buffer) {
  buffer[0] = mode_type_letter(mode);
  for (int i = 0; i < 9; ++i) buffer[i + 1] = (mode & permission_bits[i]) ? permission_letters[i] : '-';
  apply_special_bits(mode, buffer);
  return buffer;
}
