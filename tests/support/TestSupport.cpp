// Shared unit-test fixtures.
#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "MIO_Log.h"

namespace testsupport {

TempDir::TempDir(bool enter) {
  // mkdtemp fills in the six X's in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/quelmar-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (enter) {
    // previous_cwd_ stays empty unless the directory is entered, and the destructor takes that as
    // the sign that there is nothing to go back to.
    previous_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leaves the directory before it is removed, so the process does not end up in a deleted one.
  // The error_code forms keep the destructor from throwing.
  if (!previous_cwd_.empty()) std::filesystem::current_path(previous_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &content) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, for which there is nothing to create.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void InstallNodeFiles(const std::string &dir) {
  std::filesystem::create_directories(dir + "/node");
  for (const auto &entry : std::filesystem::directory_iterator(QUELMAR_NODE_DIR))
    if (entry.path().extension() == ".json")
      std::filesystem::copy_file(entry.path(), dir + "/node/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool MakeOddEntries(const std::string &dir, const std::string &link_target) {
  std::filesystem::create_directories(dir);
  // The link's target need not exist, but an entry already named "link" makes this fail, so a
  // second call on the same directory answers false.
  if (symlink(link_target.c_str(), (dir + "/link").c_str()) != 0) return false;
  if (mkfifo((dir + "/pipe").c_str(), 0600) != 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = dir + "/socket";
  // With >= there is room left for the terminating null, which the copy below includes.
  if (socket_path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);  // the socket's file stays
  return bound;
}

namespace {

// Writes everything in a single write, since the kernel does not accept an id map in pieces; a
// short write counts as failure.
bool WriteProcFile(const char *path, const std::string &content) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok;
}

// A mount namespace of our own whose mounts do not propagate back to the host's.
bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    // The ids are read before unshare, because inside a new user namespace they read as the
    // overflow id until a map is written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // An unprivileged process must deny setgroups before it may write gid_map. Each map line is
    // inside id, outside id, length: for uid 1000, "0 1000 1" makes the caller root inside.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // A new mount namespace keeps the propagation type of the mounts it copies, so shared ones would
  // still pass mounts back until this makes the whole tree private.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

namespace {

// Whether every thread but the caller is asleep (or stopped), by /proc's task states.
bool OtherThreadsAsleep() {
  const std::string self = std::to_string(gettid());
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself contain one, so the last ')' is sought.
    // In "12 (a) b) S" it is at index 8 and the state at index 10.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // gone meanwhile
    const char state = stat[close + 2];
    if (state != 'S' && state != 'D' && state != 'T' && state != 't' && state != 'I') return false;
  }
  // A task directory that could not be opened counts as not quiet.
  return !ec;
}

}  // namespace

pid_t ForkWhenQuiet() {
  // Up to 100 polls of 10 ms each; after that the fork goes ahead even if a thread is still awake.
  for (int i = 0; i < 100 && !OtherThreadsAsleep(); ++i) usleep(10000);
  // Empties the stdio buffers so that the child does not inherit pending output and print it a
  // second time.
  std::fflush(nullptr);
  return fork();
}

int RunWithPrivateMounts(const std::function<int()> &body) {
  const pid_t pid = ForkWhenQuiet();
  if (pid < 0) return -1;
  if (pid == 0) {
    // _exit throughout: the child must not run the parent's destructors or test hooks.
    if (!EnterPrivateMountNamespace()) _exit(kNoMountNamespace);
    // Stands if body throws: 98 is over the cap, so the child exits with 76. A body answering 77
    // or -1 also gives 76, which leaves 77 to mean only a missing namespace.
    int answer = 98;
    try {
      answer = body();
    } catch (const std::exception &e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    // _exit does not flush stdio, so messages still buffered would be lost.
    std::fflush(nullptr);
    _exit(answer < 0 || answer >= kNoMountNamespace ? kNoMountNamespace - 1 : answer);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MountTmpfs(const std::string &dir, const std::string &size) {
  std::filesystem::create_directories(dir);
  return mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID, ("size=" + size).c_str()) == 0;
}

void ChildChecks::operator()(bool ok, const std::string &what) {
  if (ok) return;
  ++failures_;
  std::fprintf(stderr, "child check failed: %s\n", what.c_str());
}

// previous_ is the last member declared, so the others are already built when this object becomes
// the runner. Nested runners must end in reverse order for the right one to be put back.
FakeCommandRunner::FakeCommandRunner() : previous_(MIO_SetCommandRunner(this)) {}

FakeCommandRunner::~FakeCommandRunner() { MIO_SetCommandRunner(previous_); }

void FakeCommandRunner::On(const std::string &prefix, Answer answer) {
  rules_.emplace_back(prefix, std::move(answer));
}

// Records the line and finds its rule; null means no rule matched. The pointer leads into rules_,
// which On may reallocate, so add the rules before commands run.
const FakeCommandRunner::Answer *FakeCommandRunner::Reply(const std::string &line,
                                                          std::string *output, size_t max_output) {
  // Called before lock_ is taken, so the callback may run commands itself; at that point the line
  // is in argvs but not yet in commands.
  if (on_command) on_command(line);
  std::lock_guard lock(lock_);
  commands.push_back(line);
  // Searched from the newest rule back: with "ip" added first and "ip link" second, "ip link show"
  // gets the second answer and "ip addr" the first.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (line.compare(0, it->first.size(), it->first) == 0) {
      if (output != nullptr) *output = it->second.output.substr(0, max_output);
      return &it->second;
    }
  }
  if (output != nullptr) output->clear();
  return nullptr;
}

int FakeCommandRunner::Shell(const std::string &line, std::string *output, size_t max_output) {
  {
    std::lock_guard lock(lock_);
    argvs.push_back({"/bin/sh", "-c", line});
  }
  const Answer *a = Reply(line, output, max_output);
  return a != nullptr ? a->status : 0;
}

int FakeCommandRunner::Exec(const std::vector<std::string> &argv, std::string *output,
                            size_t max_output) {
  std::string line;
  for (const auto &a : argv) line += (line.empty() ? "" : " ") + a;
  {
    std::lock_guard lock(lock_);
    argvs.push_back(argv);
  }
  const Answer *a = Reply(line, output, max_output);
  return a != nullptr ? a->status : 0;
}

int FakeCommandRunner::Run(const std::vector<std::string> &argv, const MIO_ChildOptions &options,
                           std::string *output, size_t max_output) {
  const bool shell = argv.size() == 3 && argv[0] == "/bin/sh" && argv[1] == "-c";
  std::string line = shell ? argv[2] : "";
  if (!shell)
    for (const auto &a : argv) line += (line.empty() ? "" : " ") + a;
  {
    std::lock_guard lock(lock_);
    argvs.push_back(argv);
    children.push_back({line, options.env, options.cwd, options.group != nullptr});
  }
  const Answer *a = Reply(line, output, max_output);
  // Only a child with both an until_stopped answer and a group is held; the others answer at once,
  // with 0 when no rule matched.
  if (a == nullptr || !a->until_stopped || options.group == nullptr) return a ? a->status : 0;
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  options.group->Started([&](int) {
    std::lock_guard l(m);
    stopped = true;
    // Notifying under the lock keeps the waiter from returning and destroying cv while the call is
    // still using it.
    cv.notify_all();
  });
  {
    std::lock_guard lock(lock_);
    // Set only after Started has been given the callback, so a test woken by WaitForHeld can stop
    // the group and reach it.
    held_ = true;
    held_changed_.notify_all();
  }
  {
    std::unique_lock l(m);
    // The predicate also covers a stop that came before this wait began.
    cv.wait(l, [&] { return stopped; });
  }
  options.group->Ended();
  {
    std::lock_guard lock(lock_);
    held_ = false;
  }
  return SIGTERM;  // the wait status of a child ended by that signal
}

bool FakeCommandRunner::WaitForHeld(int timeout_ms) {
  std::unique_lock lock(lock_);
  return held_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return held_; });
}

LogCapture::LogCapture() {
  WriteFile(dir_ / "zlog.conf", "[formats]\nplain = \"%V %m%n\"\n[rules]\ntest.* \"" +
                                    (dir_ / "test.log") + "\"; plain\n");
  // Ends any earlier zlog set-up first, as zlog_init fails when the library is already
  // initialised.
  zlog_fini();
  if (zlog_init((dir_ / "zlog.conf").c_str()) != 0) throw std::runtime_error("zlog_init failed");
  // The name must match the "test.*" rule written above. The category is stored before logging is
  // switched on.
  midware_log_rules.store(zlog_get_category("test"));
  log_enable.store(1);
}

LogCapture::~LogCapture() {
  // Withdrawn before zlog_fini frees the category it points to; dir_ and the log in it are removed
  // only after this body.
  midware_log_rules.store(nullptr);
  zlog_fini();
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir_ / "test.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int LogCapture::Count(const std::string &text) const {
  int n = 0;
  // Adds one per matching line, however often the text occurs in it.
  for (const auto &line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace testsupport
