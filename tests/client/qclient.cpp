// qclient: one request (or raw bytes) to a control port from the shell, each frame received
// printed as one JSON line; the exit status tells reply (0), timeout (3), peer close (4).
// Its session mode is a PC client that takes its requests line by line from standard input.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "TestClient.h"

namespace {

// These numbers are what calling scripts see, and the usage text lists them again, so change both
// together. A session whose join fails also ends with kExitConnect.
constexpr int kExitReply = 0;
constexpr int kExitConnect = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitClosed = 4;

void Usage() {
  std::fputs(
      "usage: qclient [--host H] --port P [--local-port N] [--timeout MS] [--label N]\n"
      "               [--split N] [--all] [--arg N] [--sum N] [--seq N] [--ext HEX]\n"
      "               [--receive-buffer N] [--stall MS]\n"
      "               read|write|event BASE SEL ACCESS [PAYLOAD]\n"
      "       qclient [--host H] --port P [options] raw HEXBYTES\n"
      "       qclient [--host H] --port P [--timeout MS] udp HEXBYTES\n"
      "       qclient [--host H] --port P [--udp-port U] [--timeout MS] session\n"
      "Numbers are decimal or 0x hex. Prints one JSON line per reply:\n"
      "  {\"ack\":n,\"ackName\":\"...\",\"label\":n,\"base\":n,\"sel\":n,\"access\":n,"
      "\"dataLength\":n,\"packetSum\":n,\"packetSeq\":n,\"checksumOk\":b,\"payload\":\"...\"}\n"
      "--all fetches every piece of a multi-packet reply: one line, the header fields of the\n"
      "first piece, the whole payload (not with --split). raw prints every frame received\n"
      "within the timeout (HEXBYTES may be empty, to listen only).\n"
      "--stall MS sends the frame again and again, reading nothing, until no byte has left\n"
      "for a second ({\"stalled\":true,\"frames\":n}), then keeps the connection open and\n"
      "unread for MS ms or until the peer ends it ({\"closed\":true}); --receive-buffer N\n"
      "asks for a receive buffer of N bytes before connecting.\n"
      "udp sends one datagram and prints the first answer within the timeout\n"
      "({\"length\":n,\"bytes\":\"HEX\"}).\n"
      "session acts as a PC client: registers over UDP port U (default 3800) from a fresh\n"
      "port, connects from it to port P, takes control and syncs by the full-detail read,\n"
      "printed as the reply \"n\":0 ({\"joined\":false,\"step\":\"...\"} if a step fails);\n"
      "then takes one request per line of standard input, \"read|write BASE SEL ACCESS ARG\n"
      "[PAYLOAD]\" (a read fetches every piece), prints its reply with \"n\" counting the\n"
      "lines, and prints every event frame as it comes, with \"event\":true and \"arg\".\n"
      "It ends at the end of its input, or when the peer closes ({\"closed\":true}).\n"
      "Exit: 0 reply, 1 cannot connect, 2 usage, 3 no reply ({\"noReply\":true}),\n"
      "4 closed by the peer without a reply ({\"closed\":true}).\n",
      stderr);
}

// Parses the whole string or gives nullopt: empty text, trailing characters and values above max
// are refused. Base 16 is chosen only by a 0x prefix with something after it, so "0x10" gives 16
// and "010" gives 10, not octal 8. A bare "0x" is read in base 10, stops at the x and is refused.
std::optional<unsigned long long> Number(const std::string &s, unsigned long long max) {
  if (s.empty()) return std::nullopt;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char *begin = s.c_str() + (hex ? 2 : 0);
  char *end = nullptr;
  unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
  // strtoull accepts a minus sign and wraps the value, so without the sign test
  // "-18446744073709551615" would come out as 1. On overflow it returns the largest unsigned long
  // long, which is above every limit passed in here.
  if (*begin == '-' || *begin == '\0' || *end != '\0' || v > max) return std::nullopt;
  return v;
}

// Hex digits; spaces, ':' and ',' between them are ignored.
std::optional<std::string> Hex(const std::string &s) {
  std::string digits;
  for (char c : s) {
    // Separators may stand even inside a byte: "A B" gives the single byte AB.
    if (c == ' ' || c == ':' || c == ',') continue;
    // The cast matters because isxdigit is undefined for a negative char, which a byte above 0x7F
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  // Empty input passes and gives an empty string, not nullopt. Raw mode relies on the difference
  // to accept an empty argument and only listen.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  // Only checked digits get here, two at a time, so stoi cannot throw and its result is at most
  // 0xFF.
  for (size_t i = 0; i < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// Length of the valid UTF-8 sequence at s[i], 0 if there is none.
size_t Utf8Length(const std::string &s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte decides the length: 0xC2 to 0xDF start a two-byte sequence. 0x80 to 0xBF can
  // only continue a sequence, and 0xC0 and 0xC1 could only spell ASCII the long way, so they give
  // 0.
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the string counts as none, which also keeps the loop below
  // inside the string.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// JSON string body; bytes that are not valid UTF-8 come out as \u00XX so the line stays JSON.
std::string Escape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (size_t n = Utf8Length(s, i); n > 0) {
        out.append(s, i, n);
        i += n;
        continue;
      }
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

// `prefix` is printed as the first members, each followed by a comma.
void Print(const qclient::Reply &r, const std::string &payload, const std::string &prefix = "") {
  // The payload is passed apart from the reply because a multi-piece read joins the payloads of
  // several frames, while the header fields shown are those of the first one.
  std::printf(
      "{%s\"ack\":%u,\"ackName\":\"%s\",\"label\":%u,\"base\":%u,\"sel\":%u,\"access\":%u,"
      "\"dataLength\":%u,\"packetSum\":%u,\"packetSeq\":%u,\"checksumOk\":%s,\"payload\":\"%s\"}\n",
      prefix.c_str(), r.ack, qclient::AckName(r.ack), r.label, r.base, r.sel, r.access,
      r.data_length, r.packet_sum, r.packet_seq, r.checksum_ok ? "true" : "false",
      Escape(payload).c_str());
}

// Line and status both follow the connection's state at this moment. A failed send also ends here,
// and counts as a timeout unless the peer is known to have closed.
int NoReply(const qclient::Connection &conn) {
  std::puts(conn.peer_closed() ? "{\"closed\":true}" : "{\"noReply\":true}");
  return conn.peer_closed() ? kExitClosed : kExitTimeout;
}

struct Options {
  std::string host = "127.0.0.1";
  // Has no default: ParseArgs refuses a command line without it, so the code after it dereferences
  // the value unchecked.
  std::optional<unsigned long long> port;
  unsigned long long local_port = 0, timeout = 3000, label = 1, arg = 0, sum = 0, seq = 0;
  unsigned long long receive_buffer = 0, stall = 0, udp_port = 3800;
  // Optional so that an explicit --split 0 can be told from no --split.
  std::optional<unsigned long long> split;
  bool all = false;
  std::string ext;
  // The command word and its arguments; never empty once ParseArgs has succeeded, so rest[0] may
  // be read directly.
  std::vector<std::string> rest;
};

std::optional<Options> ParseArgs(int argc, char **argv) {
  Options o;
  struct NumberOption {
    const char *name;
    unsigned long long *target;
    unsigned long long max;
  };
  // The table below needs plain integers to point at, so these two are parsed into locals and
  // copied to their optional fields when seen.
  unsigned long long port = 0, split = 0;
  const NumberOption numbers[] = {
      {"--port", &port, 65535},
      {"--local-port", &o.local_port, 65535},
      {"--timeout", &o.timeout, 3600000},
      {"--label", &o.label, 255},
      {"--split", &split, 1u << 20},
      {"--arg", &o.arg, 0xFFFFFFFFull},
      {"--sum", &o.sum, 0xFFFFFFFFull},
      {"--seq", &o.seq, 0xFFFFFFFFull},
      {"--receive-buffer", &o.receive_buffer, 1u << 24},
      {"--stall", &o.stall, 3600000},
      {"--udp-port", &o.udp_port, 65535},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--all") {
      o.all = true;
      continue;
    }
    // The first word without a leading "--" ends the options, and everything from there on is kept
    // as it stands. Options must therefore come before the command, and a payload may itself begin
    // with "--".
    if (a.rfind("--", 0) != 0) {
      o.rest.assign(argv + i, argv + argc);
      break;
    }
    // Every option except --all takes a value, so one in last place is an error. An unknown option
    // there is refused here as well.
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (a == "--host") {
      o.host = value;
      continue;
    }
    if (a == "--ext") {
      auto bytes = Hex(value);
      if (!bytes) return std::nullopt;
      o.ext = *bytes;
      continue;
    }
    bool known = false;
    for (const NumberOption &n : numbers) {
      if (a != n.name) continue;
      auto v = Number(value, n.max);
      if (!v) return std::nullopt;
      *n.target = *v;
      // The target's address tells which table row matched, so the names need not be compared
      // again.
      if (n.target == &port) o.port = *v;
      if (n.target == &split) o.split = *v;
      known = true;
    }
    if (!known) return std::nullopt;
  }
  if (!o.port || o.rest.empty()) return std::nullopt;
  return o;
}

// What to send: raw bytes, or one application request.
struct Job {
  bool raw = false;
  std::vector<uint8_t> bytes;
  qclient::Request req;
};

// Turns the command words into bytes ready to send; nullopt makes main print the usage text. The
// request is kept beside its bytes because --all builds on the request, not on the finished frame.
std::optional<Job> MakeJob(const Options &o) {
  Job job;
  const std::string &verb = o.rest[0];
  if (verb == "raw") {
    // Exactly one argument is needed, so listening only is asked for by an explicit empty string,
    // not by leaving it out.
    auto bytes = o.rest.size() == 2 ? Hex(o.rest[1]) : std::nullopt;
    if (!bytes || o.all) return std::nullopt;
    job.raw = true;
    job.bytes.assign(bytes->begin(), bytes->end());
    return job;
  }
  // --all and --split exclude each other: Run hands an --all request to ReadAll, which is given no
  // split position.
  if ((verb != "read" && verb != "write" && verb != "event") || o.rest.size() < 4 ||
      o.rest.size() > 5 || (o.all && o.split))
    return std::nullopt;
  auto base = Number(o.rest[1], 255), sel = Number(o.rest[2], 255), access = Number(o.rest[3], 255);
  if (!base || !sel || !access) return std::nullopt;
  qclient::Request &req = job.req;
  req.code = verb == "write" ? 1 : 0;
  req.packet_type = verb == "event" ? qclient::kEventPacket : qclient::kApplicationPacket;
  // The casts here lose nothing, since each number was already held to its field's limit, 255 or
  // 0xFFFFFFFF, when it was parsed.
  req.label = static_cast<uint8_t>(o.label);
  req.base = static_cast<uint8_t>(*base);
  req.sel = static_cast<uint8_t>(*sel);
  req.access = static_cast<uint8_t>(*access);
  req.arg = static_cast<uint32_t>(o.arg);
  req.packet_sum = static_cast<uint32_t>(o.sum);
  req.packet_seq = static_cast<uint32_t>(o.seq);
  req.ext = o.ext;
  if (o.rest.size() == 5) req.payload = o.rest[4];
  job.bytes = qclient::BuildFrame(req);
  return job;
}

// A client that stops reading, for the device's send time-out.
int Stall(qclient::Connection &conn, const Options &o, const Job &job) {
  const long frames = conn.SendUntilStalled(job.bytes, 1000, 10000000);
  // A negative count means that sending did not stall, so there is nothing to hold open and the
  // run ends with the timeout status.
  if (frames < 0) {
    std::puts("{\"stalled\":false}");
    return kExitTimeout;
  }
  std::printf("{\"stalled\":true,\"frames\":%ld}\n", frames);
  // Standard output to a pipe is buffered in full, so without the flush a script would learn of
  // the stall only after the wait below had ended.
  std::fflush(stdout);
  const bool closed = conn.EndedUnread(static_cast<int>(o.stall));
  std::puts(closed ? "{\"closed\":true}" : "{\"closed\":false}");
  return closed ? kExitClosed : kExitReply;
}

// The modes are tried in a fixed order: --stall first, then --all, then a single send whose answer
// is either one matched reply or, for raw bytes, every frame until the deadline.
int Run(qclient::Connection &conn, const Options &o, const Job &job) {
  if (o.stall > 0) return Stall(conn, o, job);
  const int timeout = static_cast<int>(o.timeout);
  if (o.all) {
    qclient::Reply first;
    auto whole = conn.ReadAll(job.req, timeout, &first);
    if (!whole) return NoReply(conn);
    Print(first, *whole);
    return kExitReply;
  }
  if (!(o.split ? conn.SendSplit(job.bytes, *o.split) : conn.Send(job.bytes))) return NoReply(conn);
  if (!job.raw) {
    // The label ties the reply to this request, and the last argument says whether an event packet
    // was sent.
    auto reply =
        conn.WaitReply(job.req.label, timeout, job.req.packet_type == qclient::kEventPacket);
    if (!reply) return NoReply(conn);
    Print(*reply, reply->payload);
    return kExitReply;
  }
  // One deadline covers all frames, so steady traffic cannot prolong the run: with 3000 ms, a
  // frame that arrives after 1000 ms leaves 2000 ms for the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  int frames = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, the remaining time is negative and is raised to 0.
    auto r = conn.Receive(static_cast<int>(std::max<long long>(left.count(), 0)));
    if (!r) break;
    Print(*r, r->payload);
    ++frames;
  }
  // Once a frame has been printed the status is that of a reply, even if the peer closed
  // afterwards; the close then only adds a line.
  if (frames == 0) return NoReply(conn);
  if (conn.peer_closed()) std::puts("{\"closed\":true}");
  return kExitReply;
}

// One request line of a session: "read|write BASE SEL ACCESS ARG [PAYLOAD]".
std::optional<qclient::Request> SessionRequest(const std::string &line) {
  std::istringstream in(line);
  std::string verb, base, sel, access, arg;
  if (!(in >> verb >> base >> sel >> access >> arg) || (verb != "read" && verb != "write"))
    return std::nullopt;
  const auto b = Number(base, 255), s = Number(sel, 255), a = Number(access, 255);
  const auto g = Number(arg, 0xFFFFFFFFull);
  if (!b || !s || !a || !g) return std::nullopt;
  qclient::Request req;
  req.code = verb == "write" ? 1 : 0;
  req.base = static_cast<uint8_t>(*b);
  req.sel = static_cast<uint8_t>(*s);
  req.access = static_cast<uint8_t>(*a);
  req.arg = static_cast<uint32_t>(*g);
  // Everything after ARG is the payload, inner spaces included: write 0x12 9 2 0 {"a": 1} carries
  // {"a": 1}. With nothing left on the line the read fails and the payload stays empty, which is
  // allowed, so the result is not tested.
  std::getline(in >> std::ws, req.payload);
  return req;
}

void PrintEvent(const qclient::Reply &e) {
  Print(e, e.payload, "\"event\":true,\"arg\":" + std::to_string(e.arg) + ",");
}

// Events set aside while a request waited for its answer; stray answers are dropped.
void PrintKept(qclient::Connection &conn) {
  for (const qclient::Reply &e : conn.events()) PrintEvent(e);
  // Clearing keeps these events from being printed again after the next request.
  conn.events().clear();
  conn.unmatched().clear();
}

// Answers one input line with one output line that carries its number, even when the line cannot
// be parsed or no reply comes, so a script can pair input and output by "n".
void RunLine(qclient::Connection &conn, const std::string &line, int n, uint8_t label,
             int timeout) {
  const std::string prefix = "\"n\":" + std::to_string(n) + ",";
  std::optional<qclient::Request> req = SessionRequest(line);
  if (!req) {
    std::printf("{%s\"usage\":true}\n", prefix.c_str());
    return;
  }
  req->label = label;
  qclient::Reply reply;
  std::optional<std::string> payload;
  // Reads may come back in several pieces and go through ReadAll; writes take one reply. Both
  // leave payload unset on failure, so a reply with an empty payload is still printed as a reply.
  if (req->code == 0) {
    payload = conn.ReadAll(*req, timeout, &reply);
  } else if (auto r = conn.Call(*req, timeout)) {
    reply = *r;
    payload = r->payload;
  }
  if (payload) {
    Print(reply, *payload, prefix);
  } else {
    std::printf("{%s\"noReply\":true}\n", prefix.c_str());
  }
}

// Joins first, then takes turns on a single thread between standard input and the connection, 20
// ms at most on each when idle, so neither requests nor events wait long for the other.
int Session(const Options &o) {
  const int timeout = static_cast<int>(o.timeout);
  qclient::Connection conn;
  const qclient::PcJoin join = qclient::JoinAsPc(conn, o.host, static_cast<uint16_t>(o.udp_port),
                                                 static_cast<uint16_t>(*o.port), timeout);
  if (join.failed_at != qclient::PcJoin::kDone) {
    std::printf("{\"joined\":false,\"step\":\"%s\"}\n", qclient::PcJoinStepName(join.failed_at));
    return kExitConnect;
  }
  Print(join.sync, join.full_detail, "\"n\":0,");
  PrintKept(conn);
  std::fflush(stdout);
  std::string input;
  int n = 0;
  uint8_t label = 1;  // the sync's
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      char chunk[4096];
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      // End of input also makes poll report the descriptor, and read then returns 0. Only lines
      // closed by a newline have been run by then.
      if (got <= 0) break;
      input.append(chunk, static_cast<size_t>(got));
      // One read may hold several lines or part of one: from "a\nb\nc" the lines a and b run now,
      // and c stays in input until its newline arrives.
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        // Blank lines use up neither a number nor a label.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Labels run from 1 to 255 and then start again at 1, skipping 0. The first request gets
        // 2, so a late answer to the sync cannot be taken for its reply.
        label = label == 255 ? 1 : label + 1;
        RunLine(conn, line, ++n, label, timeout);
        PrintKept(conn);
        std::fflush(stdout);
      }
    }
    // Any frame that is not an event is dropped here, since no request is waiting for an answer at
    // this point.
    if (std::optional<qclient::Reply> e = conn.Receive(20); e && e->IsEvent()) {
      PrintEvent(*e);
      std::fflush(stdout);
    }
    if (conn.peer_closed()) {
      std::puts("{\"closed\":true}");
      return kExitClosed;
    }
  }
  return kExitReply;
}

}  // namespace

// One datagram and the first answer to it.
int Udp(const Options &o) {
  // Needs exactly one hex argument after the command word; anything else leads to the usage text.
  const auto bytes = o.rest.size() == 2 ? Hex(o.rest[1]) : std::nullopt;
  if (!bytes) {
    Usage();
    return kExitUsage;
  }
  qclient::UdpSocket udp("0.0.0.0");
  if (!udp.Send(o.host, static_cast<uint16_t>(*o.port),
                std::vector<uint8_t>(bytes->begin(), bytes->end())))
    return kExitConnect;
  const auto answer = udp.Receive(static_cast<int>(o.timeout));
  if (!answer) {
    std::puts("{\"noReply\":true}");
    return kExitTimeout;
  }
  std::string hex;
  for (uint8_t b : *answer) {
    // Room for two digits and the terminator.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  std::printf("{\"length\":%zu,\"bytes\":\"%s\"}\n", answer->size(), hex.c_str());
  return kExitReply;
}

int main(int argc, char **argv) {
  std::optional<Options> o = ParseArgs(argc, argv);
  // udp and session are picked out before MakeJob, which does not know these words and would turn
  // them into a usage error.
  if (o && o->rest[0] == "udp") return Udp(*o);
  if (o && o->rest[0] == "session") {
    if (o->rest.size() != 1) {
      Usage();
      return kExitUsage;
    }
    return Session(*o);
  }
  std::optional<Job> job = o ? MakeJob(*o) : std::nullopt;
  if (!job) {
    Usage();
    return kExitUsage;
  }
  qclient::Connection conn;
  // Must come before Connect: TCP settles its window scaling in the handshake, so a buffer size
  // set later would not shape it.
  conn.set_receive_buffer(static_cast<int>(o->receive_buffer));
  if (!conn.Connect(o->host, static_cast<uint16_t>(*o->port), static_cast<uint16_t>(o->local_port),
                    static_cast<int>(o->timeout))) {
    std::fprintf(stderr, "qclient: cannot connect to %s:%llu\n", o->host.c_str(), *o->port);
    return kExitConnect;
  }
  const int rc = Run(conn, *o, *job);
  std::fflush(stdout);
  return rc;
}
