// Running outside programs. Every run goes through one replaceable runner, so that tests
// can record the command lines and answer results and outputs without touching the host.
// Fixed maintenance lines run through the shell; a command that carries a value from
// outside (a client, a file) runs as an argument vector and never through a shell line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// True for a status of a command that ran and exited with 0.
bool MIO_CommandSucceeded(int status);
