// Shared unit-test fixtures.
#include "TestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "MIO_Log.h"

namespace testsupport {

TempDir::TempDir(bool enter) {
  char tmpl[] = "/tmp/quelmar-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (enter) {
    previous_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!previous_cwd_.empty()) std::filesystem::current_path(previous_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &content) {
  const auto parent = std::filesystem::path(path).parent_path();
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

FakeCommandRunner::FakeCommandRunner() : previous_(MIO_SetCommandRunner(this)) {}

FakeCommandRunner::~FakeCommandRunner() { MIO_SetCommandRunner(previous_); }

void FakeCommandRunner::On(const std::string &prefix, Answer answer) {
  rules_.emplace_back(prefix, std::move(answer));
}

int FakeCommandRunner::Reply(const std::string &line, std::string *output, size_t max_output) {
  commands.push_back(line);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (line.compare(0, it->first.size(), it->first) == 0) {
      if (output != nullptr) *output = it->second.output.substr(0, max_output);
      return it->second.status;
    }
  }
  if (output != nullptr) output->clear();
  return 0;
}

int FakeCommandRunner::Shell(const std::string &line, std::string *output, size_t max_output) {
  argvs.push_back({"/bin/sh", "-c", line});
  return Reply(line, output, max_output);
}

int FakeCommandRunner::Exec(const std::vector<std::string> &argv, std::string *output,
                            size_t max_output) {
  argvs.push_back(argv);
  std::string line;
  for (const auto &a : argv) line += (line.empty() ? "" : " ") + a;
  return Reply(line, output, max_output);
}

LogCapture::LogCapture() {
  WriteFile(dir_ / "zlog.conf", "[formats]\nplain = \"%V %m%n\"\n[rules]\ntest.* \"" +
                                    (dir_ / "test.log") + "\"; plain\n");
  zlog_fini();
  if (zlog_init((dir_ / "zlog.conf").c_str()) != 0) throw std::runtime_error("zlog_init failed");
  midware_log_rules.store(zlog_get_category("test"));
  log_enable.store(1);
}

LogCapture::~LogCapture() {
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
  for (const auto &line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace testsupport
