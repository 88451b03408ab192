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
  explicit Bench(const std::string &scenario_json)
      : chassis(std::make_unique<vchassis::Chassis>(ScenarioOf(scenario_json))),
        control(*chassis) {
    EXPECT_EQ(control.PresetFaults(ScenarioOf(scenario_json).faults), "");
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

  vchassis::JsonPtr LastRecord() {
    auto lines = chassis->Records();
    EXPECT_FALSE(lines.empty());
    return vchassis::JsonPtr(lines.empty() ? nullptr : cJSON_Parse(lines.back().c_str()));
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
