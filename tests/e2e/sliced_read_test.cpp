// A large directory read by several readers at once against the one-thread
// listing: the same bytes on standard output and standard error, merged as
// one stream, and the same exit status, over many option sets, with
// failures among the entries, a read that fails at the end, and a
// directory that can be read but not searched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Names that need quoting, long ones, hidden ones, dangling links, links to
// directories, subdirectories for recursion (one of them unreadable) and
// files of a few sizes and modes.
void make_big_directory(fixture_tree &tree, const std::string &directory, int entries) {
  tree.dir(directory);
  for (int i = 0; i < entries; ++i) {
    std::string name;
    switch (i % 6) {
      case 0: name = "e" + std::to_string(i); break;
      case 1: name = "sp ace\n" + std::to_string(i); break;
      case 2: name = ".h" + std::to_string(i); break;
      case 3: name = std::to_string(i) + std::string(120, 'x'); break;
      case 4: name = "\xe2\x82\xac\xff-" + std::to_string(i); break;
      default: name = std::to_string(i) + ".c"; break;
    }
    const std::string path = directory + "/" + name;
    if (i % 211 == 3) {
      tree.dir(path);
      tree.file(path + "/inner");
      if (i % 2) tree.mode(path, 0);
    } else if (i % 97 == 1) {
      tree.symlink(path, i % 2 ? "missing" : "..");
    } else {
      tree.file(path, i % 7, i % 3 ? 0644 : 0755);
    }
  }
}

run_result run_merged(const fixture_tree &tree, const std::vector<std::string> &options,
                      const std::vector<std::string> &env, bool unprivileged = false,
                      const std::string &prefix = "") {
  tree.settle();  // block counts that stand still between the runs compared
  // The limits of the prefix come after the redirection, which the shell
  // makes with descriptors of its own.
  std::string line = "exec 2>&1; " + prefix + "exec \"$0\"";
  for (const std::string &option : options) line += " '" + option + "'";
  run_options o;
  o.cwd = tree.root();
  o.env = env;
  o.unprivileged = unprivileged;
  return run_program("/bin/sh", {"-c", line, program_path("vesk")}, o);
}

const std::vector<std::vector<std::string>> thread_settings = {
    {"VESK_THREADS=4", "VESK_THREADS_FORCE"},
    {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"},
    {"VESK_THREADS=15", "VESK_THREADS_FORCE"},
};

TEST(SlicedRead, SameListingAsOneThread) {
  fixture_tree tree;
  make_big_directory(tree, "big", 6000);
  const std::vector<std::string> option_sets[] = {
      {"-Ul", "big"},  {"-UF", "big"},      {"-Uxa", "big"},        {"-1", "big"},
      {"-l", "-S", "big"}, {"-lL", "big"},     {"-UR", "big"},         {"-lR", "big"},
      {"-Uis", "big"}, {"-UC", "-I", "*5*", "big"}, {"-UlA", "--color=always", "big"},
      {"-Ud", "big", "big/e0"}, {"-U", "big"}, {"-1Ua", "-I", "*7*", "big", "big"},
  };
  for (const std::vector<std::string> &options : option_sets) {
    const run_result reference = run_merged(tree, options, {"VESK_THREADS=1", "VESK_THREADS_FORCE"});
    ASSERT_FALSE(reference.out.empty()) << testing::PrintToString(options);
    for (const std::vector<std::string> &env : thread_settings) {
      const run_result r = run_merged(tree, options, env);
      EXPECT_EQ(r.out, reference.out) << testing::PrintToString(options) << env[0] << env[1];
      EXPECT_EQ(r.status, reference.status) << testing::PrintToString(options) << env[0];
    }
  }
}

// A read that fails at the end of the directory is met by whichever reader
// reads there; the listing keeps every entry read before it and reports
// the failure once, after them, as the one reader does.
TEST(SlicedRead, FailedReadAtTheEndAsOneThread) {
  fixture_tree tree;
  make_big_directory(tree, "big", 3000);
  const std::string failure = std::string("LD_PRELOAD=") + VESK_PRELOAD_DIR + "/libfault_inject.so";
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-Ul", "big"}, {"-1a", "big"}, {"-UR", "big"}}) {
    std::vector<std::string> env = {"VESK_THREADS=1", "VESK_THREADS_FORCE", failure,
                                    "VESK_FAIL_READDIR_IN=big:EIO"};
    // The sanitizers' runtime wants to be loaded first; it works second as well.
    if (sanitized_build()) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const run_result reference = run_merged(tree, options, env);
    ASSERT_NE(reference.out.find("big: Input/output error"), std::string::npos)
        << testing::PrintToString(options) << reference.out.substr(0, 300);
    for (const std::vector<std::string> &threads : thread_settings) {
      env[0] = threads[0];
      env[1] = threads[1];
      const run_result r = run_merged(tree, options, env);
      EXPECT_EQ(r.out, reference.out) << testing::PrintToString(options) << env[0] << env[1];
      EXPECT_EQ(r.status, reference.status) << testing::PrintToString(options);
    }
  }
}

// With few descriptors left, some readers cannot open the directory again:
// the slices they claimed do not fit, the slices before them are kept and
// the one reader reads on from where those end.
TEST(SlicedRead, FewDescriptorsAsOneThread) {
  fixture_tree tree;
  make_big_directory(tree, "big", 3000);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-Ul", "big"}, {"-1", "big"}, {"-U", "big"}}) {
    for (const char *limit : {"ulimit -n 6; ", "ulimit -n 7; ", "ulimit -n 9; "}) {
      const run_result reference =
          run_merged(tree, options, {"VESK_THREADS=1", "VESK_THREADS_FORCE"}, false, limit);
      ASSERT_FALSE(reference.out.empty()) << limit << testing::PrintToString(options) << reference.status;
      for (const std::vector<std::string> &env :
           {std::vector<std::string>{"VESK_THREADS=8", "VESK_THREADS_FORCE"},
            {"VESK_THREADS=8", "VESK_THREADS_FORCE=1"}}) {
        const run_result r = run_merged(tree, options, env, false, limit);
        EXPECT_EQ(r.out, reference.out) << limit << testing::PrintToString(options) << env[1];
        EXPECT_EQ(r.status, reference.status) << limit << testing::PrintToString(options);
      }
    }
  }
}

// A directory that can be read but not searched cannot be opened again for
// another reader: one reader reads it, and every entry's failed status is
// reported as it is.
TEST(SlicedRead, DirectoryReadableButNotSearchable) {
  SKIP_WITH_REASON(unprivileged_unavailable());
  fixture_tree tree;
  make_big_directory(tree, "big", 1500);
  tree.mode("big", 0555);
  tree.dir("closed", 0755);
  for (int i = 0; i < 1500; ++i) tree.file("closed/f" + std::to_string(i));
  tree.mode("closed", 0444);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-U", "-1", "closed"}, {"-Ul", "closed"}, {"-UF", "big", "closed"}}) {
    const run_result reference =
        run_merged(tree, options, {"VESK_THREADS=1", "VESK_THREADS_FORCE"}, true);
    for (const std::vector<std::string> &env : thread_settings) {
      const run_result r = run_merged(tree, options, env, true);
      EXPECT_EQ(r.out, reference.out) << testing::PrintToString(options) << env[0] << env[1];
      EXPECT_EQ(r.status, reference.status) << testing::PrintToString(options);
    }
  }
}

}  // namespace
