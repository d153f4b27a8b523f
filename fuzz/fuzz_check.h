// Shared pieces of the fuzz targets: a failed property check that libFuzzer
// records as a crash with the message, and small helpers for inputs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Reports a broken property on the original standard error (the targets may
// point the stdio stream stderr elsewhere) and aborts, which libFuzzer saves
// as a crash input.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fuzz_fail(const char *format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  FILE *report = fdopen(2, "w");
  if (report) {
    fprintf(report, "\nproperty violated: %s\n", message);
    fflush(report);
  }
  abort();
}

#define FUZZ_CHECK(condition, ...)        \
  do {                                    \
    if (!(condition)) fuzz_fail(__VA_ARGS__); \
  } while (0)

// The bytes of text as C escapes, for messages.
inline std::string printable_copy(const char *text, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 32 && byte < 127 && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown;
}

inline std::string printable_copy(const std::string &text) {
  return printable_copy(text.data(), text.size());
}

inline int sign_of(long value) { return (value > 0) - (value < 0); }

// Points the stdio stream stderr of the code under test at /dev/null, so that
// its diagnostics do not flood the fuzzer's log. libFuzzer and the sanitizers
// write their reports to descriptor 2 through their own streams, which stay.
inline void silence_diagnostics() {
  if (FILE *sink = fopen("/dev/null", "w")) stderr = sink;
}

// Sets an environment variable without the growth of setenv, which keeps
// every value it was ever given: the entry is one owned block, released
// when the next value replaces it.
class environment_entry {
 public:
  explicit environment_entry(const char *name) : name_(name) {}
  void set(const char *value) {
    const std::string text = name_ + "=" + value;
    char *entry = strdup(text.c_str());
    putenv(entry);
    free(current_);
    current_ = entry;
  }
  void unset() {
    unsetenv(name_.c_str());
    free(current_);
    current_ = nullptr;
  }

 private:
  std::string name_;
  char *current_ = nullptr;
};
