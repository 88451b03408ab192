// The process runner: posix_spawn with a clean child (default SIGPIPE, no inherited
// descriptors beyond the standard three), and the replaceable runner seam.
#include "MIO_System.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "MIO_Fd.h"
#include "MIO_Log.h"

// Runs outside programs and answers their wait status. The public functions turn away a missing
// command and call the installed runner; the default one brings its three methods together in
// Spawn, which prepares the child, starts it, drains its output and then waits. A MIO_ChildGroup
// connects that waiting thread with one that wants to stop the child: Spawn registers a signaller
// after the start and WaitChild withdraws it before reaping.
extern char **environ;

namespace {

// Ties the action list to a scope, so every early return from Spawn releases it.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t *get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    // The program ignores SIGPIPE; its children must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask keeps signals blocked in the calling thread from staying blocked in the child.
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, flags_);
  }
  // The child leads a new process group, numbered as its pid.
  void LeadOwnGroup() {
    posix_spawnattr_setpgroup(&attr_, 0);
    // Setting flags replaces the whole set, so the new one is added to those kept in flags_;
    // otherwise the signal settings would be lost.
    flags_ |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr_, flags_);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t *get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  short flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
};


int WaitChild(pid_t pid, MIO_ChildGroup *group) {
  if (group != nullptr) {
    // Waits for the end without reaping, so the group's number stays ours until the
    // group forgets it.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    // Ended takes the group's lock, so a Stop already signalling finishes before the pid is
    // released below.
    group->Ended();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The program's environment with the entries added, an entry of the same name replaced.
std::vector<char *> ChildEnvironment(const std::vector<std::string> &added) {
  // The pointers are borrowed from environ and from `added`, which must both stay unchanged until
  // the child has started.
  std::vector<char *> env;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto &a : added) {
      const size_t name = a.find('=');
      // The comparison includes the "=", so "PATH=/x" replaces PATH but not PATHS. An entry
      // without "=" replaces nothing and is still appended.
      if (name != std::string::npos && std::strncmp(*e, a.c_str(), name + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(*e);
  }
  for (const auto &a : added) env.push_back(const_cast<char *>(a.c_str()));
  env.push_back(nullptr);
  return env;
}

// Starts argv (searched on PATH), optionally collecting its standard output.
int Spawn(const std::vector<std::string> &args, std::string *output, size_t max_output,
          const MIO_ChildOptions *options = nullptr) {
  if (args.empty()) return -1;
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  SpawnAttr attr;
  int pipefd[2] = {-1, -1};
  if (output != nullptr) {
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    // Actions run in the order added: the pipe must become standard output before the closing of
    // descriptors from 3 up removes the original.
    posix_spawn_file_actions_adddup2(actions.get(), pipefd[1], STDOUT_FILENO);
  }
  MIO_Fd read_end(pipefd[0]);
  MIO_Fd write_end(pipefd[1]);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  MIO_ChildGroup *group = options != nullptr ? options->group : nullptr;
  if (options != nullptr && !options->cwd.empty())
    posix_spawn_file_actions_addchdir_np(actions.get(), options->cwd.c_str());
  if (group != nullptr) attr.LeadOwnGroup();
  // Left empty, this selects the program's own environment below; a built list is never empty, as
  // it ends with a null pointer.
  std::vector<char *> env;
  if (options != nullptr && !options->env.empty()) env = ChildEnvironment(options->env);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], actions.get(), attr.get(), argv.data(),
                              env.empty() ? environ : env.data());
  // While the parent held a write end, the read loop would never see the end of the output.
  write_end.reset();
  if (rc != 0) {
    MLOG_ERROR("ERROR: %s could not be started, error %d", argv[0], rc);
    return -1;
  }
  // A negative pid addresses the whole group, whose number is the child's pid because of
  // LeadOwnGroup.
  if (group != nullptr) group->Started([pid](int sig) { kill(-pid, sig); });
  if (output != nullptr) {
    output->clear();
    char buf[4096];
    for (;;) {
      const ssize_t n = read(read_end.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The end comes only when every process holding the pipe has closed it, including any the
      // child started. A read error also ends the loop, and the child is still waited for.
      if (n <= 0) break;
      // Keep reading past the limit so the child never blocks on a full pipe.
      const size_t room = max_output > output->size() ? max_output - output->size() : 0;
      // With a limit of 5000 and two reads of 4096 bytes, the first is kept whole, the second
      // gives 904 and later ones add nothing.
      output->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
  }
  return WaitChild(pid, group);
}

class ProcessRunner final : public MIO_CommandRunner {
 public:
  int Shell(const std::string &line, std::string *output, size_t max_output) override {
    return Spawn({"/bin/sh", "-c", line}, output, max_output);
  }
  int Exec(const std::vector<std::string> &argv, std::string *output,
           size_t max_output) override {
    return Spawn(argv, output, max_output);
  }
  int Run(const std::vector<std::string> &argv, const MIO_ChildOptions &options,
          std::string *output, size_t max_output) override {
    return Spawn(argv, output, max_output, &options);
  }
};

// Null stands for the default runner. The pointer is not owned, so an installed runner must
// outlive its use.
std::atomic<MIO_CommandRunner *> g_runner{nullptr};

}  // namespace

MIO_CommandRunner &MIO_GetDefaultCommandRunner() {
  static ProcessRunner runner;
  return runner;
}

MIO_CommandRunner *MIO_SetCommandRunner(MIO_CommandRunner *runner) {
  MIO_CommandRunner *old = g_runner.exchange(runner);
  return old != nullptr ? old : &MIO_GetDefaultCommandRunner();
}

MIO_CommandRunner &MIO_GetCommandRunner() {
  MIO_CommandRunner *runner = g_runner.load();
  return runner != nullptr ? *runner : MIO_GetDefaultCommandRunner();
}

int MIO_SystemOperation(const char *cmd) {
  if (cmd == nullptr) return -1;
  return MIO_GetCommandRunner().Shell(cmd, nullptr, 0);
}

int MIO_ReadCommandOutput(const char *cmd, std::string &output, size_t max_output) {
  // Cleared before the check, so a failed call leaves no earlier text behind.
  output.clear();
  if (cmd == nullptr) return -1;
  return MIO_GetCommandRunner().Shell(cmd, &output, max_output);
}

int MIO_RunProgram(const std::vector<std::string> &argv, std::string *output,
                   size_t max_output) {
  if (argv.empty()) return -1;
  return MIO_GetCommandRunner().Exec(argv, output, max_output);
}

int MIO_RunChild(const std::vector<std::string> &argv, const MIO_ChildOptions &options,
                 std::string *output, size_t max_output) {
  if (argv.empty()) return -1;
  return MIO_GetCommandRunner().Run(argv, options, output, max_output);
}

void MIO_ChildGroup::Stop() {
  std::lock_guard lock(lock_);
  stopped_ = true;
  // Runs under the lock, so a signaller must not call back into the group. With no child running,
  // only the flag is set.
  if (signal_) signal_(SIGTERM);
}

void MIO_ChildGroup::Reset() {
  std::lock_guard lock(lock_);
  stopped_ = false;
}

void MIO_ChildGroup::Started(Signaller signal) {
  std::lock_guard lock(lock_);
  signal_ = std::move(signal);
  // Catches a Stop that came before the child was registered.
  if (stopped_ && signal_) signal_(SIGTERM);
}

void MIO_ChildGroup::Ended() {
  std::lock_guard lock(lock_);
  signal_ = nullptr;
}

bool MIO_CommandSucceeded(int status) {
  // An exit code of 3 is a normal exit but not 0, and a child ended by SIGTERM did not exit
  // normally; both answer false.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
