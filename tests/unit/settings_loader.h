// Runs load_settings on a made-up command line as a fresh process would, for
// the tests of the options and of what the run derives from them.
#pragma once

#include <getopt.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/quote.h"
#include "src/base/settings.h"
#include "src/driver/options.h"

class settings_loader {
 public:
  // Frees what load_settings allocates: a process keeps it until it ends,
  // a test that loads many times releases it between loads.
  static void release() {
    free(listing_settings.name_quoting);
    free(listing_settings.header_quoting);
    while (ignore_pattern *p = listing_settings.ignore_patterns) {
      listing_settings.ignore_patterns = p->next;
      free(p);
    }
  }

  // Releases the last load, then loads "vesk" followed by args with literal
  // quoting defaults and getopt's state reset (load_settings resets the
  // settings itself). Returns the index of the first operand. The words are
  // kept until the next load: the patterns of -I point into them, and the
  // order getopt permuted them into can be inspected with arg().
  int load(const std::vector<std::string> &args) {
    release();
    quoting_defaults = quoting_settings{quote_literal, {}};
    words_ = {"vesk"};
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string &w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    optind = 0;
    return load_settings(static_cast<int>(words_.size()), argv_.data());
  }

  // The word at index i of the argument vector after the last load.
  std::string arg(size_t i) const { return argv_[i]; }

 private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};
