// Our zlog layer: reads zlog's configuration format (global settings, levels, formats and
// rules), formats messages and writes them to stdout, stderr or size-rotated files; a file
// removed or replaced from outside is opened again at its path.
// Categories live for the whole process; every zlog_init binds them to its rules again.
#include "zlog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Turns a configuration file into a Config and sends each accepted message through the rules that
// match its category. zlog_init loads and parses the text, then binds every known category, which
// caches pointers to its rules and a bit mask of the levels they take. A call to zlog tests that
// mask without a lock, then formats the message, renders the line and hands it to the rule's Sink
// under a shared lock. Writers share the Config, so it is replaced or freed only under the
// exclusive lock. Each Sink has its own mutex, which keeps lines whole and rotation between them.
constexpr int kLevels = 256;
constexpr const char *kDefaultFormat = "%d %V [%p:%F:%L] %m%n";
constexpr const char *kDefaultDate = "%Y-%m-%d %H:%M:%S";
constexpr std::pair<const char *, int> kStandardLevels[] = {
    {"DEBUG", 20}, {"INFO", 40}, {"NOTICE", 60}, {"WARN", 80}, {"ERROR", 100}, {"FATAL", 120}};

// Owns one file descriptor and closes it on destruction; -1 means none is held. It can be moved
// but not copied, so two objects never close the same descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to the source object, whose destructor closes it. So `fd =
  // Fd()` closes at once through the temporary, and in Sink::Open the previous file is closed when
  // the local `opened` goes out of scope.
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char &ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// The cast to unsigned char matters, because std::isalnum is undefined for negative char values
// such as the bytes of UTF-8 text.
bool IsName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-';
  });
}

// Accepts only a whole number from 0 to `max` with nothing after it except white space. `out` may
// already be changed when the result is false, so callers must look at the result first.
bool ParseInt(std::string_view s, int base, long max, long &out) {
  s = Trim(s);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 0 && out <= max;
}

// A size with zlog's units: k, m, g are powers of 1000, kb, mb, gb powers of 1024.
bool ParseSize(std::string_view s, std::uint64_t &out) {
  s = Trim(s);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data()) return false;
  // Blanks before the unit and its letter case do not matter: "2 kb" gives 2 * 1024 = 2048, while
  // "2K" gives 2000. A bare number counts bytes.
  const std::string unit = Upper(Trim(s.substr(end - s.data())));
  static constexpr std::pair<const char *, std::uint64_t> kUnits[] = {
      {"", 1},         {"K", 1000},       {"KB", 1024},      {"M", 1000000},
      {"MB", 1 << 20}, {"G", 1000000000}, {"GB", 1ull << 30}};
  for (const auto &[name, scale] : kUnits) {
    if (unit != name) continue;
    // Dividing the limit first detects an overflow before the multiplication could wrap round to a
    // small size.
    if (n > UINT64_MAX / scale) return false;
    out = n * scale;
    return true;
  }
  return false;
}

// The quoted text: everything between the first and the last double quote.
bool Unquote(std::string_view s, std::string &out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  out = s.substr(1, s.size() - 2);
  return true;
}

// Cuts the line at the first '#' outside double quotes, so a quoted format or path may contain
// one. Quotes have no escape; each one just switches the state.
std::string_view StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

// One piece of a parsed format. Patterns are split once while the configuration loads, so Render
// only walks the list for each message.
struct Item {
  char conv = 0;  // 0 for literal text, else zlog's letter; 'M' stands for %ms, 'u' for %us
  bool left = false;
  size_t width = 0;
  // The npos default means no cut, since substr takes it as "to the end".
  size_t precision = std::string_view::npos;
  std::string text;  // the literal text, or the strftime pattern of a date
};
using Format = std::vector<Item>;

// Splits a pattern into items; on failure it fills `reason` and leaves `out` half built. For
// example "%-6V: %m" becomes a left-aligned V of width 6, the literal ": " and an m.
bool ParseFormat(std::string_view p, Format &out, std::string &reason) {
  out.clear();
  // Returns the text of the current literal item and starts a new one only after a conversion, so
  // neighbouring plain characters and "%%" end up in one item.
  auto literal = [&out]() -> std::string & {
    if (out.empty() || out.back().conv != 0) out.emplace_back();
    return out.back().text;
  };
  auto number = [&p](size_t &i) {
    size_t n = 0;
    // The value is held at 100000, which keeps the arithmetic from overflowing and limits how much
    // padding one item can ask for. With no digits the result is 0, so "%.V" has precision 0 and
    // prints nothing.
    for (; i < p.size() && std::isdigit(static_cast<unsigned char>(p[i])); ++i)
      n = std::min<size_t>(n * 10 + (p[i] - '0'), 100000);
    return n;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      literal() += p[i];
      continue;
    }
    Item item;
    ++i;
    if (i < p.size() && p[i] == '-') item.left = true, ++i;
    item.width = number(i);
    if (i < p.size() && p[i] == '.') item.precision = number(++i);
    if (i >= p.size()) {
      reason = "format ends inside a conversion";
      return false;
    }
    const char conv = p[i];
    // An 's' straight after 'm' or 'u' always belongs to the conversion. "%ms" is therefore
    // milliseconds and never the message followed by the letter s, and "%u" without it is rejected
    // below.
    const bool s_follows = i + 1 < p.size() && p[i + 1] == 's';
    if (conv == '%') {
      literal() += '%';
      continue;
    }
    if ((conv == 'm' || conv == 'u') && s_follows) {
      item.conv = conv == 'm' ? 'M' : 'u';
      ++i;
    } else if (conv == 'd') {
      item.conv = 'd';
      item.text = kDefaultDate;
      if (i + 1 < p.size() && p[i + 1] == '(') {
        // The date pattern ends at the first ')', so it cannot contain one itself.
        const size_t close = p.find(')', i + 2);
        if (close == std::string_view::npos) {
          reason = "unterminated %d(";
          return false;
        }
        item.text = p.substr(i + 2, close - i - 2);
        i = close;
      }
    } else if (std::string_view("cFfULmnptTkVv").find(conv) != std::string_view::npos) {
      item.conv = conv;
    } else {
      reason = std::string("unknown conversion %") + conv;
      return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

// Continues after short writes and interrupts, and stops at any other error or when no progress is
// made. The result is the number of bytes really written, which Sink::Write adds to the file size.
size_t WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// One output: stdout, stderr or a file that every rule naming its path shares.
struct Sink {
  std::string path;  // empty for stdout and stderr
  int std_fd = -1;
  mode_t perms = 0600;
  std::mutex mutex;  // one message at a time, and rotation between them
  // Holds nothing for the standard streams, and for a file while it could not be opened; Write
  // then tries again with the next line.
  Fd fd;
  std::uint64_t size = 0;
  dev_t dev = 0;  // of the open file, to notice another file at the path
  ino_t ino = 0;

  // Creates missing parent directories, opens the file for appending and records its size and
  // identity. `reason` may be null, as it is once logging runs and nobody can receive the text.
  // After a failure `fd` keeps its earlier value, so Write and Rotate empty it before they call
  // this.
  bool Open(std::string *reason) {
    // Starts at position 1 to skip the root slash: for "/var/log/app/x.log" it tries /var,
    // /var/log and /var/log/app. Failures are not checked here because the open below reports a
    // path that cannot be used.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      ::mkdir(path.substr(0, slash).c_str(), 0755);  // an existing directory is fine
    Fd opened(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, perms));
    if (!opened) {
      if (reason) *reason = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    const bool known = ::fstat(opened.get(), &st) == 0;
    // An existing file continues where it ended, so its old content counts towards the rotation
    // limit after a restart.
    size = known ? static_cast<std::uint64_t>(st.st_size) : 0;
    dev = known ? st.st_dev : 0;
    ino = known ? st.st_ino : 0;
    fd = std::move(opened);
    return true;
  }

  // False once the file was removed or replaced from outside (a clean-up, the log export).
  bool StillAtPath() const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
  }

  // path -> path.1 -> ... -> path.count; the oldest archive is overwritten.
  void Rotate(int count) {
    auto archive = [this](int i) { return path + "." + std::to_string(i); };
    if (count == 0) ::unlink(path.c_str());
    // Goes from the highest number down so that no archive is overwritten before it has moved.
    // With count 3 the steps are .2 to .3, .1 to .2, then the live file to .1. With count 1 the
    // loop does nothing, and with count 0 the live file is deleted instead.
    for (int i = count - 1; i >= 1; --i) ::rename(archive(i).c_str(), archive(i + 1).c_str());
    if (count > 0) ::rename(path.c_str(), archive(1).c_str());
    // The descriptor still refers to the renamed or deleted file, so it is dropped before Open
    // creates a new file at the path.
    fd = Fd();
    Open(nullptr);
  }

  void Write(std::string_view line, std::uint64_t max_size, int count) {
    std::lock_guard lock(mutex);
    if (path.empty()) {
      WriteAll(std_fd, line);
      return;
    }
    // The file now at the path takes the line, and its size is the one that counts.
    if (fd && !StillAtPath()) fd = Fd();
    if (!fd && !Open(nullptr)) return;  // dropped until the file can be opened again
    // Rotation comes before the line that would pass the limit: with a limit of 1000 and 990 bytes
    // present, a 20-byte line goes to the new file. The `size > 0` test lets a line longer than
    // the whole limit into an empty file, which would otherwise be rotated for nothing.
    if (max_size > 0 && size > 0 && size + line.size() > max_size) {
      Rotate(count);
      if (!fd) return;
    }
    size += WriteAll(fd.get(), line);
  }
};

// One line of the [rules] section. `sink` and `format` point into the Config that holds the rule,
// so a rule must not outlive it.
struct Rule {
  std::string category;  // a name, "*", or a prefix ending in '_'
  std::bitset<kLevels> levels;
  Sink *sink = nullptr;
  // In bytes; 0 means the file is never rotated.
  std::uint64_t max_size = 0;
  int count = 1;
  const Format *format = nullptr;

  bool Matches(std::string_view name) const {
    if (category == "*") return true;
    // "net_" matches "net_io" and also plain "net", but not "network". Calling back() is fine
    // because ParseRule accepts no empty category.
    if (category.back() == '_')
      return name.starts_with(category) ||
             name == std::string_view(category).substr(0, category.size() - 1);
    return name == category;
  }
};

// Everything read from one configuration file, including the open outputs, so destroying it closes
// the log files. Rules point at its formats and sinks; map nodes and the heap-allocated sinks keep
// their addresses while more entries are added.
struct Config {
  bool strict = true;
  mode_t perms = 0600;
  std::uint64_t buffer_min = 1024;
  std::uint64_t buffer_max = 2 << 20;      // 0: no limit
  std::array<std::string, kLevels> names;  // upper case; empty for a level without a name
  std::map<std::string, int, std::less<>> numbers;
  Format default_format;
  std::map<std::string, Format, std::less<>> formats;
  std::map<std::string, std::unique_ptr<Sink>, std::less<>> sinks;
  // In file order, which is also the order in which a message is written. Categories keep pointers
  // to the elements, so the vector must not change once categories are bound.
  std::vector<Rule> rules;

  void AddLevel(const std::string &name, int number) {
    // Giving a known name a new number clears its old slot, but only if that slot still carries
    // this name. Several names may share a number: after "ALERT = 80", level 80 prints as ALERT,
    // while WARN still selects 80 in rules.
    if (auto old = numbers.find(name); old != numbers.end() && names[old->second] == name)
      names[old->second].clear();
    names[number] = name;
    numbers[name] = number;
  }
};

bool SplitAssignment(std::string_view text, std::string_view &key, std::string_view &value,
                     std::string &reason) {
  // Splits at the first '=', so the value, such as a quoted format, may contain more of them.
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    reason = "expected name = value";
    return false;
  }
  key = Trim(text.substr(0, eq));
  value = Trim(text.substr(eq + 1));
  return true;
}

// Success is judged by `reason` alone, so it must be empty on entry. Values may be stored even
// when they were rejected; that does no harm because Parse gives up on the whole Config after an
// error in this section.
bool ParseGlobal(Config &c, std::string_view key, std::string_view value, std::string &reason) {
  long n = 0;
  if (key == "strict init") {
    if (value != "true" && value != "false") reason = "strict init must be true or false";
    c.strict = value == "true";
  } else if (key == "file perms") {
    if (!ParseInt(value, 8, 0777, n)) reason = "file perms must be octal, like 644";
    c.perms = static_cast<mode_t>(n);
  } else if (key == "buffer min" || key == "buffer max") {
    if (!ParseSize(value, key == "buffer min" ? c.buffer_min : c.buffer_max))
      reason = "bad size " + std::string(value);
  } else if (key == "default format") {
    std::string pattern;
    if (!Unquote(value, pattern))
      reason = "default format must be quoted";
    else
      ParseFormat(pattern, c.default_format, reason);
  }
  return reason.empty();  // zlog's other global keys do not matter here
}

bool ParseLevel(Config &c, std::string_view key, std::string_view value, std::string &reason) {
  static constexpr std::string_view kSyslog[] = {"LOG_EMERG", "LOG_ALERT",   "LOG_CRIT",
                                                 "LOG_ERR",   "LOG_WARNING", "LOG_NOTICE",
                                                 "LOG_INFO",  "LOG_DEBUG"};
  const size_t comma = value.find(',');
  long n = 0;
  if (!IsName(key))
    reason = "bad level name " + std::string(key);
  else if (!ParseInt(value.substr(0, comma), 10, kLevels - 1, n))
    reason = "level number must be 0 to 255";
  else if (comma != std::string_view::npos &&
           std::find(std::begin(kSyslog), std::end(kSyslog), Trim(value.substr(comma + 1))) ==
               std::end(kSyslog))
    reason = "unknown syslog level";
  else
    c.AddLevel(Upper(key), static_cast<int>(n));
  return reason.empty();
}

bool ParseNamedFormat(Config &c, std::string_view key, std::string_view value,
                      std::string &reason) {
  std::string pattern;
  Format format;
  if (!IsName(key))
    reason = "bad format name " + std::string(key);
  else if (!Unquote(value, pattern))
    reason = "format pattern must be quoted";
  else if (ParseFormat(pattern, format, reason))
    c.formats[std::string(key)] = std::move(format);
  return reason.empty();
}

// A plain name selects that level and everything above it, '=' only that level, '!' all others.
// With the standard numbers "WARN" sets bits 80 to 255, "=WARN" only bit 80. The name is looked up
// in upper case, as AddLevel callers store it.
bool ParseLevelSelector(const Config &c, std::string_view s, std::bitset<kLevels> &levels) {
  if (s == "*") {
    levels.set();
    return true;
  }
  const char op = !s.empty() && (s[0] == '=' || s[0] == '!') ? s[0] : '>';
  if (op != '>') s.remove_prefix(1);
  const auto it = c.numbers.find(Upper(s));
  if (it == c.numbers.end()) return false;
  for (int l = 0; l < kLevels; ++l)
    levels[l] = op == '=' ? l == it->second : op == '!' ? l != it->second : l >= it->second;
  return true;
}

Sink *GetSink(Config &c, const std::string &path, int std_fd, std::string &reason) {
  // Paths are made absolute and normalised, so "logs/a.log" and "logs/./a.log" share one Sink and
  // with it one mutex and one size count. The keys of the standard streams start with '>' and so
  // cannot equal an absolute path.
  const std::string key = std_fd == 1 ? ">stdout"
                          : std_fd == 2
                              ? ">stderr"
                              : std::filesystem::absolute(path).lexically_normal().string();
  if (auto it = c.sinks.find(key); it != c.sinks.end()) return it->second.get();
  auto sink = std::make_unique<Sink>();
  sink->std_fd = std_fd;
  sink->perms = c.perms;
  if (std_fd < 0) {
    sink->path = key;
    // The file is opened while the configuration is parsed, so a path that cannot be used is
    // reported as an error of that rule. A Sink that fails is not stored.
    if (!sink->Open(&reason)) return nullptr;
  }
  return c.sinks.emplace(key, std::move(sink)).first->second.get();
}

// category.LEVEL output[, size[ * count]][; format]
bool ParseRule(Config &c, std::string_view text, std::string &reason) {
  const size_t space = text.find_first_of(" \t");
  const std::string_view selector = text.substr(0, space);
  const size_t dot = selector.find('.');
  std::string_view rest = space == std::string_view::npos ? "" : Trim(text.substr(space));
  Rule rule;
  rule.category = selector.substr(0, dot);
  if (dot == std::string_view::npos || (rule.category != "*" && !IsName(rule.category))) {
    reason = "rule must start with category.LEVEL";
    return false;
  }
  if (!ParseLevelSelector(c, selector.substr(dot + 1), rule.levels)) {
    reason = "unknown level in " + std::string(selector);
    return false;
  }
  std::string path;
  int std_fd = -1;
  // A quoted path may contain blanks, commas and semicolons, because the search for those starts
  // after its closing quote.
  if (rest.starts_with('"')) {
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos || close == 1) {
      reason = "bad file path";
      return false;
    }
    path = rest.substr(1, close - 1);
    rest = Trim(rest.substr(close + 1));
  } else {
    const std::string_view name = rest.substr(0, rest.find_first_of(" \t,;"));
    std_fd = name == ">stdout" ? 1 : name == ">stderr" ? 2 : -1;
    if (std_fd < 0) {
      reason = "unknown output " + std::string(name);
      return false;
    }
    rest = Trim(rest.substr(name.size()));
  }
  if (rest.starts_with(',')) {
    const size_t semicolon = rest.find(';');
    // Takes the text between the comma and the semicolon, or to the end when there is none. For `,
    // 10MB * 3; simple` the size is 10485760, the count 3, and `rest` goes on at the semicolon.
    const std::string_view size = rest.substr(1, semicolon - 1);
    const size_t star = size.find('*');
    long count = 1;
    // Rotation is refused for stdout and stderr, which have no file to rename. Without a '*' the
    // count stays 1, so one archive is kept.
    if (std_fd >= 0 || !ParseSize(size.substr(0, star), rule.max_size) ||
        (star != std::string_view::npos && !ParseInt(size.substr(star + 1), 10, 9999, count))) {
      reason = "bad rotation size " + std::string(Trim(size));
      return false;
    }
    rule.count = static_cast<int>(count);
    rest = semicolon == std::string_view::npos ? "" : rest.substr(semicolon);
  }
  // Points at the default format inside the Config, whose address is stable because Parse
  // allocates it on the heap and passes on only the owning pointer.
  rule.format = &c.default_format;
  if (rest.starts_with(';')) {
    const auto it = c.formats.find(Trim(rest.substr(1)));
    if (it == c.formats.end()) {
      reason = "unknown format " + std::string(Trim(rest.substr(1)));
      return false;
    }
    rule.format = &it->second;
  } else if (!rest.empty()) {
    reason = "unexpected " + std::string(rest);
    return false;
  }
  rule.sink = GetSink(c, path, std_fd, reason);
  if (rule.sink == nullptr) return false;
  c.rules.push_back(std::move(rule));
  return true;
}

// Builds a Config line by line and returns null with `error` set on the first fatal problem. The
// standard levels and default format are put in first, so a file may override them or leave out
// their sections.
std::unique_ptr<Config> Parse(std::string_view text, const std::string &path, std::string &error) {
  auto c = std::make_unique<Config>();
  for (const auto &[name, number] : kStandardLevels) c->AddLevel(name, number);
  ParseFormat(kDefaultFormat, c->default_format, error);
  static constexpr std::string_view kSections[] = {"[global]", "[levels]", "[formats]", "[rules]"};
  int section = -1;
  size_t number = 0;
  // The counter advances in the loop header, so blank lines and lines left by `continue` are
  // counted too and the reported numbers match the file.
  for (size_t start = 0; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(StripComment(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    // Fresh for each line. The parsers report failure through this text, and their return values
    // are not used here.
    std::string reason;
    std::string_view key, value;
    if (line.front() == '[') {
      const auto it = std::find(std::begin(kSections), std::end(kSections), line);
      // zlog wants the sections in this order, each once.
      if (it == std::end(kSections) || it - std::begin(kSections) <= section)
        reason = "unknown or misplaced section " + std::string(line);
      else
        section = static_cast<int>(it - std::begin(kSections));
    } else if (section < 0) {
      reason = "line outside a section";
    } else if (section == 3) {
      ParseRule(*c, line, reason);
    } else if (SplitAssignment(line, key, value, reason)) {
      if (section == 0) ParseGlobal(*c, key, value, reason);
      if (section == 1) ParseLevel(*c, key, value, reason);
      if (section == 2) ParseNamedFormat(*c, key, value, reason);
    }
    if (reason.empty()) continue;
    const std::string where = path + ":" + std::to_string(number + 1) + ": ";
    // Bad headers and errors in the global or level sections are fatal even without strict init,
    // since later lines depend on them. Only a bad format or rule can be skipped.
    if (c->strict || section < 2 || line.front() == '[') {
      error = where + reason;
      return nullptr;
    }
    // Without strict init zlog skips bad formats and rules.
    std::fprintf(stderr, "zlog: %s%s (ignored)\n", where.c_str(), reason.c_str());
  }
  return c;
}

std::unique_ptr<Config> Load(const char *confpath, std::string &error) {
  if (confpath == nullptr || *confpath == '\0') {
    error = "no configuration file given";
    return nullptr;
  }
  Fd fd(::open(confpath, O_RDONLY | O_CLOEXEC));
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  // An interrupted read is tried again. The loop ends at end of file with n == 0 or at a real
  // error with n < 0, and the check below tells the two apart.
  while (fd && ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(chunk, static_cast<size_t>(n));
  if (!fd || n < 0) {
    error = std::string("cannot read ") + confpath + ": " + std::strerror(errno);
    return nullptr;
  }
  return Parse(text, confpath, error);
}

}  // namespace

// A named source of messages. Callers keep pointers to it across zlog_fini and a later zlog_init,
// so it is rebound and never freed.
struct zlog_category_s {
  std::string name;
  // The levels that reach an output, read without the lock so that a filtered call is cheap.
  std::array<std::atomic<std::uint64_t>, kLevels / 64> mask{};
  std::vector<const Rule *> rules;  // guarded by the configuration lock

  // Level 100 is bit 36 of word 1. The answer can be out of date, because the load is relaxed and
  // no lock is held, so Write asks again under the lock. `level` must be from 0 to 255.
  bool Takes(int level) const {
    return (mask[level / 64].load(std::memory_order_relaxed) >> (level % 64)) & 1;
  }
  // Collects the rules that match the name and joins their levels into the mask; null leaves the
  // category with no rules and an empty mask. For a category that other threads can use, the
  // caller must hold the configuration lock exclusively, because writers walk `rules`.
  void Bind(const Config *config) {
    rules.clear();
    std::bitset<kLevels> levels;
    if (config) {
      for (const Rule &rule : config->rules) {
        if (!rule.Matches(name)) continue;
        rules.push_back(&rule);
        levels |= rule.levels;
      }
    }
    for (size_t w = 0; w < mask.size(); ++w)
      mask[w].store((levels >> (64 * w) & std::bitset<kLevels>(UINT64_MAX)).to_ullong(),
                    std::memory_order_relaxed);
  }
};

namespace {

struct State {
  // Also guards the `categories` map, which writers do not touch. It is taken before
  // `config_lock`, and `config` changes only with both held, so holding either one is enough to
  // read it.
  std::mutex control;             // one zlog_init, zlog_fini or zlog_get_category at a time
  std::shared_mutex config_lock;  // shared while a message is written
  std::unique_ptr<Config> config;
  std::map<std::string, std::unique_ptr<zlog_category_s>, std::less<>> categories;
};

// Never destroyed: other threads may still log while the process exits.
State &TheState() {
  static State *state = new State;
  return *state;
}

// The data of one message while it passes through its rules. The views refer to the caller's
// strings and the thread's buffer, so a Record must not outlive the call.
struct Record {
  const zlog_category_s &category;
  std::string_view file, func, message;
  long line;
  int level;
  timespec now{};
  tm local{};
  bool timed = false;

  // Reads the clock when a format first needs it and then keeps the value, so all dates and
  // fractions of one message agree, even across several outputs.
  void Clock() {
    if (timed) return;
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::localtime_r(&now.tv_sec, &local);
    timed = true;
  }
};

// Cuts to the precision first and then fills up to the width, both in bytes: "%-6.3V" turns DEBUG
// into "DEB" and three blanks.
void Pad(std::string &out, const Item &item, std::string_view field) {
  field = field.substr(0, item.precision);
  const size_t pad = item.width > field.size() ? item.width - field.size() : 0;
  if (!item.left) out.append(pad, ' ');
  out += field;
  if (item.left) out.append(pad, ' ');
}

// The pattern comes from the configuration, so it cannot be checked at compile time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
size_t Strftime(char *buf, size_t size, const char *pattern, const tm *local) {
  return std::strftime(buf, size, pattern, local);
}
#pragma GCC diagnostic pop

// Builds one line in `out`, whose capacity is used again from call to call. Each conversion leaves
// a view in `field`, which Pad copies before `buf` or `lower` is used again.
void Render(std::string &out, const Format &format, Record &r, const Config &config) {
  out.clear();
  char buf[256];
  auto view = [&buf](int n) { return std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0); };
  std::string lower;
  for (const Item &item : format) {
    std::string_view field;
    switch (item.conv) {
      case 0:
        out += item.text;
        continue;
      case 'd':
        r.Clock();
        // strftime returns 0 when the result does not fit into the buffer, so such a date comes
        // out empty.
        field = std::string_view(buf, Strftime(buf, sizeof buf, item.text.c_str(), &r.local));
        break;
      case 'M':
      case 'u':
        r.Clock();
        field = item.conv == 'M'
                    ? view(std::snprintf(buf, sizeof buf, "%03ld", r.now.tv_nsec / 1000000))
                    : view(std::snprintf(buf, sizeof buf, "%06ld", r.now.tv_nsec / 1000));
        break;
      case 'L':
      case 'p':
      case 'k':
        field = view(std::snprintf(buf, sizeof buf, "%ld",
                                   item.conv == 'L'   ? r.line
                                   : item.conv == 'p' ? static_cast<long>(::getpid())
                                                      : static_cast<long>(::gettid())));
        break;
      case 't':
      case 'T':
        field = item.conv == 'T' ? view(std::snprintf(buf, sizeof buf, "%lu", ::pthread_self()))
                                 : view(std::snprintf(buf, sizeof buf, "%lx", ::pthread_self()));
        break;
      case 'V':
      case 'v':
        // A level without a configured name is printed as its number.
        field = config.names[r.level];
        if (field.empty()) field = view(std::snprintf(buf, sizeof buf, "%d", r.level));
        if (item.conv == 'v') {
          lower = field;
          for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          field = lower;
        }
        break;
      case 'f':
        // When there is no slash, rfind gives npos, and adding 1 wraps to 0, so the whole name is
        // kept.
        field = r.file.substr(r.file.rfind('/') + 1);
        break;
      default:
        field = item.conv == 'c'   ? std::string_view(r.category.name)
                : item.conv == 'F' ? r.file
                : item.conv == 'U' ? r.func
                : item.conv == 'm' ? r.message
                                   : std::string_view("\n");
    }
    Pad(out, item, field);
  }
  // The limit applies to the whole line, because prefix and padding can push it past `buffer max`
  // even though the message was already cut.
  if (config.buffer_max > 0 && out.size() > config.buffer_max) {
    const bool newline = out.back() == '\n';  // a cut line still ends its line
    out.resize(config.buffer_max);
    if (newline) out.back() = '\n';
  }
}

// A thread's message text. It only grows, and nothing in it is cleared or filled, so a
// short line costs the same after the thread has logged a large one.
struct MessageBuffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;

  // Old content is lost when the buffer grows, so FormatMessage formats again afterwards.
  void Reserve(size_t need) {
    if (need <= size) return;
    data = std::make_unique_for_overwrite<char[]>(need);
    size = need;
  }
};

// The message, cut at buffer max; it stays valid until the thread's next message.
__attribute__((format(printf, 2, 0))) std::string_view FormatMessage(MessageBuffer &buf,
                                                                     const char *format,
                                                                     va_list args,
                                                                     const Config &config) {
  if (format == nullptr) return {};
  buf.Reserve(static_cast<size_t>(config.buffer_min) + 1);
  va_list copy;
  // vsnprintf uses up the list it is given. Each pass therefore works on a copy, and `args` stays
  // fresh for the second one.
  va_copy(copy, args);
  const int n = std::vsnprintf(buf.data.get(), buf.size, format, copy);
  va_end(copy);
  size_t want = n > 0 ? static_cast<size_t>(n) : 0;
  if (config.buffer_max > 0) want = std::min<size_t>(want, config.buffer_max);
  // The first pass already gave the full length. With the default minimum the buffer has 1025
  // bytes: 1024 characters fit with their terminator, while 1025 make it grow to 1026 and need a
  // second pass.
  if (want >= buf.size) {
    buf.Reserve(want + 1);
    va_copy(copy, args);
    std::vsnprintf(buf.data.get(), buf.size, format, copy);
    va_end(copy);
  }
  return {buf.data.get(), want};
}

// One pair of buffers per thread, because the shared lock lets several threads format at once.
// They are separate because Render copies the message out of the first into the second.
thread_local MessageBuffer t_message;
thread_local std::string t_line;

__attribute__((format(printf, 3, 0))) void Write(const zlog_category_s &category, Record &r,
                                                 const char *format, va_list args) {
  State &s = TheState();
  std::shared_lock lock(s.config_lock);
  // Repeats the caller's unlocked test, since zlog_fini may have removed the configuration in
  // between. Holding the shared lock from here on keeps the rules, formats and sinks alive until
  // the last output is written.
  if (!s.config || !category.Takes(r.level)) return;
  r.message = FormatMessage(t_message, format, args, *s.config);
  const Format *rendered = nullptr;
  for (const Rule *rule : category.rules) {
    if (!rule->levels[r.level]) continue;
    // Neighbouring rules with the same format share one rendered line. Only the latest one is
    // kept, so formats in the order A, B, A are rendered three times.
    if (rule->format != rendered) Render(t_line, *rule->format, r, *s.config);
    rendered = rule->format;
    rule->sink->Write(t_line, rule->max_size, rule->count);
  }
}

int Fail(const std::string &reason) {
  std::fprintf(stderr, "zlog: %s\n", reason.c_str());
  return -1;
}

}  // namespace

int zlog_init(const char *confpath) {
  try {
    State &s = TheState();
    std::lock_guard control(s.control);
    // Logging that already runs is left as it is; a new configuration needs zlog_fini first.
    if (s.config) return Fail("already initialised");
    std::string error;
    auto config = Load(confpath, error);
    if (!config) return Fail(error);
    std::unique_lock lock(s.config_lock);
    s.config = std::move(config);
    // Gives categories from an earlier initialisation their new rules, so pointers that callers
    // still hold work again.
    for (auto &[name, category] : s.categories) category->Bind(s.config.get());
    return 0;
  } catch (const std::exception &e) {
    return Fail(e.what());
  } catch (...) {
    return -1;
  }
}

zlog_category_t *zlog_get_category(const char *cname) {
  if (cname == nullptr) return nullptr;
  try {
    State &s = TheState();
    std::lock_guard control(s.control);
    if (!s.config) return nullptr;
    auto it = s.categories.find(std::string_view(cname));
    if (it == s.categories.end()) {
      auto category = std::make_unique<zlog_category_s>();
      category->name = cname;
      category->Bind(s.config.get());  // not visible to loggers yet
      // A category without rules is not stored, so asking for unknown names does not make the map
      // grow.
      if (category->rules.empty()) return nullptr;
      it = s.categories.emplace(cname, std::move(category)).first;
    }
    // A stored category may have lost its rules under a newer configuration; the caller then gets
    // null although the object still exists.
    return it->second->rules.empty() ? nullptr : it->second.get();
  } catch (...) {
    return nullptr;
  }
}

void zlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
          size_t funclen, long line, int level, const char *format, ...) {
  // The level is checked before Takes uses it as an index. A filtered message ends here, before
  // any lock is taken or text formatted.
  if (category == nullptr || level < 0 || level >= kLevels || !category->Takes(level)) return;
  Record r{*category,
           file ? std::string_view(file, ::strnlen(file, filelen)) : std::string_view(),
           func ? std::string_view(func, ::strnlen(func, funclen)) : std::string_view(),
           {},
           line,
           level};
  va_list args;
  va_start(args, format);
  try {
    Write(*category, r, format, args);
  } catch (...) {
    // Logging never takes the caller down.
  }
  va_end(args);
}

void zlog_fini(void) {
  try {
    State &s = TheState();
    std::lock_guard control(s.control);
    // Cleared first so that new calls stop before the lock and the writer gets it soon.
    for (auto &[name, category] : s.categories)
      for (auto &word : category->mask) word.store(0, std::memory_order_relaxed);
    // Waits until the writers holding the shared lock have finished. The categories then drop
    // their rule pointers before reset frees the rules and closes the files.
    std::unique_lock lock(s.config_lock);
    for (auto &[name, category] : s.categories) category->Bind(nullptr);
    s.config.reset();
  } catch (...) {
  }
}
