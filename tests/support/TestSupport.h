// Fixtures shared by the unit tests: a temporary working tree, a recording command
// runner, a capture of the program's log, and a child process with mounts of its own.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "MIO_System.h"

namespace testsupport {

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
// With `enter` set the process works inside it until then.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // Absolute path of a name inside the directory.
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_cwd_;
};

void WriteFile(const std::string &path, const std::string &content);
// Copies the program's node files into <dir>/node, as the install tree holds them.
void InstallNodeFiles(const std::string &dir);
// The file's content, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string &path);
// Puts into `dir` one entry of each kind that is neither a file nor a folder: "link" (a
// symbolic link to `link_target`), "pipe" (a fifo) and "socket" (a unix socket). False
// when one of them could not be made.
bool MakeOddEntries(const std::string &dir, const std::string &link_target);

// fork() once every other thread of the process is asleep (waiting at most a second), so
// that none is inside the allocator or another lock the child goes on to need: the
// sanitizer builds' allocators are not guarded across fork, and the test process always
// has the card link's threads, which may still be starting.
pid_t ForkWhenQuiet();

// The exit code of a child that could not have a mount namespace of its own.
inline constexpr int kNoMountNamespace = 77;
// Runs `body` in a forked child with a private mount namespace (as root; otherwise in a
// new user namespace that maps the caller to root), so that what it mounts never reaches
// the host and goes away with the child. Answers the child's exit code, which is body's
// answer (capped at 76), kNoMountNamespace, or -1 when the child did not exit.
int RunWithPrivateMounts(const std::function<int()> &body);
// Mounts a tmpfs limited to `size` (as the mount option takes it, e.g. "1m") on `dir`;
// only inside RunWithPrivateMounts.
bool MountTmpfs(const std::string &dir, const std::string &size);
// Checks inside a forked child, whose gtest failures would not reach the parent: each
// failed check is printed to standard error and counted.
class ChildChecks {
 public:
  void operator()(bool ok, const std::string &what);
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// Records every command and answers from a script instead of running anything.
class FakeCommandRunner : public MIO_CommandRunner {
 public:
  struct Answer {
    int status = 0;
    std::string output;
    // A child in a group of its own runs until its group is stopped, and answers as
    // ended by SIGTERM.
    bool until_stopped = false;
  };
  // Installs itself as the program's runner for its lifetime.
  FakeCommandRunner();
  ~FakeCommandRunner() override;

  // The answer for commands whose line (argument vectors joined by spaces) starts with
  // `prefix`; later rules win over earlier ones. Unmatched commands answer status 0.
  void On(const std::string &prefix, Answer answer);

  int Shell(const std::string &line, std::string *output, size_t max_output) override;
  int Exec(const std::vector<std::string> &argv, std::string *output, size_t max_output) override;
  // Recorded as Exec, a "/bin/sh -c" line as Shell, with its options in `children`.
  int Run(const std::vector<std::string> &argv, const MIO_ChildOptions &options,
          std::string *output, size_t max_output) override;
  // Waits until a child answered until_stopped runs; false when none came in time.
  bool WaitForHeld(int timeout_ms);

  // Every command so far: shell lines as given, argument vectors joined by spaces.
  std::vector<std::string> commands;
  std::vector<std::vector<std::string>> argvs;
  // The commands run with options, in order.
  struct Child {
    std::string line;
    std::vector<std::string> env;
    std::string cwd;
    bool own_group = false;
  };
  std::vector<Child> children;
  // Called with each command's line before it is answered, on the thread that runs it.
  std::function<void(const std::string &line)> on_command;

 private:
  const Answer *Reply(const std::string &line, std::string *output, size_t max_output);
  std::mutex lock_;
  std::condition_variable held_changed_;
  bool held_ = false;
  std::vector<std::pair<std::string, Answer>> rules_;
  MIO_CommandRunner *previous_;
};

// Sends the program's log, every level, to a file of its own for the scope, so that a
// test can read what was logged.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Lines logged so far, each "<LEVEL> <message>".
  std::vector<std::string> Lines() const;
  // How many lines contain the text.
  int Count(const std::string &text) const;

 private:
  TempDir dir_;
};

}  // namespace testsupport
