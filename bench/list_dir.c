/* The least a program can do to list a directory, as the yardstick of the
 * start-up cases: open it, read its entries and print the name of each one
 * that does not start with '.', one a line, in the order the directory
 * gives them. What vesk spends beyond this on a tiny directory is its own
 * start-up and finish.
 *
 *   list_dir DIR
 */
#include <dirent.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: list_dir DIR\n", stderr);
    return 2;
  }
  DIR *dir = opendir(argv[1]);
  if (!dir) {
    perror(argv[1]);
    return 1;
  }
  const struct dirent *entry;
  while ((entry = readdir(dir)) != NULL)
    if (entry->d_name[0] != '.') printf("%s\n", entry->d_name);
  closedir(dir);
  return fflush(stdout) == 0 ? 0 : 1;
}
