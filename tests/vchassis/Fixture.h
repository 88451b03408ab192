// Test fixture: a Chassis built from inline scenario JSON, with helpers that send hand-made
// frames and read back the replies and the request record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Chassis.h"
#include "Control.h"
#include "Json.h"
#include "WireBytes.h"

namespace vchassis_test {

using wire::Bytes;

inline vchassis::Scenario ScenarioOf(const std::string &json) {
  std::string error;
  auto s = vchassis::ParseScenario(json, &error);
  EXPECT_TRUE(s) << error;
  return s.value_or(vchassis::Scenario{});
}

// What the chunks put on the line, in the order they go.
inline Bytes Stream(const std::vector<vchassis::Outgoing> &chunks) {
  Bytes out;
  for (const vchassis::Outgoing &o : chunks) out.insert(out.end(), o.bytes.begin(), o.bytes.end());
  return out;
}

struct Bench {
  explicit Bench(const std::string &scenario_json) : Bench(ScenarioOf(scenario_json)) {}
  explicit Bench(const vchassis::Scenario &scenario)
      : chassis(std::make_unique<vchassis::Chassis>(scenario)), control(*chassis) {
    EXPECT_EQ(control.Preset(scenario.faults), "");
  }

  std::vector<Bytes> Eth(const Bytes &frame) {
    std::vector<Bytes> out;
    for (auto &o : chassis->OnEthernetFrame(frame.data(), frame.size())) out.push_back(o.bytes);
    return out;
  }
  std::vector<vchassis::Outgoing> EthRaw(const Bytes &frame) {
    return chassis->OnEthernetFrame(frame.data(), frame.size());
  }
  // The reply frames the bytes bring, put together from the paced chunks.
  std::vector<Bytes> Serial(const Bytes &bytes) {
    return wire::McuFrames(Stream(chassis->OnSerialBytes(bytes.data(), bytes.size())));
  }

  // The one card reply a card frame must get.
  wire::CardReply Card(const Bytes &card_frame) {
    auto out = Eth(wire::CardWrite(card_frame));
    EXPECT_EQ(out.size(), 1u);
    if (out.size() != 1) return {};
    wire::AuxReply aux = wire::ReadAux(out[0]);
    EXPECT_EQ(aux.addr, 0x20000u);
    return wire::ReadCard(aux.data);
  }
  wire::McuReply Mcu(const Bytes &frame) {
    auto out = Serial(frame);
    EXPECT_EQ(out.size(), 1u);
    return out.size() == 1 ? wire::ReadMcu(out[0]) : wire::McuReply{};
  }
  Bytes BackboardRead(uint32_t addr, unsigned len) {
    auto out = Eth(wire::BackboardRead(addr, len));
    EXPECT_EQ(out.size(), 1u);
    return out.size() == 1 ? wire::ReadAux(out[0]).data : Bytes{};
  }

  // Control command; the answer parsed.
  vchassis::JsonPtr Command(const std::string &line) {
    return vchassis::JsonPtr(cJSON_Parse(control.Handle(line).c_str()));
  }
  bool CommandOk(const std::string &line) {
    auto a = Command(line);
    return cJSON_IsTrue(cJSON_GetObjectItem(a.get(), "ok"));
  }

  vchassis::JsonPtr LastRecord() { return RecordBefore(0); }
  // The record line `back` lines before the last one.
  vchassis::JsonPtr RecordBefore(size_t back) {
    auto lines = chassis->Records();
    EXPECT_GT(lines.size(), back);
    if (lines.size() <= back) return nullptr;
    return vchassis::JsonPtr(cJSON_Parse(lines[lines.size() - 1 - back].c_str()));
  }

  // A card's memory in hex through read_mem: as last written, or as applied.
  std::string Memory(int slot, uint32_t addr, int len, bool applied, int fpga = -1) {
    std::string cmd = R"({"cmd":"read_mem","slot":)" + std::to_string(slot) +
                      ",\"addr\":" + std::to_string(addr) + ",\"len\":" + std::to_string(len) +
                      ",\"applied\":" + (applied ? "true" : "false");
    if (fpga >= 0) cmd += ",\"fpga\":" + std::to_string(fpga);
    auto answer = Command(cmd + "}");
    const cJSON *data = cJSON_GetObjectItem(answer.get(), "data");
    return cJSON_IsString(data) ? data->valuestring : "<error>";
  }
  // A card's count of pending settings, from the state command; -1 without the card.
  int Pending(int slot) {
    auto state = Command(R"({"cmd":"state"})");
    const cJSON *card = nullptr;
    cJSON_ArrayForEach(card, cJSON_GetObjectItem(state.get(), "cards")) {
      const cJSON *pending = cJSON_GetObjectItem(card, "pending");
      if (cJSON_GetObjectItem(card, "slot")->valueint == slot) {
        return cJSON_IsNumber(pending) ? pending->valueint : -1;
      }
    }
    return -1;
  }

  std::unique_ptr<vchassis::Chassis> chassis;
  vchassis::Control control;
};

inline std::string Str(const cJSON *obj, const char *key) {
  const cJSON *v = cJSON_GetObjectItem(obj, key);
  return cJSON_IsString(v) ? v->valuestring : "<none>";
}
inline double Num(const cJSON *obj, const char *key) {
  const cJSON *v = cJSON_GetObjectItem(obj, key);
  return cJSON_IsNumber(v) ? v->valuedouble : -1;
}
inline bool Has(const cJSON *obj, const char *key) {
  return cJSON_GetObjectItem(obj, key) != nullptr;
}

// A C17 chassis with a DF output card in slot 3, a Q input card in slot 5, a DF AUX card.
inline const char *kC17Mixed = R"({"chassis":"C17","cards":[
  {"slot":0,"model":"0x7749","family":"DF"},
  {"slot":3,"model":"0x7746","family":"DF","boardId":2,"log":"0123456789"},
  {"slot":5,"model":"0x770C","family":"Q","boardId":4,"hwVer":[2,1,0],"log":"abcdefghij"}]})";

}  // namespace vchassis_test
