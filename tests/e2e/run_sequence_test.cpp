// Whole runs: operands and sections, header lines, blank lines between
// sections, diagnostics and exit statuses, write errors at exit.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class RunSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("a");
    tree.file("a/x");
    tree.dir("a/s");
    tree.file("a/s/deep");
    tree.dir("b");
    tree.file("b/y");
    tree.file("f");
  }
  run_result vesk(const std::vector<std::string> &args, run_options options = {}) {
    options.cwd = tree.root();
    return run_program(program_path(), args, options);
  }
  std::string missing(const std::string &name) {
    return program_path() + ": " + name + ": No such file or directory\n";
  }
  fixture_tree tree;
};

TEST_F(RunSequence, NoOperandsListsCurrentDirectoryWithoutHeader) {
  run_result r = vesk({});
  EXPECT_EQ(r.out, "a\nb\nf\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(vesk({"-d"}).out, ".\n");
}

TEST_F(RunSequence, SectionsAndHeaders) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"a"}, "s\nx\n"},
      {{"b", "a"}, "a:\ns\nx\n\nb:\ny\n"},
      {{"a", "f"}, "f\n\na:\ns\nx\n"},
      {{"f", "b", "a"}, "f\n\na:\ns\nx\n\nb:\ny\n"},
      {{"-d", "a", "f"}, "a\nf\n"},
  };
  for (auto &c : cases) {
    run_result r = vesk(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(RunSequence, MissingOperandsReportedOthersListed) {
  run_result r = vesk({"f", "nope", "b"});
  EXPECT_EQ(r.out, "f\n\nb:\ny\n");
  EXPECT_EQ(r.err, missing("nope"));
  EXPECT_EQ(r.status, 1);

  // Two operands were given, so the one directory keeps its header.
  r = vesk({"nope", "a"});
  EXPECT_EQ(r.out, "a:\ns\nx\n");
  EXPECT_EQ(r.status, 1);

  r = vesk({"gone", "nope"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, missing("gone") + missing("nope"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(RunSequence, DiagnosticComesAfterOutputListedBeforeIt) {
  SKIP_WITH_REASON(unprivileged_unavailable());
  tree.dir("closed", 0);
  run_options options;
  options.unprivileged = true;
  options.shell_prefix = "exec 2>&1;";
  run_result r = vesk({"f", "closed"}, options);
  EXPECT_EQ(r.out, "f\n\n" + program_path() + ": closed: Permission denied\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RunSequence, WriteErrorsAtExit) {
  run_options full;
  full.output = stdout_kind::dev_full;
  run_result r = vesk({"f"}, full);
  EXPECT_EQ(r.err, program_path() + ": write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);

  run_options closed;
  closed.output = stdout_kind::closed;
  r = vesk({"f"}, closed);
  EXPECT_EQ(r.err, program_path() + ": write error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);

  // Nothing pending at exit: nothing to report.
  r = vesk({"nope"}, full);
  EXPECT_EQ(r.err, missing("nope"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(RunSequence, RecursionIsDepthFirstInSortedOrder) {
  tree.dir("a/s/t");
  tree.dir("a/u");
  run_result r = vesk({"-R", "a"});
  EXPECT_EQ(r.out,
            "a:\ns\nu\nx\n\n"
            "a/s:\ndeep\nt\n\n"
            "a/s/t:\n\n"
            "a/u:\n");
  // A trailing slash on the operand is not doubled in the headers.
  r = vesk({"-R", "a/"});
  EXPECT_NE(r.out.find("\na/s:\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("a//"), std::string::npos) << r.out;

  r = vesk({"-R"});
  EXPECT_EQ(r.out.substr(0, 3), ".:\n");
  EXPECT_NE(r.out.find("\n./a/s:\ndeep\n"), std::string::npos) << r.out;
}

TEST_F(RunSequence, RecursionNeverEntersDotEntries) {
  run_result r = vesk({"-aR", "b"});
  EXPECT_EQ(r.out, "b:\n.\n..\ny\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(RunSequence, UnopenableDirectoryLeavesOneBlankLineBetweenSections) {
  SKIP_WITH_REASON(unprivileged_unavailable());
  tree.dir("am", 0);
  run_options nobody;
  nobody.unprivileged = true;
  run_result r = vesk({"b", "am", "a"}, nobody);
  EXPECT_EQ(r.out, "a:\ns\nx\n\nb:\ny\n");
  EXPECT_EQ(r.err, program_path() + ": am: Permission denied\n");
  EXPECT_EQ(r.status, 1);

  // As the last directory, the output ends with the blank line written before it.
  r = vesk({"a", "am"}, nobody);
  EXPECT_EQ(r.out, "a:\ns\nx\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(RunSequence, LinkToDirectoryOperandIsListedUnderItsOwnName) {
  tree.symlink("a/l", "s");
  // Outside the long format the link operand stands for the directory.
  run_result r = vesk({"a/l", "b"});
  EXPECT_EQ(r.out, "a/l:\ndeep\n\nb:\ny\n");
  // With -d the link is listed as the directory it points to, under its own name.
  EXPECT_EQ(vesk({"-d", "a/l"}).out, "a/l\n");
  EXPECT_EQ(vesk({"-dF", "a/l"}).out, "a/l/\n");
}

TEST_F(RunSequence, FollowedLinkWithMissingTargetIsReported) {
  tree.symlink("dangling", "nowhere");
  run_result r = vesk({"-L", "dangling", "f"});
  EXPECT_EQ(r.out, "f\n");
  EXPECT_EQ(r.err, program_path() + ": dangling: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// With the broken-pipe signal ignored, a reader that leaves early must not
// keep the walk going through the rest of the tree: the run stops at the
// failed output and reports it. The unreadable directory at the end of the
// walk shows how far the run went.
TEST(RunSequenceOutputFailure, WalkStopsOnceTheReaderHasLeft) {
  SKIP_WITH_REASON(unprivileged_unavailable());
  fixture_tree tree;
  const std::string name(40, 'n');
  for (int d = 0; d < 100; ++d) {
    const std::string dir = "d" + std::to_string(1000 + d);
    tree.dir(dir);
    for (int f = 0; f < 40; ++f) tree.file(dir + "/" + name + std::to_string(f));
  }
  tree.dir("zzz", 0);
  run_options options;
  options.cwd = tree.root();
  options.unprivileged = true;
  run_result r = run_program(
      "/bin/sh", {"-c", "trap '' PIPE; \"$0\" -R . | head -c 1 >/dev/null", program_path()},
      options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, program_path() + ": write error: Broken pipe\n");
}

}  // namespace
