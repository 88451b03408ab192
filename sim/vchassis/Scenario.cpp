// Scenario files: JSON into a Scenario, every key optional, refusing values that do not
// fit the wire fields they end up in. Besides the chassis, FPGA, genlock, MCU, power and
// fan-card sections and the cards (slot, model, family, boardId, log, hwVer, eraseDone):
//   cards[].reportsSlot  the slot the card's identity reports until slot ids are assigned
//   cards[].identitySlot the slot the card's identity reports always, assigned or not
//   cards[].modelHigh    Q cards: the hardware record's modelid is modelHigh << 16 | model
//   readsApplied         card reads answer the settings taken over at the last update
//   cardReplyAddress     auxiliary address of card replies, 0x20000 (default) or 0x10000
//   captureNotReady      reads of the capture-buffer status that answer not ready first
//   otherFamily          "ack" (default) or "silent": the answer to the other family's frames
//   latencyUs            microseconds before every reply on the card link (default 300)
//   powerUpMs            how long a card stays silent once its power returns (default 0)
//   faults               [ {"fault" command members}, ... ] set when the chassis starts
//   crosspointChipCode   the crosspoint's chip code, page 0 register 1 (default 0x67)
//   clockUnlockedReads   reads of each clock chip's register 21 that show bit 2 first
//   cards[].erasePolls   done-flag reads before a memory erase shows done (default 0)
//   cards[].bkgPolls     output cards: handshake-byte reads before a background batch
//                        shows done (default 0)
//   cards[].bkgDone      output cards: false makes no background batch ever finish
//   cards[].logSize      the card's log by size, byte i being SizedLogByte(i), for `log`
//   cards[].signals      input cards: [ {members of a `signal` command but "slot"}, ... ]
//   cards[].locks        output cards: the lock states of connectors 0, 1, ... (0, 1 or 3)
#include "Scenario.h"

#include <fstream>
#include <sstream>

#include "Json.h"

namespace vchassis {

const char *FamilyName(Family f) { return f == Family::kQ ? "Q" : "DF"; }
const char *ChassisName(ChassisKind k) { return k == ChassisKind::kC15 ? "C15" : "C17"; }
int SlotCount(ChassisKind k) { return k == ChassisKind::kC15 ? 15 : 17; }
int AuxSlot(ChassisKind k) { return k == ChassisKind::kC15 ? 14 : 0; }

std::optional<uint16_t> ParseModel(std::string_view text) {
  std::string s(text);
  char *end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (s.empty() || *end || v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(v);
}

namespace {

// Collects the first error; every getter is a no-op once one is set.
class Reader {
 public:
  explicit Reader(std::string *error) : error_(error) {}
  bool ok() const { return !failed_; }

  void Fail(const std::string &where, const std::string &what) {
    if (failed_) return;
    failed_ = true;
    if (error_) *error_ = where + ": " + what;
  }

  template <typename T>
  void Int(const cJSON *obj, const std::string &where, const char *key, int64_t lo, int64_t hi,
           T *out) {
    if (failed_ || !obj) return;
    bool bad = false;
    auto v = JsonInt(obj, key, &bad);
    if (bad) return Fail(where + key, "not an integer");
    if (!v) return;
    if (*v < lo || *v > hi) return Fail(where + key, "out of range");
    *out = static_cast<T>(*v);
  }

  void Bool(const cJSON *obj, const std::string &where, const char *key, bool *out) {
    if (failed_ || !obj) return;
    bool bad = false;
    auto v = JsonBool(obj, key, &bad);
    if (bad) return Fail(where + key, "not a boolean");
    if (v) *out = *v;
  }

  void String(const cJSON *obj, const std::string &where, const char *key, size_t max,
              std::string *out) {
    if (failed_ || !obj) return;
    bool bad = false;
    auto v = JsonString(obj, key, &bad);
    if (bad) return Fail(where + key, "not a string");
    if (!v) return;
    if (v->size() > max) return Fail(where + key, "longer than " + std::to_string(max));
    *out = *v;
  }

  template <typename T, size_t N>
  void IntArray(const cJSON *obj, const std::string &where, const char *key, int64_t lo, int64_t hi,
                std::array<T, N> *out) {
    if (failed_ || !obj) return;
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!arr) return;
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) != static_cast<int>(N)) {
      return Fail(where + key, "needs an array of " + std::to_string(N));
    }
    std::array<T, N> v{};
    for (size_t i = 0; i < N; ++i) {
      const cJSON *e = cJSON_GetArrayItem(arr, static_cast<int>(i));
      if (!cJSON_IsNumber(e) || e->valuedouble < lo || e->valuedouble > hi) {
        return Fail(where + key + "[" + std::to_string(i) + "]", "out of range");
      }
      v[i] = static_cast<T>(e->valueint);
    }
    *out = v;
  }

  const cJSON *Object(const cJSON *obj, const std::string &where, const char *key) {
    if (failed_ || !obj) return nullptr;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (item && !cJSON_IsObject(item)) Fail(where + key, "not an object");
    return ok() ? item : nullptr;
  }

  const cJSON *Array(const cJSON *obj, const std::string &where, const char *key) {
    if (failed_ || !obj) return nullptr;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (item && !cJSON_IsArray(item)) Fail(where + key, "not an array");
    return ok() ? item : nullptr;
  }

 private:
  std::string *error_;
  bool failed_ = false;
};

// Temperatures may be negative; they travel as sign and magnitude in 16 bits.
constexpr int64_t kTempMin = -32767, kTempMax = 32767;

void ReadCard(Reader &r, const cJSON *item, const std::string &where, ChassisKind kind,
              CardConfig *card) {
  if (!cJSON_IsObject(item)) return r.Fail(where, "not an object");
  r.Int(item, where, "slot", 0, SlotCount(kind) - 1, &card->slot);
  if (!cJSON_GetObjectItemCaseSensitive(item, "slot")) r.Fail(where + "slot", "missing");
  r.Int(item, where, "model", 0, 0xFFFF, &card->model);
  if (!cJSON_GetObjectItemCaseSensitive(item, "model")) r.Fail(where + "model", "missing");
  std::string family = FamilyName(card->family);
  r.String(item, where, "family", 2, &family);
  if (family == "DF") {
    card->family = Family::kDF;
  } else if (family == "Q") {
    card->family = Family::kQ;
  } else {
    r.Fail(where + "family", "must be \"DF\" or \"Q\"");
  }
  r.Int(item, where, "boardId", 0, 255, &card->boardId);
  r.String(item, where, "log", 1 << 24, &card->log);
  if (cJSON_GetObjectItemCaseSensitive(item, "logSize")) {
    uint32_t size = 0;
    r.Int(item, where, "logSize", 0, 0xFFFFFFFFLL, &size);
    card->logSize = size;
    if (!card->log.empty()) r.Fail(where + "logSize", "excludes log");
  }
  r.IntArray(item, where, "hwVer", 0, 255, &card->hwVer);
  r.Bool(item, where, "eraseDone", &card->eraseDone);
  if (cJSON_GetObjectItemCaseSensitive(item, "reportsSlot")) {
    int reports = 0;
    r.Int(item, where, "reportsSlot", 0, 255, &reports);
    card->reportsSlot = reports;
  }
  if (cJSON_GetObjectItemCaseSensitive(item, "identitySlot")) {
    int reports = 0;
    r.Int(item, where, "identitySlot", 0, 255, &reports);
    card->identitySlot = reports;
  }
  r.Int(item, where, "modelHigh", 0, 0xFFFF, &card->modelHigh);
  if (card->modelHigh && card->family != Family::kQ) {
    r.Fail(where + "modelHigh", "applies to Q cards");
  }
  r.Int(item, where, "erasePolls", 0, 1000000, &card->erasePolls);
  r.Int(item, where, "bkgPolls", 0, 1000000, &card->bkgPolls);
  r.Bool(item, where, "bkgDone", &card->bkgDone);
  for (const char *key : {"bkgPolls", "bkgDone"}) {
    if (cJSON_GetObjectItemCaseSensitive(item, key) && !IsOutputModel(card->model))
      r.Fail(where + key, "applies to output cards");
  }
  if (const cJSON *signals = r.Array(item, where, "signals")) {
    if (!IsInputModel(card->model)) r.Fail(where + "signals", "apply to input cards");
    for (int i = 0; r.ok() && i < cJSON_GetArraySize(signals); ++i) {
      InputSignal signal;
      const std::string error = ReadSignal(cJSON_GetArrayItem(signals, i), {}, &signal);
      if (!error.empty()) r.Fail(where + "signals[" + std::to_string(i) + "]", error);
      card->signals.push_back(std::move(signal));
    }
  }
  if (const cJSON *locks = r.Array(item, where, "locks")) {
    if (IsInputModel(card->model)) r.Fail(where + "locks", "apply to output cards");
    if (cJSON_GetArraySize(locks) > kLockConnectors)
      r.Fail(where + "locks", "at most 8 connectors");
    for (int i = 0; r.ok() && i < cJSON_GetArraySize(locks); ++i) {
      const auto state = JsonIntValue(cJSON_GetArrayItem(locks, i));
      if (!state || !IsLockState(*state))
        r.Fail(where + "locks[" + std::to_string(i) + "]", kLockStateRule);
      card->locks.push_back(static_cast<uint8_t>(state.value_or(0)));
    }
  }
}

}  // namespace

std::optional<Scenario> ParseScenario(std::string_view json, std::string *error) {
  JsonPtr root(cJSON_ParseWithLength(json.data(), json.size()));
  if (!root || !cJSON_IsObject(root.get())) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  Scenario s;
  Reader r(error);
  const cJSON *top = root.get();

  std::string chassis = ChassisName(s.chassis);
  r.String(top, "", "chassis", 3, &chassis);
  if (chassis == "C17") {
    s.chassis = ChassisKind::kC17;
  } else if (chassis == "C15") {
    s.chassis = ChassisKind::kC15;
  } else {
    r.Fail("chassis", "must be \"C17\" or \"C15\"");
  }

  r.IntArray(r.Object(top, "", "auxFpga"), "auxFpga.", "version", 0, 255, &s.auxVersion);

  const cJSON *gl = r.Object(top, "", "genlock");
  r.Int(gl, "genlock.", "stable", 0, 255, &s.genlock.stable);
  r.Int(gl, "genlock.", "inputStable", 0, 255, &s.genlock.inputStable);
  r.Int(gl, "genlock.", "count", 0, 0xFFFFFFFFLL, &s.genlock.count);

  const cJSON *mcu = r.Object(top, "", "mcu");
  r.Bool(mcu, "mcu.", "needsFirmware", &s.mcu.needsFirmware);
  r.String(mcu, "mcu.", "version", 252, &s.mcu.version);
  const cJSON *temps = r.Object(mcu, "mcu.", "temps");
  r.Int(temps, "mcu.temps.", "mcu", kTempMin, kTempMax, &s.mcu.tempMcu);
  r.Int(temps, "mcu.temps.", "fpga", kTempMin, kTempMax, &s.mcu.tempFpga);
  r.Int(temps, "mcu.temps.", "crosspoint", kTempMin, kTempMax, &s.mcu.tempCrosspoint);
  r.Int(mcu, "mcu.", "volt", 0, 0xFFFF, &s.mcu.volt);
  r.Int(mcu, "mcu.", "crosspointFan", 0, 0xFFFF, &s.mcu.crosspointFan);
  r.Bool(mcu, "mcu.", "gigaLinkError", &s.mcu.gigaLinkError);

  if (const cJSON *power = r.Array(top, "", "power")) {
    if (cJSON_GetArraySize(power) > 2) r.Fail("power", "at most two supplies");
    for (int i = 0; r.ok() && i < cJSON_GetArraySize(power); ++i) {
      const cJSON *p = cJSON_GetArrayItem(power, i);
      std::string w = "power[" + std::to_string(i) + "].";
      if (!cJSON_IsObject(p)) {
        r.Fail(w, "not an object");
        break;
      }
      PowerConfig &ps = s.power[i];
      r.Bool(p, w, "present", &ps.present);
      r.String(p, w, "mfrId", 14, &ps.mfrId);
      r.String(p, w, "mfrModel", 14, &ps.mfrModel);
      r.IntArray(p, w, "verId", 0, 255, &ps.verId);
      r.Int(p, w, "volIn", 0, 0xFFFF, &ps.volIn);
      r.Int(p, w, "curIn", 0, 0xFFFF, &ps.curIn);
      r.Int(p, w, "volOut", 0, 0xFFFF, &ps.volOut);
      r.Int(p, w, "curOut", 0, 0xFFFF, &ps.curOut);
      r.Int(p, w, "temp", 0, 0xFFFF, &ps.temp);
      r.Int(p, w, "fanSpeed", 0, 0xFFFF, &ps.fanSpeed);
    }
    // A supply left out of a shorter list is not fitted.
    for (int i = cJSON_GetArraySize(power); i < 2; ++i) s.power[i].present = false;
  }

  if (const cJSON *fans = r.Array(top, "", "fanCards")) {
    if (cJSON_GetArraySize(fans) > 2) r.Fail("fanCards", "at most two fan cards");
    for (int i = 0; r.ok() && i < cJSON_GetArraySize(fans); ++i) {
      const cJSON *f = cJSON_GetArrayItem(fans, i);
      std::string w = "fanCards[" + std::to_string(i) + "].";
      if (!cJSON_IsObject(f)) {
        r.Fail(w, "not an object");
        break;
      }
      r.IntArray(f, w, "temps", kTempMin, kTempMax, &s.fanCards[i].temps);
      r.String(f, w, "version", 9, &s.fanCards[i].version);
      r.IntArray(f, w, "speeds", 0, 0xFFFF, &s.fanCards[i].speeds);
    }
  }

  if (const cJSON *cards = r.Array(top, "", "cards")) {
    std::vector<bool> taken(SlotCount(s.chassis));
    for (int i = 0; r.ok() && i < cJSON_GetArraySize(cards); ++i) {
      CardConfig card;
      std::string w = "cards[" + std::to_string(i) + "].";
      ReadCard(r, cJSON_GetArrayItem(cards, i), w, s.chassis, &card);
      if (!r.ok()) break;
      if (taken[card.slot]) {
        r.Fail(w + "slot", "slot " + std::to_string(card.slot) + " used twice");
        break;
      }
      taken[card.slot] = true;
      s.cards.push_back(std::move(card));
    }
  }

  r.Bool(top, "", "readsApplied", &s.readsApplied);
  r.Int(top, "", "cardReplyAddress", 0, 0xFFFFFFFFLL, &s.cardReplyAddress);
  if (s.cardReplyAddress != 0x20000 && s.cardReplyAddress != 0x10000) {
    r.Fail("cardReplyAddress", "must be 0x20000 or 0x10000");
  }
  r.Int(top, "", "captureNotReady", 0, 0xFFFFFFFFLL, &s.captureNotReady);
  r.Int(top, "", "crosspointChipCode", 0, 255, &s.crosspointChipCode);
  r.Int(top, "", "clockUnlockedReads", 0, 0xFFFFFFFFLL, &s.clockUnlockedReads);
  std::string other = "ack";
  r.String(top, "", "otherFamily", 6, &other);
  if (other == "ack") {
    s.otherFamily = OtherFamily::kAck;
  } else if (other == "silent") {
    s.otherFamily = OtherFamily::kSilent;
  } else {
    r.Fail("otherFamily", "must be \"ack\" or \"silent\"");
  }
  r.Int(top, "", "latencyUs", 0, 10000000, &s.latencyUs);
  r.Int(top, "", "powerUpMs", 0, 600000, &s.powerUpMs);
  // Checked member by member when they are set, as the control command checks them.
  if (const cJSON *faults = r.Array(top, "", "faults")) {
    for (int i = 0; r.ok() && i < cJSON_GetArraySize(faults); ++i) {
      const cJSON *f = cJSON_GetArrayItem(faults, i);
      if (!cJSON_IsObject(f)) {
        r.Fail("faults[" + std::to_string(i) + "]", "not an object");
        break;
      }
      s.faults.push_back(JsonToLine(f));
    }
  }

  if (!r.ok()) return std::nullopt;
  return s;
}

std::optional<Scenario> LoadScenarioFile(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  auto s = ParseScenario(text.str(), &why);
  if (!s && error) *error = path + ": " + why;
  return s;
}

}  // namespace vchassis
