// The in-process virtual chassis.
#include "InProcessChassis.h"

#include <cjson/cJSON.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BUSL_BackBoardManage.h"
#include "MIO_PlatReg.h"
#include "McuFrame.h"

namespace testsupport {

namespace {

// Prints the reason and aborts the whole test program. It does not return, so callers may use the
// checked value right after the test, as LoadScenario does with `*scenario`, and it also works
// outside a test body, such as in QuietLink's one-time set-up.
[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "in-process chassis: %s\n", what.c_str());
  std::abort();
}

}  // namespace

std::vector<std::uint8_t> FromHex(const char *hex) {
  std::vector<std::uint8_t> out;
  // Both characters of a pair are tested, the first one first, so p[1] is not read once p[0] is
  // the terminator. "0aff1" gives 0x0A and 0xFF, and the lone "1" ends the loop.
  for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

MIO_AuxFPGAClass *QuietLink() {
  // A function-local static is built once, on the first call, even when threads race for it. It is
  // not disposed of here, so every chassis destructor can still install it.
  static MIO_AuxFPGAClass *link = [] {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one frame, as on a real
    // Ethernet link. SOCK_CLOEXEC keeps the pair out of programs the test may start.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) Fail("socketpair");
    const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 8};
    return MIO_AuxFPGAClassCreateOnFd(pair[0], mac);  // pair[1] stays open, unanswered
  }();
  return link;
}

std::string ScenarioPath(const std::string &name) {
#ifdef QUELMAR_CHASSIS_C15
  // The prefix is fixed at compile time: "fibre" ends in c15-fibre.json here and in c17-fibre.json
  // in the other branch.
  return std::string(QUELMAR_SCENARIOS) + "/c15-" + name + ".json";
#else
  return std::string(QUELMAR_SCENARIOS) + "/c17-" + name + ".json";
#endif
}

std::string DefaultScenarioPath() { return ScenarioPath("default"); }

vchassis::Scenario LoadScenario(const std::string &name) {
  std::string error;
  auto scenario = vchassis::LoadScenarioFile(ScenarioPath(name), &error);
  if (!scenario) Fail(error);
  return *scenario;
}

InProcessChassis::InProcessChassis(const std::function<void(vchassis::Scenario &)> &edit,
                                   bool install) {
  std::string error;
  auto scenario = vchassis::LoadScenarioFile(DefaultScenarioPath(), &error);
  if (!scenario) Fail(error);
  // The edit has to come before the runner is built from the scenario. An empty std::function is
  // skipped because calling one throws.
  if (edit) edit(*scenario);
  runner_ = std::make_unique<vchassis::Runner>(*scenario);
  if (!runner_->error().empty()) Fail(runner_->error());

  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, eth_) != 0) Fail("socketpair");
  // The chassis plays on eth_[1] and the program's link on eth_[0]. The destructor closes only
  // eth_[1] itself, since eth_[0] was handed to the link.
  runner_->AttachEthernet(eth_[1]);
  const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
  link_ = MIO_AuxFPGAClassCreateOnFd(eth_[0], mac);
  if (link_ == nullptr) Fail("link");
  if (install) {
    MIO_SetAuxFPGAClassInstance(link_);
    installed_ = true;
    // The platform call reaches the chassis's chips directly, as the socket would.
    vchassis::Chassis *chassis = &runner_->chassis();
    // The answer holds a 4-byte signed result followed by the request structure as the chips left
    // it, which is copied back over the caller's buffer. A 12-byte request therefore needs a
    // 16-byte answer. The handler keeps a plain pointer to the chassis, so it must be removed
    // before the runner goes.
    MIO_SetPlatRegHandler([chassis](void *request, std::uint32_t length) {
      auto out = chassis->OnPlatRequest(static_cast<const std::uint8_t *>(request), length);
      const vchassis::Outgoing &answer = out.front();
      // The delay is slept on the calling thread, so the program sees it as a slow platform call.
      if (answer.delay_us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(answer.delay_us));
      std::int32_t result;
      std::memcpy(&result, answer.bytes.data(), sizeof(result));
      std::memcpy(request, answer.bytes.data() + sizeof(result), length);
      return static_cast<int>(result);
    });
    plat_installed_ = true;
  }

  // The test keeps the slave side open, so the master never sees a hang-up when the
  // program closes and reopens the port. The terminal is left cooked, as the kernel makes
  // it: the program's port set-up must make it raw.
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) Fail("openpty");
  // ttyname returns storage that a later call may overwrite, so the path is copied into the
  // member.
  serial_path_ = ttyname(slave_);
  runner_->AttachSerial(master_);
}

// The order matters. The process gets the quiet link before this one is disposed of, and the
// platform handler goes while the chassis it points to still exists. The runner is stopped before
// the descriptors it works on are closed.
InProcessChassis::~InProcessChassis() {
  if (installed_) MIO_SetAuxFPGAClassInstance(QuietLink());
  if (plat_installed_) MIO_SetPlatRegHandler(nullptr);
  link_->Dispose();
  runner_->Stop();
  for (int fd : {eth_[1], master_, slave_})
    if (fd >= 0) close(fd);
}

void InProcessChassis::InjectSerial(const std::vector<std::uint8_t> &bytes) {
  runner_->chassis().InjectSerial(bytes);
}

std::vector<std::uint8_t> McuReply(std::uint16_t reg, const std::vector<std::uint8_t> &data,
                                   std::uint8_t ack, std::uint8_t code) {
  // Makes up the request that such a reply would answer and lets the chassis's frame builder
  // encode the reply, so tests need no framing code of their own.
  vchassis::McuRequest req;
  req.reg = reg;
  req.code = code;
  req.dest = 1;
  return vchassis::BuildMcuReply(req, ack, data);
}

void ReportPresence(InProcessChassis &chassis, BUSL_BackBoardManage &board,
                    const std::vector<int> &hidden) {
  // This is a copy: clearing bits in it changes what the board is told, while the chassis itself
  // keeps its cards.
  auto phy = chassis.runner().chassis().Edit([](vchassis::ChassisModel &m) { return m.Phy(); });
  // The first two bytes are joined, low byte first, so that one mask can clear a card in either of
  // them. With 0x0F and 0x01 the value is 0x010F; clearing 0x0100 leaves 0x000F, which splits back
  // into 0x0F and 0x00.
  std::uint32_t lanes = phy[0] | phy[1] << 8;
  for (int slot : hidden) {
    // The AUX card's presence is bit 0 of the fourth byte, outside the joined value.
    if (slot == AUX_SLOT)
      phy[3] &= 0xFE;
    else
      lanes &= ~CardPhyBit(slot);
  }
  phy[0] = static_cast<std::uint8_t>(lanes);
  phy[1] = static_cast<std::uint8_t>(lanes >> 8);
  const std::vector<std::uint8_t> frame = McuReply(MCU_REG_PHY, {phy.begin(), phy.end()});
  BytesClass *packet = BytesClassCreate();
  packet->Init(1000);
  std::memcpy(packet->data, frame.data(), frame.size());
  packet->SetDataLength(static_cast<int>(frame.size()));
  // The board handles the report on the calling thread. The packet remains this function's and is
  // disposed of afterwards.
  board.Execute(*packet);
  packet->Dispose();
}

std::vector<InProcessChassis::Request> InProcessChassis::Requests(const std::string &kind) const {
  return RequestsOf({kind});
}

std::vector<InProcessChassis::Request> InProcessChassis::RequestsOf(
    const std::vector<std::string> &kinds) const {
  std::vector<Request> out;
  std::size_t number = 0;
  for (const std::string &line : runner_->chassis().Records()) {
    ++number;
    cJSON *o = cJSON_Parse(line.c_str());
    if (o == nullptr) continue;
    const cJSON *k = cJSON_GetObjectItemCaseSensitive(o, "kind");
    if (cJSON_IsString(k) && std::find(kinds.begin(), kinds.end(), k->valuestring) != kinds.end()) {
      Request r;
      r.line = number;
      r.kind = k->valuestring;
      // From here on, a field that is absent or of another JSON type leaves the default in place,
      // so -1 tells "not recorded" from a real 0.
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "link"); cJSON_IsString(v))
        r.link = v->valuestring;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "slot"); cJSON_IsNumber(v))
        r.slot = v->valueint;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "model"); cJSON_IsNumber(v))
        r.model = v->valueint;
      // Read as a double because cJSON clamps valueint to the int range: 0x80000000 would come
      // back as 0x7FFFFFFF.
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "addr"); cJSON_IsNumber(v))
        r.addr = static_cast<long>(v->valuedouble);
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "code"); cJSON_IsNumber(v))
        r.code = v->valueint;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "len"); cJSON_IsNumber(v))
        r.len = v->valueint;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "data"); cJSON_IsString(v))
        r.data = FromHex(v->valuestring);
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "reason"); cJSON_IsString(v))
        r.reason = v->valuestring;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "fault"); cJSON_IsString(v))
        r.fault = v->valuestring;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "t"); cJSON_IsNumber(v))
        r.t = v->valuedouble;
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "capture"); cJSON_IsString(v))
        r.capture = v->valuestring;
      // cJSON accepts a null item here and in the loop below, so a missing "pending" reads as
      // false and missing "slots" as an empty list.
      r.pending = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "pending"));
      const cJSON *slot = nullptr;
      cJSON_ArrayForEach(slot, cJSON_GetObjectItemCaseSensitive(o, "slots"))
          r.slots.push_back(slot->valueint);
      out.push_back(std::move(r));
    }
    cJSON_Delete(o);
  }
  return out;
}

void InProcessChassis::Sync() {
  std::uint8_t version[7];
  // The version itself is dropped; only the round trip counts.
  link_->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
}

std::vector<std::uint8_t> InProcessChassis::Memory(int slot, std::uint32_t addr, int len, int fpga,
                                                   bool applied) {
  // Optional keys are left out when not asked for. Memory(3, 256, 4, 0) sends
  // {"cmd":"read_mem","slot":3,"addr":256,"len":4,"fpga":0}.
  std::string cmd = R"({"cmd":"read_mem","slot":)" + std::to_string(slot) +
                    ",\"addr\":" + std::to_string(addr) + ",\"len\":" + std::to_string(len);
  if (fpga >= 0) cmd += ",\"fpga\":" + std::to_string(fpga);
  if (applied) cmd += ",\"applied\":true";
  cJSON *answer = cJSON_Parse(Command(cmd + "}").c_str());
  // An answer without "data", or one that does not parse, ends as an empty vector, since the cJSON
  // calls used here accept null.
  const cJSON *data = cJSON_GetObjectItemCaseSensitive(answer, "data");
  std::vector<std::uint8_t> out =
      cJSON_IsString(data) ? FromHex(data->valuestring) : std::vector<std::uint8_t>{};
  cJSON_Delete(answer);
  return out;
}

bool InProcessChassis::SetMemory(int slot, std::uint32_t addr,
                                 const std::vector<std::uint8_t> &data) {
  std::string hex;
  char pair[3];
  for (std::uint8_t b : data) {
    // Zero-padded to two digits so that the pairs stay aligned: 0x0A and 0xFF give "0aff". The
    // third byte of `pair` holds the terminator.
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  const std::string answer =
      Command(R"({"cmd":"write_mem","slot":)" + std::to_string(slot) + R"(,"addr":)" +
              std::to_string(addr) + R"(,"data":")" + hex + "\"}");
  // A plain text search, so it relies on the answer being written without a space after the colon.
  return answer.find("\"ok\":true") != std::string::npos;
}

bool InProcessChassis::Signal(int slot, const vchassis::InputSignal &signal) {
  return Command(vchassis::SignalCommand(slot, signal)).find("\"ok\":true") != std::string::npos;
}

bool InProcessChassis::NoSignal(int slot, int connector) {
  // The zeros are given explicitly, because a field left out keeps the card's present value.
  return Signal(slot, {.connector = connector, .width = 0, .height = 0, .refresh = 0});
}

bool InProcessChassis::Lock(int slot, int connector, std::uint8_t state) {
  const std::string answer =
      Command(R"({"cmd":"lock","slot":)" + std::to_string(slot) + R"(,"connector":)" +
              std::to_string(connector) + R"(,"state":)" + std::to_string(state) + "}");
  return answer.find("\"ok\":true") != std::string::npos;
}

std::vector<InProcessChassis::PlatRequest> InProcessChassis::PlatRequests() const {
  std::vector<PlatRequest> out;
  for (const std::string &line : runner_->chassis().Records()) {
    cJSON *o = cJSON_Parse(line.c_str());
    if (o == nullptr) continue;
    const cJSON *link = cJSON_GetObjectItemCaseSensitive(o, "link");
    // Chosen by link and not by kind, because "bad" is also a kind of request on the other links.
    if (cJSON_IsString(link) && std::strcmp(link->valuestring, "plat") == 0) {
      PlatRequest r;
      auto text = [o](const char *key, std::string *to) {
        if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key); cJSON_IsString(v))
          *to = v->valuestring;
      };
      // Converts to the type of the field pointed to, so one lambda fills both the int fields and
      // the long `value`.
      auto number = [o](const char *key, auto *to) {
        if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key); cJSON_IsNumber(v))
          *to = static_cast<std::remove_pointer_t<decltype(to)>>(v->valuedouble);
      };
      text("kind", &r.kind);
      text("cmd", &r.cmd);
      text("reason", &r.reason);
      text("fault", &r.fault);
      number("dev", &r.dev);
      number("page", &r.page);
      number("reg", &r.reg);
      number("value", &r.value);
      number("result", &r.result);
      out.push_back(std::move(r));
    }
    cJSON_Delete(o);
  }
  return out;
}

std::vector<std::pair<int, int>> InProcessChassis::Routes() {
  return runner_->chassis().Edit([](vchassis::ChassisModel &m) { return m.chips.Routes(); });
}

std::vector<InProcessChassis::CardWrite> InProcessChassis::CardWrites(
    vchassis::RecordFilter filter) const {
  // The filter is taken by value so that the defaults can be filled in here; kinds or codes the
  // caller named are left alone.
  if (filter.kinds.empty()) filter.kinds = {"card"};
  if (filter.codes.empty()) filter.codes = {vchassis::kDfWrite, vchassis::kQWrite};
  std::vector<CardWrite> out;
  // `from` is given twice: once to fetch only the tail of the record, and once to tell the query
  // where that tail starts.
  for (const vchassis::JsonPtr &r :
       vchassis::QueryRecords(runner_->chassis().Records(filter.from), filter.from, filter)) {
    const cJSON *o = r.get();
    auto number = [o](const char *key, auto *to) {
      if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key); cJSON_IsNumber(v))
        *to = static_cast<std::remove_pointer_t<decltype(to)>>(v->valuedouble);
    };
    CardWrite w;
    number("slot", &w.slot);
    number("code", &w.code);
    number("fpga", &w.fpga);
    number("addr", &w.addr);
    // Set before "sent" is looked up, so a record without that key reports the address it was sent
    // to as `addr`.
    w.sent = w.addr;
    number("sent", &w.sent);
    number("n", &w.line);
    if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "data"); cJSON_IsString(v))
      w.data = FromHex(v->valuestring);
    w.pending = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "pending"));
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<InProcessChassis::Request> InProcessChassis::BackBoardWrites(long addr) const {
  std::vector<Request> out;
  // Code 1 is a write, so reads of the same address are left out.
  for (Request &r : Requests("backboard"))
    if (r.code == 1 && r.addr == addr) out.push_back(r);
  return out;
}

}  // namespace testsupport
