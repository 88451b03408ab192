// Interfaces standing on the cards of the in-process chassis: a device manager and an
// interface manager whose interfaces are live on the test's cards, each typed as its card
// kind, for tests of the operations that program the cards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "DeviceOnChassis.h"
#include "MIO_JSON.h"
#include "QueuedEvents.h"

namespace testsupport {

class InterfaceOnChassis : public DeviceOnChassis {
 protected:
  struct Slot {
    std::uint8_t slot;
    std::uint16_t model;
    bool q = false;  // a Q card; DF otherwise
  };

  // The chassis with these cards, each online with its model's first layout and every
  // connector's interface live, its general "type" 2 on input cards, 8 on AUX cards and 4
  // on the others. Events go to a protocol manager nobody drains.
  void StartInterfaces(const std::vector<Slot> &slots) {
    root_->ProtocolManage = UndrainedProtocolManage();
    std::vector<Card> cards;
    for (const Slot &s : slots) cards.push_back({s.slot, s.model});
    Start(cards, [&](vchassis::Scenario &scenario) {
      for (vchassis::CardConfig &c : scenario.cards)
        for (const Slot &s : slots)
          if (s.q && c.slot == s.slot) c.family = vchassis::Family::kQ;
    });
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    im().Init("./data/Interfaces/");
    for (const Slot &s : slots) {
      ASSERT_EQ(MarkCardOnline(device(), s.slot, s.model, s.q), ACK_OK);
      const bool input = (s.model & 0xFFF0) == 0x7700;
      const bool aux = s.model == 0x7748 || s.model == 0x7749;
      MIO_JSONPtr general(MIO_JSON_Parse(input ? R"({"type":2})"
                                         : aux ? R"({"type":8})"
                                               : R"({"type":4})"));
      for (std::uint8_t k = 0; k < 4; ++k) {
        ASSERT_EQ(im().BUSL_CreateAndLoadInterface(s.slot, k, 0, s.model, 0), ACK_OK);
        ASSERT_EQ(im().DAT_UpdateInterfaceGeneral(s.slot, k, 0, general.get()), ACK_OK);
      }
    }
  }

  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }
  BUSL_InterfaceData &data(int slot, int connector) {
    return im().ConnectorData[slot * 4 + connector].InterfaceData[0];
  }

  // The slot's card taken out of, or back into, the online state of its record.
  void SetOnline(std::uint8_t slot, bool online) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    record.online = online ? EN_CARD_ONLINE : EN_CARD_OFFLINE;
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }
  // Edits the slot's record in place.
  template <typename Edit>
  void EditRecord(std::uint8_t slot, Edit &&edit) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    edit(record);
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }

  // The slot's card answers its next request to `addr` with acknowledgement `ack` and
  // does not carry it out.
  void Refuse(std::uint8_t slot, long addr, int ack) {
    chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(slot) + R"(,"addr":)" +
                      std::to_string(addr) + R"(,"ack":)" + std::to_string(ack) + "}");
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
};

}  // namespace testsupport
