// Interfaces on the in-process chassis: the device manager and the interface manager with
// every connector of the placed cards made, of the kind its slot gives it, for tests of
// interface operations that reach cards; and the setting objects as one line of JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "CardFrame.h"
#include "DeviceOnChassis.h"
#include "MIO_JSON.h"
#include "QueuedEvents.h"

namespace testsupport {

inline MIO_JSONPtr Json(const std::string &text) {
  MIO_JSONPtr tree(MIO_JSON_Parse(text.c_str()));
  EXPECT_TRUE(tree) << text;
  return tree;
}
inline std::string Print(const MIO_JSON *tree) {
  if (tree == nullptr) return "<none>";
  MIO_JSONText text(MIO_JSON_PrintUnformatted(tree));
  return text ? text.get() : "<none>";
}
// All properties of a setting object as one line of JSON.
inline std::string Render(const DAT_DataClass *d) {
  if (d == nullptr) return "<null>";
  MIO_JSONPtr tree(d->DataToJson());
  return Print(tree.get());
}
// What a setting object's value file holds, as one line of JSON.
inline std::string Stored(const DAT_DataClass *d) {
  MIO_JSONPtr tree(MIO_JSON_FromFile(d->dataFileName));
  return Print(tree.get());
}

class InterfaceOnChassis : public DeviceOnChassis {
 protected:
  struct Placed {
    std::uint8_t slot;
    std::uint16_t model;
    bool q = false;  // a card of the Q family
  };

  void SetUp() override {
    DeviceOnChassis::SetUp();
    root_->ProtocolManage = UndrainedProtocolManage();
  }

  // A fresh chassis with these cards, each online in its model's first layout, and a fresh
  // interface manager with all their connectors made (unless `create` is false): inputs in
  // the input slots, the AUX card's outputs in its slot, outputs elsewhere. The cards have
  // taken each creation's settings.
  void Place(const std::vector<Placed> &cards, bool create = true) {
    root_->InterfaceManage.reset();
    std::vector<Card> plain;
    for (const Placed &c : cards) plain.push_back({c.slot, c.model});
    Start(plain, [&](vchassis::Scenario &s) {
      for (vchassis::CardConfig &card : s.cards)
        for (const Placed &c : cards)
          if (c.slot == card.slot && c.q) card.family = vchassis::Family::kQ;
    });
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    im().Init("./data/Interfaces/");
    for (const Placed &c : cards) {
      ASSERT_EQ(MarkCardOnline(device(), c.slot, c.model, c.q), ACK_OK);
      if (!create) continue;
      const int kind = c.slot == AUX_SLOT ? INTERFACE_AUX_OUTPUT
                       : c.slot >= INPUT_SLOT_FIRST && c.slot <= INPUT_SLOT_LAST ? INTERFACE_INPUT
                                                                                 : INTERFACE_OUTPUT;
      for (std::uint8_t k = 0; k < 4; ++k) {
        ASSERT_EQ(im().BUSL_CreateAndLoadInterface(c.slot, k, 0, c.model, 0), ACK_OK);
        ASSERT_TRUE(data(c.slot, k).generalData->SetInt("type", kind));
      }
    }
  }
  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }
  // The card model in the slot's record.
  std::uint16_t Model(std::uint8_t slot) {
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(slot, &record);
    return record.modelId;
  }
  // Every request went to an address its card's family takes.
  void ExpectNoBadRequests() {
    for (const InProcessChassis::Request &r : chassis_->Requests("bad"))
      ADD_FAILURE() << "bad request to slot " << r.slot << " at 0x" << std::hex << r.addr << ": "
                    << r.reason;
  }
  BUSL_InterfaceData &data(int slot, int connector) {
    return im().ConnectorData[slot * 4 + connector].InterfaceData[0];
  }
  std::vector<QueuedEvent> Events() { return TakeQueuedEvents(*root_->ProtocolManage); }

  // The slot's record with the catalogue layout of its model that has this capacity on
  // every video connector and this output choice.
  void Layout(std::uint8_t slot, en_intreaface_capacity_mode capacity,
              en_intreaface_choose_mode choice) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    for (int row = 0; row < SLOT_INFO_LIST_NUM; ++row) {
      const Subcard_type_for_card_t &r = gSubcardTypeList[row];
      if (r.modelId != record.modelId || r.interface_choose_mode != choice) continue;
      bool all = true;
      for (int k = 0; k < 4; ++k) all = all && r.connectors[k].capacityMode == capacity;
      if (!all) continue;
      LayoutRow(slot, row);
      return;
    }
    FAIL() << "no layout";
  }
  // The slot's record with the connectors of catalogue row `row` (of the slot's model).
  void LayoutRow(std::uint8_t slot, int row) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    // Copied out: the records are packed.
    const std::uint16_t row_model = gSlotInfoList[row].modelId;
    const std::uint16_t model = record.modelId;
    ASSERT_EQ(row_model, model) << "row " << row;
    for (int k = 0; k < SLOT_CONNECTOR_NUM; ++k)
      record.connectors[k] = gSlotInfoList[row].connectors[k];
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }
  // The slot's card taken out of, or back into, the online state of its record.
  void SetOnline(std::uint8_t slot, bool online) {
    EditRecord(slot, [&](slot_info_t &r) { r.online = online ? EN_CARD_ONLINE : EN_CARD_OFFLINE; });
  }
  // Edits the slot's record in place.
  template <typename Edit>
  void EditRecord(std::uint8_t slot, Edit &&edit) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    edit(record);
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }
  // The slot's card answers its next `count` requests to `addr` (any address when it is
  // negative) with acknowledgement `ack` and does not carry them out.
  void Refuse(std::uint8_t slot, long addr, int ack, int count = 1) {
    const std::string at = addr < 0 ? "" : R"(,"addr":)" + std::to_string(addr);
    chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(slot) + at + R"(,"ack":)" +
                      std::to_string(ack) + R"(,"count":)" + std::to_string(count) + "}");
  }
  // One card request as (address, data); a read carries no data.
  using Write = std::pair<long, std::vector<std::uint8_t>>;
  // The slot's card requests from position `from` of all its recorded ones.
  std::vector<Write> Writes(std::uint8_t slot, std::size_t from = 0) const {
    std::vector<Write> out;
    const std::vector<InProcessChassis::Request> all = CardRequests(slot);
    for (std::size_t n = from; n < all.size(); ++n) out.push_back({all[n].addr, all[n].data});
    return out;
  }
  // Card and back-board writes as one trace, from record line `from` on: back-board writes
  // with slot kBoard, Q cards' in the DF form, so that both families' traces read alike.
  static constexpr int kBoard = -1;
  std::size_t Mark() {
    SyncLink();
    return chassis_->Mark();
  }
  std::vector<CardWrite> Trace(std::size_t from) {
    SyncLink();
    std::vector<CardWrite> out;
    for (const InProcessChassis::CardWrite &w :
         chassis_->CardWrites({.kinds = {"card", "backboard"},
         .codes = {vchassis::kDfWrite, vchassis::kQWrite},
         .from = from}))
      out.push_back({w.slot, static_cast<long>(w.addr), w.data});
    return out;
  }
  std::vector<CardWrite> TraceOf(const std::function<void()> &run) {
    const std::size_t from = Mark();
    run();
    return Trace(from);
  }
  static CardWrite Fpga(std::uint8_t slot, long addr, std::vector<std::uint8_t> data) {
    return {slot, addr, std::move(data)};
  }
  static CardWrite Board(long reg, std::vector<std::uint8_t> data) {
    return {kBoard, reg, std::move(data)};
  }
  // A block by function code as the slot's card (of its family and model) takes it.
  CardWrite CardBlock(std::uint8_t slot, en_func_module code, int channel,
                      std::vector<std::uint8_t> data) {
    std::uint32_t addr = 0;
    EXPECT_TRUE(BUSL_FuncCodeAddress(func_check_card_sys_version(slot), Model(slot), code,
                                     static_cast<std::uint8_t>(channel), 0, 0, &addr));
    return {slot, static_cast<long>(vchassis::DfAddressOfQDirect(addr)), std::move(data)};
  }

  // One connector's capacity in the slot's record.
  void Capacity(std::uint8_t slot, std::uint8_t connector, en_intreaface_capacity_mode capacity) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    record.connectors[connector].capacityMode = capacity;
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }
  void Size(std::uint8_t slot, std::uint8_t k, int width, int height) {
    BUSL_InterfaceHold hold(im(), slot, k);
    ASSERT_TRUE(hold.data().presetTimingData->SetObjectInt("horizontal", "addTime", width));
    ASSERT_TRUE(hold.data().presetTimingData->SetObjectInt("vertical", "addTime", height));
  }
};

}  // namespace testsupport
