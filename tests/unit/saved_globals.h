// Saving process-wide state around a test and putting it back afterwards.
//
// A test that changes a global (the settings, the run state, the quoting
// defaults, the color table, command_name, an environment variable, the
// locale) holds
// one of these for as long as it changes it: the helper copies the value
// when it is made and restores it when it goes, also when an assertion ends
// the test early. As members of a fixture they restore after TearDown.
#pragma once

#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Keeps the value of one global (a variable or an array of them).
template <class T>
class saved_value {
 public:
  // Remembers place's present value.
  explicit saved_value(T &place) : place_(place), original_(place) {}
  // Remembers place's present value, then sets it to value for the test.
  saved_value(T &place, const T &value) : saved_value(place) { place_ = value; }
  ~saved_value() { restore(); }
  saved_value(const saved_value &) = delete;
  saved_value &operator=(const saved_value &) = delete;

  // Puts the remembered value back now (it is put back again at the end).
  void restore() { place_ = original_; }
  // The value the global held when it was saved.
  const T &original() const { return original_; }

 private:
  T &place_;
  const T original_;
};

// The same for a global array, element by element.
template <class T, size_t N>
class saved_value<T[N]> {
 public:
  explicit saved_value(T (&place)[N]) : place_(place) {
    for (size_t i = 0; i < N; ++i) original_[i] = place[i];
  }
  ~saved_value() { restore(); }
  saved_value(const saved_value &) = delete;
  saved_value &operator=(const saved_value &) = delete;

  void restore() {
    for (size_t i = 0; i < N; ++i) place_[i] = original_[i];
  }
  const T (&original() const)[N] { return original_; }

 private:
  T (&place_)[N];
  T original_[N];
};

// Keeps environment variables: remembers each named one, unsets it for the
// test, and afterwards sets it again to its old value or leaves it unset.
class saved_environment {
 public:
  explicit saved_environment(std::initializer_list<const char *> names) {
    for (const char *name : names) {
      const char *value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~saved_environment() {
    for (const auto &[name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  saved_environment(const saved_environment &) = delete;
  saved_environment &operator=(const saved_environment &) = delete;

 private:
  std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

// Keeps the locale of one category (LC_ALL: of every category), and puts it
// back at the end.
class saved_locale {
 public:
  explicit saved_locale(int category) : category_(category), name_(setlocale(category, nullptr)) {}
  ~saved_locale() { setlocale(category_, name_.c_str()); }
  saved_locale(const saved_locale &) = delete;
  saved_locale &operator=(const saved_locale &) = delete;

  // Sets the category to the locale name for the test; false when that
  // locale is not installed (the category is then unchanged).
  bool switch_to(const char *name) { return setlocale(category_, name) != nullptr; }

 private:
  int category_;
  std::string name_;
};
