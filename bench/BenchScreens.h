// An output card (0x7746, DF) in every output slot of the in-process chassis, online, with
// its connectors' interfaces made: the wall of outputs the screen benchmarks drive.
#pragma once

#include <cstdint>

#include "BUSL_InterfaceManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"

namespace benchsupport {

struct OutputCardWall : BenchDevice {
  static constexpr std::uint16_t kOutputCard = 0x7746;

  OutputCardWall()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
                         testsupport::AddCard(s, slot, kOutputCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (std::uint8_t slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) {
      testsupport::MarkCardOnline(device(), slot, kOutputCard, false);
      for (std::uint8_t k = 0; k < 4; ++k)
        root->InterfaceManage->BUSL_CreateAndLoadInterface(slot, k, 0, kOutputCard, 0);
    }
  }
  long CardRequests() const { return static_cast<long>(chassis->Requests("card").size()); }
};

}  // namespace benchsupport
