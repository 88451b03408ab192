// The virtual chassis played inside the test process: the card link over a socket pair
// and the back-board microcontroller on a pseudo-terminal whose device path the back
// board opens. Nothing reaches the host's network or serial ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MIO_AuxFPGA.h"
#include "RecordQuery.h"
#include "Runner.h"
#include "Scenario.h"
#include "Signals.h"

class BUSL_BackBoardManage;

namespace testsupport {

class InProcessChassis {
 public:
  // The chassis's default scenario for this build, changed by `edit` before it plays.
  // With `install` set the link becomes the process's link until destruction, then the
  // quiet link does.
  explicit InProcessChassis(const std::function<void(vchassis::Scenario &)> &edit = nullptr,
                            bool install = true);
  ~InProcessChassis();
  InProcessChassis(const InProcessChassis &) = delete;
  InProcessChassis &operator=(const InProcessChassis &) = delete;

  MIO_AuxFPGAClass *link() const { return link_; }
  // The pseudo-terminal to give the back board as its port.
  const std::string &serial_path() const { return serial_path_; }
  vchassis::Runner &runner() { return *runner_; }
  // A control command (JSON line); the answer line.
  std::string Command(const std::string &json) { return runner_->Command(json); }
  // Bytes that reach the board's port as if the microcontroller had sent them, after
  // whatever it is sending; they are on their way when this returns.
  void InjectSerial(const std::vector<std::uint8_t> &bytes);

  // One request the chassis recorded.
  struct Request {
    std::string link;
    std::string kind;  // "backboard", "card", "broadcast", "mcu", "update", "bad"
    int slot = -1;
    int model = -1;
    long addr = -1;  // register or address
    int code = -1;
    int len = -1;
    std::vector<std::uint8_t> data;
    double t = 0;            // seconds since the chassis started
    std::string reason;      // why a "bad" request is one
    std::string fault;       // the faults applied to its reply
    std::string capture;     // a capture-stream read: "frame", "end" or "zeros"
    std::size_t line = 0;    // in the record, counted from 1
    bool pending = false;    // a card setting waiting for the next update
    std::vector<int> slots;  // an update: the slots that took their settings over
  };
  // The recorded requests of one kind, in order.
  std::vector<Request> Requests(const std::string &kind) const;
  // The recorded requests of any of these kinds, in the order they came.
  std::vector<Request> RequestsOf(const std::vector<std::string> &kinds) const;
  // One card write as the program means it, decoded by the chassis's record query: a Q
  // card's register records and 0xEF direct addresses come in their DF form, so that DF
  // and Q traces compare alike.
  struct CardWrite {
    int slot = -1;
    // 1 for the DF dialect, 3 for the Q one.
    int code = -1;
    // The Q register record's FPGA index; -1 for a direct address.
    int fpga = -1;
    // The DF address it stands for: for a record, the 0x19 (FPGA 0) or 0x1A (FPGA 1)
    // register at the record's address.
    std::uint32_t addr = 0;
    // The card address as sent.
    std::uint32_t sent = 0;
    // A record's without its head.
    std::vector<std::uint8_t> data;
    bool pending = false;
    // In the record, counted from 1.
    std::size_t line = 0;
  };
  // The card writes that match `filter` (any slot; kinds "card" and codes 1 and 3 unless it
  // names others; addresses in the DF form), in order.
  std::vector<CardWrite> CardWrites(vchassis::RecordFilter filter = {}) const;
  // The record's next line: a filter's `from` for what comes after now.
  std::size_t Mark() const { return runner_->chassis().Records().size() + 1; }
  // The back board's register writes to one address, in order.
  std::vector<Request> BackBoardWrites(long addr) const;
  // Returns once the chassis has taken every frame sent before, the back board's
  // unanswered writes included (a back-board read waits behind them).
  void Sync();
  // A card's memory as last written (as applied with `applied`), read with read_mem; the
  // Q record space of FPGA `fpga` when it is 0 or more. Empty when the chassis refuses.
  std::vector<std::uint8_t> Memory(int slot, std::uint32_t addr, int len, int fpga = -1,
                                   bool applied = false);
  // What a card's memory answers from now on (write_mem); false when the chassis refuses.
  bool SetMemory(int slot, std::uint32_t addr, const std::vector<std::uint8_t> &data);
  // What arrives on an input card's connector from now on, through the `signal` command:
  // the fields given replace the card's, e.g. Signal(1, {.connector = 0, .width = 1920,
  // .height = 1080, .refresh = 6000}); `.hdcp = 1` alone changes the HDCP state only.
  // False when the chassis refuses.
  bool Signal(int slot, const vchassis::InputSignal &signal);
  // An input connector with nothing arriving (0 x 0 at 0 Hz).
  bool NoSignal(int slot, int connector);
  // An output card connector's lock state as the program keeps it (the `lock` command):
  // vchassis::kLockNone, kLockLocked or kLockFailed; a Q card answers it in its own codes.
  bool Lock(int slot, int connector, std::uint8_t state);

  // One request of the platform's register-access call the chassis recorded.
  struct PlatRequest {
    std::string kind;  // "crosspoint", "clock", "bad"
    int dev = -1;
    std::string cmd;  // "read", "write"
    int page = -1;    // the crosspoint's
    int reg = -1;
    long value = -1;
    int result = 0;
    std::string reason;
    std::string fault;
  };
  // Every platform request, in order.
  std::vector<PlatRequest> PlatRequests() const;
  // The crosspoint connections in force, (input, output) by output.
  std::vector<std::pair<int, int>> Routes();

 private:
  std::unique_ptr<vchassis::Runner> runner_;
  MIO_AuxFPGAClass *link_ = nullptr;
  bool installed_ = false;
  int eth_[2] = {-1, -1};
  int master_ = -1;
  int slave_ = -1;
  std::string serial_path_;
  bool plat_installed_ = false;
};

// A link over a socket pair that nobody answers, made once: what the process's link is
// whenever a test has not installed another, so that no test opens the real network.
MIO_AuxFPGAClass *QuietLink();

// Hands the back board the chassis's card presence, less the slots in `hidden`, as its
// query thread passes on what the microcontroller reports.
void ReportPresence(InProcessChassis &chassis, BUSL_BackBoardManage &board,
                    const std::vector<int> &hidden = {});

// A microcontroller reply frame; code 1 answers a write.
std::vector<std::uint8_t> McuReply(std::uint16_t reg, const std::vector<std::uint8_t> &data,
                                   std::uint8_t ack = 0, std::uint8_t code = 0);

// The bytes a string of hex digit pairs spells; a trailing odd digit is ignored.
std::vector<std::uint8_t> FromHex(const char *hex);

// The scenario file of this build's chassis; the one named `name` ("fibre" is
// sim/scenarios/c17-fibre.json in the C17 build).
std::string DefaultScenarioPath();
std::string ScenarioPath(const std::string &name);
// That scenario, loaded (a file that does not load ends the test program).
vchassis::Scenario LoadScenario(const std::string &name);

}  // namespace testsupport
