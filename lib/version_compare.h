// Version-aware comparison of names: digit runs compare by value, runs with
// leading zeros like fractions before plain numbers; other bytes by value.
#pragma once

// Below, equal to or above 0 as first sorts before, with or after second.
int compare_versions(const char *first, const char *second);
