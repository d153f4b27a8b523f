// The permission string of every file type, permission bit and special bit.
#include "lib/mode_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rendered(mode_t mode) {
  char buffer[11];
  buffer[10] = '#';
  render_mode(mode, buffer);
  EXPECT_EQ(buffer[10], '#') << "wrote past the ten characters";
  return std::string(buffer, 10);
}

TEST(ModeString, TypesPermissionsAndSpecialBits) {
  struct {
    mode_t mode;
    const char *text;
  } cases[] = {
      {0100755, "-rwxr-xr-x"},
      {0100644, "-rw-r--r--"},
      {0041777, "drwxrwxrwt"},
      {0041776, "drwxrwxrwT"},
      {0104644, "-rwSr--r--"},
      {0104755, "-rwsr-xr-x"},
      {0102755, "-rwxr-sr-x"},
      {0102745, "-rwxr-Sr-x"},
      {0107777, "-rwsrwsrwt"},
      {0107000, "---S--S--T"},
      {0120777, "lrwxrwxrwx"},
      {0060660, "brw-rw----"},
      {0020620, "crw--w----"},
      {0010600, "prw-------"},
      {0140755, "srwxr-xr-x"},
      // Each permission bit lands in its own place.
      {0100400, "-r--------"},
      {0100200, "--w-------"},
      {0100100, "---x------"},
      {0100040, "----r-----"},
      {0100020, "-----w----"},
      {0100010, "------x---"},
      {0100004, "-------r--"},
      {0100002, "--------w-"},
      {0100001, "---------x"},
      // Type fields outside the table.
      {0, "?---------"},
      {0000755, "?rwxr-xr-x"},
      {0030644, "?rw-r--r--"},
      {0170000, "?---------"},
  };
  for (const auto &c : cases) EXPECT_EQ(rendered(c.mode), c.text) << std::oct << c.mode;
}

TEST(ModeString, TypeLetterAndSpecialBitsAlone) {
  EXPECT_EQ(mode_type_letter(0040000), 'd');
  EXPECT_EQ(mode_type_letter(0050000), '?');
  // The special bits look only at the character already in place.
  char buffer[] = "-rw-r-xr-x";
  apply_special_bits(07000, buffer);
  EXPECT_STREQ(buffer, "-rwSr-sr-t");
}

}  // namespace
