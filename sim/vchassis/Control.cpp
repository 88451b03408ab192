// Control command parsing and dispatch: insert, pull, model, log, bkg, card_error, genlock,
// temps, condition, power, fault, refuse, silent, read_mem, write_mem, state, routes, clock,
// records, capture_not_ready, frame, signal and lock.
//   insert {"slot","model","family","boardId","log","logSize","reportsSlot","identitySlot",
//     "modelHigh"}: a new card, unassigned, reporting "reportsSlot" (default its own slot)
//     until slot ids are assigned, or "identitySlot" always; a Q card's hardware record
//     gives modelHigh << 16 | model
//   log {"slot","size"}: the card's log is "size" bytes from now on, byte i SizedLogByte(i)
//   bkg {"slot","polls","done"}: how an output card's background scaler finishes the
//     batches started from now on, as the card keys "bkgPolls" and "bkgDone"
//   read_mem {"slot","addr","len","fpga","applied"}: with "applied" true, a card's settings
//     as taken over at the last update instead of as last written
//   write_mem {"slot","addr","data" (hex),"fpga"}: sets what the card's memory answers, as
//     written and as applied
//   power {"index","present","volIn","mfrId","mfrModel","verId" (six bytes)}: one supply
//   state: also each card's count of "pending" settings
//   capture_not_ready {"polls"}: that many capture-buffer status reads answer not ready
//   frame {"slot"}: the frame an input card's last capture start froze: "connector",
//     "width", "height", "source" (its pattern's, Picture.h), "size" and "streamed" (bytes
//     read of it so far)
//   fault {"link": "eth"|"serial"|"both", "mode", "count" (default 1), "slot", "addr", ...}
//     adds a fault for the next `count` requests with a reply on the link, to that slot and
//     address when given; "none" clears the link's faults. Modes: drop, delay ("ms"),
//     corrupt, duplicate; on the card link also length, slot, addr, code (that reply field
//     one off), stray (another request's reply first; "as": "slot"|"addr"|"code" names
//     how it differs, default slot) and mute (needs "slot": the card answers nothing).
//   fault on the "plat" link (the platform's register-access call): drop (the call fails and
//     is not carried out) or delay ("ms"); "slot" names the device index, "addr" the register
//     (page << 8 | register on the crosspoint)
//   routes: the crosspoint connections in force, [{"in","out"}]
//   clock {"index": 15|16}: that clock chip's "regs" and its count of soft "resets"
//   records {"link","kind","code","slot","addr","from"}: the record lines from line "from"
//     (default 1) on that match, as "records" (each with its line number "n"), and the
//     number of the line after them as "next". "kind" and "code" take one value or a list,
//     "addr" one address or an inclusive [first, last]. Q card requests come decoded in
//     the DF form (RecordQuery.h), and "addr" matches that form.
//   signal {"slot","connector","width","height","refresh" (Hz x 100),"off","hdcp","colorSpace",
//     "capacity","colorDepth","interlace","range","colorimetry","hdr" (hex, or {"eotf",
//     "maxCll"})}: an input card's RES and SOURCE_INFO of that connector; members left out
//     keep their values, "off" is no signal (0 x 0 at 0 Hz)
//   lock {"slot","connector","state"} or {"slot","states":[...]} (connectors 0, 1, ...): an
//     output card's lock states, 0 not locked, 1 locked, 3 failed
//   refuse {"slot", "addr", "ack", "count"}: the card answers `ack` and no data instead.
//     On the serial link also coalesce (the next `count` replies held and written together
//     in one write), split (each in two halves "ms" apart), stray (stray bytes before each)
//     and oversize (a 500-byte frame before each).
#include "Control.h"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "Json.h"
#include "Picture.h"
#include "RecordQuery.h"

namespace vchassis {

namespace {

// Typed access to the command's members; the first problem becomes the error answer.
class Args {
 public:
  explicit Args(const cJSON *obj) : obj_(obj) {}
  const std::string &error() const { return error_; }
  bool ok() const { return error_.empty(); }
  void Fail(const std::string &e) {
    if (error_.empty()) error_ = e;
  }

  std::optional<int64_t> Int(const char *key, int64_t lo, int64_t hi, bool required = false) {
    bool bad = false;
    auto v = JsonInt(obj_, key, &bad);
    if (bad || (v && (*v < lo || *v > hi))) {
      Fail(std::string(key) + " out of range");
      return std::nullopt;
    }
    if (!v && required) Fail(std::string(key) + " missing");
    return v;
  }

  std::optional<std::string> String(const char *key, bool required = false) {
    bool bad = false;
    auto v = JsonString(obj_, key, &bad);
    if (bad) Fail(std::string(key) + " must be a string");
    if (!v && !bad && required) Fail(std::string(key) + " missing");
    return v;
  }

  std::optional<bool> Bool(const char *key, bool required = false) {
    bool bad = false;
    auto v = JsonBool(obj_, key, &bad);
    if (bad) Fail(std::string(key) + " must be a boolean");
    if (!v && !bad && required) Fail(std::string(key) + " missing");
    return v;
  }

  // A member that holds one value or an array of them, as a list; empty when missing.
  std::vector<std::string> Strings(const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj_, key);
    if (item == nullptr) return {};
    if (cJSON_IsString(item)) return {item->valuestring};
    std::vector<std::string> out;
    bool ok = cJSON_IsArray(item);
    const cJSON *e = nullptr;
    if (ok) {
      cJSON_ArrayForEach(e, item) {
        ok = ok && cJSON_IsString(e);
        if (ok) out.push_back(e->valuestring);
      }
    }
    if (!ok) Fail(std::string(key) + " must be a string or an array of strings");
    return out;
  }
  // Members given as numbers or as text, as Int takes them.
  std::vector<int64_t> Ints(const char *key, int64_t lo, int64_t hi) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj_, key);
    if (item == nullptr) return {};
    if (!cJSON_IsArray(item)) {
      auto v = Int(key, lo, hi);
      return v ? std::vector<int64_t>{*v} : std::vector<int64_t>{};
    }
    std::vector<int64_t> out;
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, item) {
      auto v = JsonIntValue(e);
      if (!v || *v < lo || *v > hi) {
        Fail(std::string(key) + " holds a value out of range");
        return {};
      }
      out.push_back(*v);
    }
    return out;
  }

  bool Has(const char *key) const { return cJSON_GetObjectItemCaseSensitive(obj_, key) != nullptr; }
  const cJSON *object() const { return obj_; }
  // Refuses a member outside `known` (besides "cmd"): a misspelt filter must not be taken
  // for no filter.
  void OnlyMembers(std::initializer_list<const char *> known) {
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, obj_) {
      bool found = std::string_view(e->string) == "cmd";
      for (const char *k : known) found = found || std::string_view(e->string) == k;
      if (!found) Fail(std::string("unknown member ") + e->string);
    }
  }
  // Refuses a member given as an empty list, which would match nothing a caller means.
  void NotEmptyList(const char *key, const char *what) {
    if (cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(obj_, key)) &&
        cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(obj_, key)) == 0)
      Fail(std::string(key) + " needs " + what);
  }

  std::optional<std::vector<int64_t>> IntList(const char *key, int64_t lo, int64_t hi) {
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(obj_, key);
    if (!cJSON_IsArray(arr)) {
      Fail(std::string(key) + " must be an array");
      return std::nullopt;
    }
    std::vector<int64_t> out;
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, arr) {
      if (!cJSON_IsNumber(e) || e->valuedouble < lo || e->valuedouble > hi) {
        Fail(std::string(key) + " holds a value out of range");
        return std::nullopt;
      }
      out.push_back(static_cast<int64_t>(e->valuedouble));
    }
    return out;
  }

 private:
  const cJSON *obj_;
  std::string error_;
};

using Handler = std::string (*)(Chassis &, Args &, cJSON *answer);

int MaxSlot(Chassis &c) {
  return c.Edit([](ChassisModel &m) { return SlotCount(m.kind) - 1; });
}

std::string Insert(Chassis &c, Args &a, cJSON *) {
  CardConfig card;
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  auto model = a.Int("model", 0, 0xFFFF, true);
  auto family = a.String("family");
  auto board = a.Int("boardId", 0, 255);
  auto log = a.String("log");
  auto log_size = a.Int("logSize", 0, 0xFFFFFFFFLL);
  auto reports = a.Int("reportsSlot", 0, 255);
  auto identity = a.Int("identitySlot", 0, 255);
  auto high = a.Int("modelHigh", 0, 0xFFFF);
  if (family && *family != "DF" && *family != "Q") a.Fail("family must be \"DF\" or \"Q\"");
  if (log && log_size) a.Fail("log and logSize exclude each other");
  if (high && *high && family != "Q") a.Fail("modelHigh applies to Q cards");
  if (!a.ok()) return a.error();
  card.slot = static_cast<int>(*slot);
  card.model = static_cast<uint16_t>(*model);
  if (family) card.family = *family == "Q" ? Family::kQ : Family::kDF;
  if (board) card.boardId = static_cast<uint8_t>(*board);
  if (log) card.log = *log;
  if (log_size) card.logSize = static_cast<uint32_t>(*log_size);
  if (reports) card.reportsSlot = static_cast<int>(*reports);
  if (identity) card.identitySlot = static_cast<int>(*identity);
  if (high) card.modelHigh = static_cast<uint16_t>(*high);
  return c.Edit([&](ChassisModel &m) -> std::string {
    if (m.cards.count(card.slot)) return "slot " + std::to_string(card.slot) + " is occupied";
    m.cards.emplace(card.slot, Card(card));
    return {};
  });
}

std::string Pull(Chassis &c, Args &a, cJSON *) {
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) -> std::string {
    if (!m.cards.erase(static_cast<int>(*slot)))
      return "slot " + std::to_string(*slot) + " is empty";
    return {};
  });
}

std::string Model(Chassis &c, Args &a, cJSON *) {
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  auto model = a.Int("model", 0, 0xFFFF, true);
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) -> std::string {
    auto it = m.cards.find(static_cast<int>(*slot));
    if (it == m.cards.end()) return "slot " + std::to_string(*slot) + " is empty";
    it->second.set_model(static_cast<uint16_t>(*model));
    return {};
  });
}

std::string Log(Chassis &c, Args &a, cJSON *) {
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  auto size = a.Int("size", 0, 0xFFFFFFFFLL, true);
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) -> std::string {
    auto it = m.cards.find(static_cast<int>(*slot));
    if (it == m.cards.end()) return "slot " + std::to_string(*slot) + " is empty";
    it->second.set_log_size(static_cast<uint32_t>(*size));
    return {};
  });
}

std::string Bkg(Chassis &c, Args &a, cJSON *) {
  a.OnlyMembers({"slot", "polls", "done"});
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  auto polls = a.Int("polls", 0, 1000000);
  auto done = a.Bool("done");
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) -> std::string {
    auto it = m.cards.find(static_cast<int>(*slot));
    if (it == m.cards.end()) return "slot " + std::to_string(*slot) + " is empty";
    if (!IsOutputModel(it->second.config().model))
      return "slot " + std::to_string(*slot) + " holds no output card";
    it->second.set_bkg(polls ? std::optional<int>(static_cast<int>(*polls)) : std::nullopt, done);
    return {};
  });
}

std::string CardError(Chassis &c, Args &a, cJSON *) {
  auto slots = a.IntList("slots", 0, 255);
  if (!a.ok()) return a.error();
  if (slots->empty()) return "slots is empty";
  return c.RaiseCardError(std::vector<int>(slots->begin(), slots->end()));
}

std::string Genlock(Chassis &c, Args &a, cJSON *) {
  auto stable = a.Int("stable", 0, 255);
  auto input = a.Int("inputStable", 0, 255);
  auto count = a.Int("count", 0, 0xFFFFFFFFLL);
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) {
    if (stable) m.genlock.stable = static_cast<uint8_t>(*stable);
    if (input) m.genlock.inputStable = static_cast<uint8_t>(*input);
    if (count) m.genlock.count = static_cast<uint32_t>(*count);
  });
  return {};
}

std::string Temps(Chassis &c, Args &a, cJSON *) {
  auto card = a.Int("fanCard", 0, 1, true);
  auto temps = a.IntList("temps", -32767, 32767);
  if (a.ok() && temps->size() != 4) a.Fail("temps needs four values");
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) {
    for (int i = 0; i < 4; ++i)
      m.mcu.fan(static_cast<int>(*card)).temps[i] = static_cast<int>((*temps)[i]);
  });
  return {};
}

std::string Condition(Chassis &c, Args &a, cJSON *) {
  auto mcu = a.Int("mcu", -32767, 32767);
  auto fpga = a.Int("fpga", -32767, 32767);
  auto xp = a.Int("crosspoint", -32767, 32767);
  auto volt = a.Int("volt", 0, 0xFFFF);
  auto fan = a.Int("crosspointFan", 0, 0xFFFF);
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) {
    McuConfig &s = m.mcu.config();
    if (mcu) s.tempMcu = static_cast<int>(*mcu);
    if (fpga) s.tempFpga = static_cast<int>(*fpga);
    if (xp) s.tempCrosspoint = static_cast<int>(*xp);
    if (volt) s.volt = static_cast<int>(*volt);
    if (fan) s.crosspointFan = static_cast<int>(*fan);
  });
  return {};
}

std::string Power(Chassis &c, Args &a, cJSON *) {
  auto index = a.Int("index", 0, 1, true);
  auto present = a.Bool("present");
  auto vol_in = a.Int("volIn", 0, 0xFFFF);
  auto id = a.String("mfrId");
  auto model = a.String("mfrModel");
  if ((id && id->size() > 14) || (model && model->size() > 14)) a.Fail("texts hold 14 characters");
  std::optional<std::vector<int64_t>> version;
  if (a.ok() && a.Has("verId")) {
    version = a.IntList("verId", 0, 255);
    if (a.ok() && version->size() != 6) a.Fail("verId needs six bytes");
  }
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) {
    PowerConfig &p = m.mcu.power(static_cast<int>(*index));
    if (present) p.present = *present;
    if (vol_in) p.volIn = static_cast<uint16_t>(*vol_in);
    if (id) p.mfrId = *id;
    if (model) p.mfrModel = *model;
    if (version)
      for (size_t i = 0; i < p.verId.size(); ++i) p.verId[i] = static_cast<uint8_t>((*version)[i]);
  });
  return {};
}

std::string SetFault(Chassis &c, Args &a, cJSON *) {
  auto link = a.String("link", true);
  auto mode = a.String("mode", true);
  auto count = a.Int("count", 0, 1000000);
  auto ms = a.Int("ms", 0, 600000);
  auto slot = a.Int("slot", 0, 255);
  auto addr = a.Int("addr", 0, 0xFFFFFFFFLL);
  auto as = a.String("as");
  if (!a.ok()) return a.error();
  static const std::map<std::string, FaultMode> kModes = {
      {"drop", FaultMode::kDrop},         {"delay", FaultMode::kDelay},
      {"corrupt", FaultMode::kCorrupt},   {"duplicate", FaultMode::kDuplicate},
      {"length", FaultMode::kLength},     {"slot", FaultMode::kSlot},
      {"addr", FaultMode::kAddr},         {"code", FaultMode::kCode},
      {"stray", FaultMode::kStray},       {"mute", FaultMode::kMute},
      {"coalesce", FaultMode::kCoalesce}, {"split", FaultMode::kSplit},
      {"oversize", FaultMode::kOversize}, {"none", FaultMode::kNone}};
  auto it = kModes.find(*mode);
  if (it == kModes.end()) {
    std::string names;
    for (const auto &[name, m] : kModes) names += (names.empty() ? "" : ", ") + name;
    return "mode must be one of " + names;
  }
  bool eth = *link == "eth" || *link == "both";
  bool serial = *link == "serial" || *link == "both";
  const bool plat = *link == "plat";
  if (!eth && !serial && !plat) return "link must be eth, serial, both or plat";
  if (plat && it->second != FaultMode::kDrop && it->second != FaultMode::kDelay &&
      it->second != FaultMode::kNone) {
    return "mode " + *mode + " is not for the plat link";
  }
  Fault f;
  f.mode = it->second;
  f.count = static_cast<int>(count.value_or(1));
  f.ms = static_cast<uint32_t>(ms.value_or(0));
  if (slot) f.slot = static_cast<int>(*slot);
  if (addr) f.addr = static_cast<uint32_t>(*addr);
  // A stray is a card reply on the card link and stray bytes on the serial link.
  if (IsCardFault(f.mode) && f.mode != FaultMode::kStray && serial)
    return "mode " + *mode + " is for the eth link";
  if (SerialOnly(f.mode) && eth) return "mode " + *mode + " is for the serial link";
  // Serial requests name a register, not a slot or card address: such a filter never matches.
  if (serial && (slot || addr)) return "slot and addr are for the eth link";
  if (f.mode == FaultMode::kMute && !slot) return "mute needs slot";
  if (as) {
    auto field = kModes.find(*as);
    if (f.mode != FaultMode::kStray) return "as is for stray";
    if (field == kModes.end() ||
        (field->second != FaultMode::kSlot && field->second != FaultMode::kAddr &&
         field->second != FaultMode::kCode)) {
      return "as must be slot, addr or code";
    }
    f.as = field->second;
  }
  c.Edit([&](ChassisModel &m) {
    if (f.mode == FaultMode::kNone) {
      std::erase_if(m.faults, [&](const Fault &g) {
        return (eth && g.link == Link::kEth) || (serial && g.link == Link::kSerial) ||
               (plat && g.link == Link::kPlat);
      });
      return;
    }
    if (f.count == 0) return;
    if (plat) {
      f.link = Link::kPlat;
      m.faults.push_back(f);
      return;
    }
    if (eth) m.faults.push_back(f);
    f.link = Link::kSerial;
    if (serial) m.faults.push_back(f);
  });
  return {};
}

std::string Refuse(Chassis &c, Args &a, cJSON *) {
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  auto addr = a.Int("addr", 0, 0xFFFFFFFFLL);
  auto ack = a.Int("ack", 1, 255, true);
  auto count = a.Int("count", 0, 1000000);
  if (!a.ok()) return a.error();
  Fault f;
  f.mode = FaultMode::kRefuse;
  f.count = static_cast<int>(count.value_or(1));
  f.slot = static_cast<int>(*slot);
  if (addr) f.addr = static_cast<uint32_t>(*addr);
  f.ack = static_cast<uint8_t>(*ack);
  c.Edit([&](ChassisModel &m) {
    if (f.count > 0) m.faults.push_back(f);
  });
  return {};
}

// The card in `slot` when it is of the kind a command needs (input or output).
std::string CardOfKind(ChassisModel &m, int64_t slot, bool input, Card **card) {
  auto it = m.cards.find(static_cast<int>(slot));
  if (it == m.cards.end()) return "slot " + std::to_string(slot) + " is empty";
  if (it->second.IsInput() != input)
    return "slot " + std::to_string(slot) + " holds no " + (input ? "input" : "output") + " card";
  *card = &it->second;
  return {};
}

std::string Signal(Chassis &c, Args &a, cJSON *) {
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  InputSignal signal;
  if (a.ok()) a.Fail(ReadSignal(a.object(), {"cmd", "slot"}, &signal));
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) {
    Card *card = nullptr;
    std::string error = CardOfKind(m, *slot, true, &card);
    if (error.empty()) card->SetSignal(signal);
    return error;
  });
}

std::string Lock(Chassis &c, Args &a, cJSON *) {
  a.OnlyMembers({"slot", "connector", "state", "states"});
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  std::vector<int64_t> states;
  int first = 0;
  if (a.Has("states")) {
    if (a.Has("connector") || a.Has("state")) a.Fail("states excludes connector and state");
    if (auto list = a.IntList("states", 0, 255)) states = *list;
    if (a.ok() && (states.empty() || states.size() > kLockConnectors))
      a.Fail("states needs 1 to 8 states");
  } else {
    first = static_cast<int>(a.Int("connector", 0, kLockConnectors - 1, true).value_or(0));
    states.push_back(a.Int("state", 0, 255, true).value_or(0));
  }
  for (int64_t s : states)
    if (!IsLockState(s)) a.Fail(std::string("state ") + kLockStateRule);
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) {
    Card *card = nullptr;
    std::string error = CardOfKind(m, *slot, false, &card);
    for (size_t i = 0; error.empty() && i < states.size(); ++i)
      card->SetLock(first + static_cast<int>(i), static_cast<uint8_t>(states[i]));
    return error;
  });
}

std::string Silent(Chassis &c, Args &a, cJSON *) {
  auto on = a.Bool("on", true);
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) { m.silent = *on; });
  return {};
}

std::string ReadMem(Chassis &c, Args &a, cJSON *answer) {
  auto slot = a.Int("slot", 0, MaxSlot(c));
  auto addr = a.Int("addr", 0, 0xFFFFFFFFLL, true);
  auto len = a.Int("len", 0, 65536, true);
  auto fpga = a.Int("fpga", 0, 255);
  auto applied = a.Bool("applied");
  if (applied && !slot) a.Fail("applied needs a slot");
  if (!a.ok()) return a.error();
  Bytes data;
  std::string error = c.Edit([&](ChassisModel &m) -> std::string {
    uint32_t at = static_cast<uint32_t>(*addr);
    size_t n = static_cast<size_t>(*len);
    if (!slot) {  // no slot: the back-board registers
      data = m.BackboardRead(at, n);
      return {};
    }
    auto it = m.cards.find(static_cast<int>(*slot));
    if (it == m.cards.end()) return "slot " + std::to_string(*slot) + " is empty";
    if (fpga && it->second.config().family != Family::kQ) return "fpga applies to Q cards";
    std::optional<uint8_t> index;
    if (fpga) index = static_cast<uint8_t>(*fpga);
    data = it->second.ReadMemory(at, n, index, applied.value_or(false));
    return {};
  });
  if (error.empty()) cJSON_AddStringToObject(answer, "data", ToHex(data).c_str());
  return error;
}

std::string WriteMem(Chassis &c, Args &a, cJSON *) {
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  auto addr = a.Int("addr", 0, 0xFFFFFFFFLL, true);
  auto hex = a.String("data", true);
  auto fpga = a.Int("fpga", 0, 255);
  Bytes data;
  if (hex && !FromHex(*hex, &data)) a.Fail("data is not hex");
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) -> std::string {
    auto it = m.cards.find(static_cast<int>(*slot));
    if (it == m.cards.end()) return "slot " + std::to_string(*slot) + " is empty";
    if (fpga && it->second.config().family != Family::kQ) return "fpga applies to Q cards";
    std::optional<uint8_t> index;
    if (fpga) index = static_cast<uint8_t>(*fpga);
    it->second.WriteMemory(static_cast<uint32_t>(*addr), data, index);
    return {};
  });
}

std::string State(Chassis &c, Args &, cJSON *answer) {
  c.Edit([&](ChassisModel &m) {
    cJSON_AddStringToObject(answer, "chassis", ChassisName(m.kind));
    cJSON *cards = cJSON_AddArrayToObject(answer, "cards");
    for (const auto &[slot, card] : m.cards) {
      cJSON *o = cJSON_CreateObject();
      cJSON_AddNumberToObject(o, "slot", slot);
      cJSON_AddNumberToObject(o, "model", card.config().model);
      cJSON_AddStringToObject(o, "family", FamilyName(card.config().family));
      cJSON_AddNumberToObject(o, "boardId", card.config().boardId);
      cJSON_AddNumberToObject(o, "pending", static_cast<double>(card.pending()));
      cJSON_AddItemToArray(cards, o);
    }
    cJSON *duties = cJSON_AddArrayToObject(answer, "fanDuties");
    for (const auto &fan_card : m.mcu.duties()) {
      cJSON *row = cJSON_CreateArray();
      for (uint8_t d : fan_card) cJSON_AddItemToArray(row, cJSON_CreateNumber(d));
      cJSON_AddItemToArray(duties, row);
    }
    bool powered = true;  // every slot
    for (int slot = 0; slot < SlotCount(m.kind); ++slot) powered = powered && m.Powered(slot);
    cJSON_AddBoolToObject(answer, "powered", powered);
    cJSON_AddBoolToObject(answer, "needsFirmware", m.mcu.config().needsFirmware);
    cJSON_AddBoolToObject(answer, "silent", m.silent);
    cJSON *counts = cJSON_AddObjectToObject(answer, "counts");
    for (const auto &[name, n] : m.counts) {
      cJSON_AddNumberToObject(counts, name.c_str(), static_cast<double>(n));
    }
  });
  return {};
}

std::string Records(Chassis &c, Args &a, cJSON *answer) {
  RecordFilter f;
  a.OnlyMembers({"link", "kind", "code", "slot", "addr", "from"});
  a.NotEmptyList("kind", "one kind or more");
  a.NotEmptyList("code", "one code or more");
  f.link = a.String("link");
  f.kinds = a.Strings("kind");
  for (int64_t code : a.Ints("code", 0, 255)) f.codes.push_back(static_cast<int>(code));
  if (auto slot = a.Int("slot", 0, 255)) f.slot = static_cast<int>(*slot);
  const std::vector<int64_t> addr = a.Ints("addr", 0, 0xFFFFFFFFLL);
  if (a.ok() && a.Has("addr") && addr.size() != 1 && addr.size() != 2)
    a.Fail("addr needs one address or two");
  if (a.ok() && addr.size() == 2 && addr[0] > addr[1]) a.Fail("addr range is empty");
  if (!addr.empty()) {
    f.addrFrom = static_cast<uint32_t>(addr.front());
    f.addrTo = static_cast<uint32_t>(addr.back());
  }
  f.from = static_cast<size_t>(a.Int("from", 1, 0xFFFFFFFFLL).value_or(1));
  if (!a.ok()) return a.error();
  const std::vector<std::string> lines = c.Records(f.from);
  cJSON *records = cJSON_AddArrayToObject(answer, "records");
  for (JsonPtr &r : QueryRecords(lines, f.from, f)) cJSON_AddItemToArray(records, r.release());
  cJSON_AddNumberToObject(answer, "next", static_cast<double>(f.from + lines.size()));
  return {};
}

std::string Routes(Chassis &c, Args &, cJSON *answer) {
  c.Edit([&](ChassisModel &m) {
    cJSON *routes = cJSON_AddArrayToObject(answer, "routes");
    for (const auto &[in, out] : m.chips.Routes()) {
      cJSON *o = cJSON_CreateObject();
      cJSON_AddNumberToObject(o, "in", in);
      cJSON_AddNumberToObject(o, "out", out);
      cJSON_AddItemToArray(routes, o);
    }
  });
  return {};
}

std::string ClockState(Chassis &c, Args &a, cJSON *answer) {
  auto index = a.Int("index", kClockIndexFirst, kClockIndexLast, true);
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) {
    const ClockChip *chip = m.chips.Clock(static_cast<int>(*index));
    cJSON *regs = cJSON_AddObjectToObject(answer, "regs");
    for (const auto &[reg, value] : chip->regs)
      cJSON_AddNumberToObject(regs, std::to_string(reg).c_str(), value);
    cJSON_AddNumberToObject(answer, "resets", chip->resets);
  });
  return {};
}

std::string CaptureNotReady(Chassis &c, Args &a, cJSON *) {
  auto polls = a.Int("polls", 0, 0xFFFFFFFFLL, true);
  if (!a.ok()) return a.error();
  c.Edit([&](ChassisModel &m) { m.captureNotReady = static_cast<uint32_t>(*polls); });
  return {};
}

std::string Frame(Chassis &c, Args &a, cJSON *answer) {
  a.OnlyMembers({"slot"});
  auto slot = a.Int("slot", 0, MaxSlot(c), true);
  if (!a.ok()) return a.error();
  return c.Edit([&](ChassisModel &m) -> std::string {
    auto it = m.cards.find(static_cast<int>(*slot));
    if (it == m.cards.end()) return "slot " + std::to_string(*slot) + " is empty";
    const Card &card = it->second;
    if (!card.IsInput()) return "slot " + std::to_string(*slot) + " holds no input card";
    if (!card.frame()) return "slot " + std::to_string(*slot) + " has frozen no frame";
    const FrozenFrame &f = *card.frame();
    cJSON_AddNumberToObject(answer, "connector", f.connector);
    cJSON_AddNumberToObject(answer, "width", f.width);
    cJSON_AddNumberToObject(answer, "height", f.height);
    cJSON_AddNumberToObject(answer, "source", InputSource(card.config().slot, f.connector));
    cJSON_AddNumberToObject(answer, "size", static_cast<double>(f.size()));
    cJSON_AddNumberToObject(answer, "streamed", static_cast<double>(card.streamed()));
    return {};
  });
}

const std::map<std::string, Handler> &Handlers() {
  static const std::map<std::string, Handler> kHandlers = {{"insert", Insert},
                                                           {"pull", Pull},
                                                           {"model", Model},
                                                           {"card_error", CardError},
                                                           {"genlock", Genlock},
                                                           {"temps", Temps},
                                                           {"condition", Condition},
                                                           {"power", Power},
                                                           {"fault", SetFault},
                                                           {"silent", Silent},
                                                           {"read_mem", ReadMem},
                                                           {"write_mem", WriteMem},
                                                           {"state", State},
                                                           {"capture_not_ready", CaptureNotReady},
                                                           {"frame", Frame},
                                                           {"refuse", Refuse},
                                                           {"routes", Routes},
                                                           {"clock", ClockState},
                                                           {"log", Log},
                                                           {"bkg", Bkg},
                                                           {"records", Records},
                                                           {"signal", Signal},
                                                           {"lock", Lock}};
  return kHandlers;
}

}  // namespace

std::string Control::Handle(std::string_view line) {
  JsonPtr answer(cJSON_CreateObject());
  auto fail = [&](const std::string &e) {
    JsonPtr err(cJSON_CreateObject());
    cJSON_AddBoolToObject(err.get(), "ok", false);
    cJSON_AddStringToObject(err.get(), "error", e.c_str());
    return JsonToLine(err.get());
  };
  JsonPtr cmd(cJSON_ParseWithLength(line.data(), line.size()));
  if (!cmd || !cJSON_IsObject(cmd.get())) return fail("not a JSON object");
  const cJSON *name = cJSON_GetObjectItemCaseSensitive(cmd.get(), "cmd");
  if (!cJSON_IsString(name)) return fail("cmd missing");
  auto it = Handlers().find(name->valuestring);
  if (it == Handlers().end()) return fail(std::string("unknown command ") + name->valuestring);
  cJSON_AddBoolToObject(answer.get(), "ok", true);
  Args args(cmd.get());
  std::string error = it->second(chassis_, args, answer.get());
  if (!error.empty()) return fail(error);
  return JsonToLine(answer.get());
}

std::string Control::Preset(const std::vector<std::string> &faults) {
  for (size_t i = 0; i < faults.size(); ++i) {
    JsonPtr members(cJSON_Parse(faults[i].c_str()));
    Args args(members.get());
    std::string error = SetFault(chassis_, args, nullptr);
    if (!error.empty()) return "faults[" + std::to_string(i) + "]: " + error;
  }
  return {};
}

}  // namespace vchassis
