// The command runner: real processes for harmless commands, and the test seam.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "MIO_System.h"
#include "TestSupport.h"

namespace {

// A child with options gets the added environment and the working directory, and leads
// a process group of its own, so that ending it reaches none of ours.
TEST(ChildGroup, EnvironmentDirectoryAndOwnGroup) {
  testsupport::TempDir dir;
  MIO_ChildGroup group;
  MIO_ChildOptions options;
  options.env = {"ZIPOPT=-P word", "HOME=/nowhere"};
  options.cwd = dir.path();
  options.group = &group;
  std::string out;
  // $$ is the shell's process id. cut is started by that shell and reads its own /proc/self/stat,
  // whose fifth field is the process group, so equal values mean that the shell leads the group
  // its children are in.
  const int status = MIO_RunChild(
      {"/bin/sh", "-c", "pwd; echo \"$ZIPOPT|$HOME\"; echo $$; cut -d' ' -f5 /proc/self/stat"},
      options, &out);
  ASSERT_TRUE(MIO_CommandSucceeded(status)) << out;
  std::istringstream lines(out);
  std::string cwd, env, shell, pgid;
  std::getline(lines, cwd);
  std::getline(lines, env);
  std::getline(lines, shell);
  std::getline(lines, pgid);
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.path()));
  EXPECT_EQ(env, "-P word|/nowhere");
  EXPECT_EQ(pgid, shell);
  EXPECT_NE(std::stol(pgid), static_cast<long>(getpgrp()));
}

// Stop ends the running child with everything it started, and a child started after it
// at once, until Reset.
TEST(ChildGroup, StopEndsTheRunningAndLaterChildren) {
  testsupport::TempDir dir;
  MIO_ChildGroup group;
  MIO_ChildOptions options;
  options.group = &group;
  const std::string up = dir / "up";
  int status = 0;
  std::thread child([&] {
    // The file appears once the shell is up with its background sleep, so Stop meets a running
    // group. wait keeps the shell there; without it the shell would exit normally at once.
    status = MIO_RunChild({"/bin/sh", "-c", "sleep 30 & touch " + up + "; wait"}, options);
  });
  while (!std::filesystem::exists(up)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  group.Stop();
  // status is a plain int written by the thread, so it may be read only after the join.
  child.join();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  status = MIO_RunChild({"/bin/sh", "-c", "sleep 30"}, options);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  group.Reset();
  EXPECT_TRUE(MIO_CommandSucceeded(MIO_RunChild({"true"}, options)));
}

TEST(CommandRunner, ShellStatusAndOutput) {
  std::string out;
  const int status = MIO_ReadCommandOutput("echo one; echo two; exit 3", out);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(MIO_CommandSucceeded(status));
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_TRUE(MIO_CommandSucceeded(MIO_SystemOperation("true")));
  EXPECT_EQ(MIO_SystemOperation(nullptr), -1);
}

TEST(CommandRunner, ArgumentVectorsAreNeverSplitOrExpanded) {
  std::string out;
  const int status = MIO_RunProgram({"printf", "[%s]", "a b; rm -rf $HOME *"}, &out);
  EXPECT_TRUE(MIO_CommandSucceeded(status));
  EXPECT_EQ(out, "[a b; rm -rf $HOME *]");
  EXPECT_EQ(MIO_RunProgram({"/nonexistent/program"}), -1);
  EXPECT_EQ(MIO_RunProgram({}), -1);
}

TEST(CommandRunner, OutputIsBoundedAndTheChildIsDrained) {
  std::string out;
  // The child writes far more than a pipe holds, so the runner has to read on past the 1000 bytes
  // it keeps; otherwise head would block or be ended by SIGPIPE and not succeed.
  const int status = MIO_ReadCommandOutput("head -c 200000 /dev/zero", out, 1000);
  EXPECT_TRUE(MIO_CommandSucceeded(status));
  EXPECT_EQ(out.size(), 1000u);
}

TEST(CommandRunner, ChildrenGetDefaultSigpipe) {
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, so ignoring SIGPIPE here shows whether the runner
  // sets it back in the child.
  sigaction(SIGPIPE, &ignore, &old);
  std::string out;
  MIO_ReadCommandOutput("grep SigIgn /proc/self/status", out);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_EQ(out.rfind("SigIgn:", 0), 0u) << out;
  // The hexadecimal mask follows the seven characters of "SigIgn:" and has bit n-1 for signal n;
  // SIGPIPE is 13, so bit 12, 0x1000, must be clear.
  const unsigned long long mask = std::stoull(out.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(CommandRunner, FakeRecordsAndAnswers) {
  testsupport::FakeCommandRunner fake;
  fake.On("fw_printenv", {0, "bootdelay=3\n"});
  // 256 is a wait status: exit code 1 in the second byte. The key need not be the whole command,
  // as reboot answers for reboot -f.
  fake.On("reboot", {256, ""});
  EXPECT_EQ(MIO_SystemOperation("reboot -f"), 256);
  std::string out;
  EXPECT_EQ(MIO_RunProgram({"fw_printenv", "bootdelay"}, &out), 0);
  EXPECT_EQ(out, "bootdelay=3\n");
  EXPECT_EQ(fake.commands, (std::vector<std::string>{"reboot -f", "fw_printenv bootdelay"}));
  EXPECT_EQ(fake.argvs[1], (std::vector<std::string>{"fw_printenv", "bootdelay"}));
}

}  // namespace
