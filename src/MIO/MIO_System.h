// Running outside programs. Every run goes through one replaceable runner, so that tests
// can record the command lines and answer results and outputs without touching the host.
// Fixed maintenance lines run through the shell; a command that carries a value from
// outside (a client, a file) runs as an argument vector and never through a shell line.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The process group of one child at a time, which a thread other than the one waiting for
// the child may stop. The runner holds the group from the child's start until just before
// it reaps the child, so a signal never reaches a process that took the number since.
// Once stopped, every child started under it is ended at once, until Reset.
class MIO_ChildGroup {
 public:
  using Signaller = std::function<void(int sig)>;
  // Ends the running child's group (SIGTERM), and every later child until Reset.
  void Stop();
  void Reset();
  // Runner side: the child runs, `signal` reaching its group; the child is about to be
  // reaped.
  void Started(Signaller signal);
  void Ended();

 private:
  std::mutex lock_;
  Signaller signal_;
  bool stopped_ = false;
};

// How a child runs beyond its arguments.
struct MIO_ChildOptions {
  // "NAME=value" entries added to the child's environment (none of them is logged).
  std::vector<std::string> env;
  // The child's working directory; empty: the program's.
  std::string cwd;
  // Set: the child leads a process group of its own, registered here while it runs.
  MIO_ChildGroup *group = nullptr;
};

class MIO_CommandRunner {
 public:
  virtual ~MIO_CommandRunner() = default;
  // Runs the line with /bin/sh -c and waits. With `output` set, the command's standard
  // output is collected there (up to `max_output` bytes) instead of being inherited.
  // Answers the wait status as system() does, or -1 when the command cannot be started.
  virtual int Shell(const std::string &line, std::string *output, size_t max_output) = 0;
  // The same for a program and its arguments, without a shell; argv[0] is searched on PATH.
  virtual int Exec(const std::vector<std::string> &argv, std::string *output,
                   size_t max_output) = 0;
  // Exec with the options; a runner that starts no processes may ignore them.
  virtual int Run(const std::vector<std::string> &argv, const MIO_ChildOptions &options,
                  std::string *output, size_t max_output) {
    (void)options;
    return Exec(argv, output, max_output);
  }
};

// The runner that starts real processes.
MIO_CommandRunner &MIO_GetDefaultCommandRunner();
// The runner in use; tests install their own (null restores the default). Answers the
// runner that was in use.
MIO_CommandRunner *MIO_SetCommandRunner(MIO_CommandRunner *runner);
MIO_CommandRunner &MIO_GetCommandRunner();

inline constexpr size_t MIO_COMMAND_OUTPUT_MAX = 1 << 20;

// Runs a fixed command line through the shell and waits; the shell's status.
int MIO_SystemOperation(const char *cmd);
// Runs a fixed command line and collects its standard output (the read-pipe use).
int MIO_ReadCommandOutput(const char *cmd, std::string &output,
                          size_t max_output = MIO_COMMAND_OUTPUT_MAX);
// Runs a program with arguments, no shell; with `output` set its standard output is
// collected there.
int MIO_RunProgram(const std::vector<std::string> &argv, std::string *output = nullptr,
                   size_t max_output = MIO_COMMAND_OUTPUT_MAX);
// Runs a program with the options, no shell.
int MIO_RunChild(const std::vector<std::string> &argv, const MIO_ChildOptions &options,
                 std::string *output = nullptr, size_t max_output = MIO_COMMAND_OUTPUT_MAX);
// True for a status of a command that ran and exited with 0.
bool MIO_CommandSucceeded(int status);
