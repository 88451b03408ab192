// cardprobe: the back board's card operations as the program runs them (the raw socket on
// eth0), in the sandbox's network namespace against the virtual chassis. Card
// identification is not this probe's business: it marks the two slots online and sets
// their families itself, then writes by function code to a DF card and to a Q card and
// ends the batch with the global update, as the managers do.
//   cardprobe DF_SLOT DF_MODEL Q_SLOT Q_MODEL
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "MIO_Paths.h"

namespace {

void MarkOnline(BUSL_DeviceManage &device, std::uint8_t slot, std::uint16_t model, bool q) {
  DAT_DataClass *data = DAT_DataClassCreate();
  std::snprintf(data->filename, sizeof data->filename, "%s/deviceSlot.json", QUELMAR_NODE_DIR);
  data->Init();
  device.slotsData[slot] = data;
  slot_info_t record{};
  record.modelId = model;
  SlotInfoRecover(&record);
  record.slotId = slot;
  device.BUSL_SetSlotInfoToData(slot, &record);
  device.protocol_version[slot] = q ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cardprobe DF_SLOT DF_MODEL Q_SLOT Q_MODEL\n");
    return 2;
  }
  auto number = [](const char *text) { return std::strtoul(text, nullptr, 0); };
  const auto df_slot = static_cast<std::uint8_t>(number(argv[1]));
  const auto df_model = static_cast<std::uint16_t>(number(argv[2]));
  const auto q_slot = static_cast<std::uint8_t>(number(argv[3]));
  const auto q_model = static_cast<std::uint16_t>(number(argv[4]));
  // The device's fixed paths stay out of reach: only the card link is used.
  MIO_SetPathRoot("/nonexistent-quelmar-probe");

  gpBoxManage = BUSL_CreateBoxManageStruct();
  gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
  BUSL_DeviceManage &device = *gpBoxManage->DeviceManage;
  MarkOnline(device, df_slot, df_model, false);
  MarkOnline(device, q_slot, q_model, true);
  device.BackBoardData = BUS_BackBoardManageCreate();
  BUSL_BackBoardManage &board = *device.BackBoardData;
  board.auxFPGA = MIO_GetAuxFPGAClassInstance();
  board.auxFPGA->CardFamily = func_check_card_sys_version;
  board.auxFPGA->SetCardFamily = BUSL_SetCardProtocolVersion;

  std::uint8_t zoom[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t alpha[3] = {0xA1, 0xA2, 0xA3};
  auto request = [](en_func_module code, std::uint16_t model, std::uint8_t slot, std::uint8_t *d,
                    std::uint32_t n, std::uint8_t channel, std::uint16_t size, std::uint16_t num) {
    pro_subcard_t r{};
    r.func_code = code;
    r.subcard_info = {model, slot, static_cast<en_ch_num>(channel), n, d, 0, 0};
    r.pack_size = size;
    r.pack_num = num;
    return r;
  };
  pro_subcard_t df = request(ZOOM_PARAM, df_model, df_slot, zoom, 6, 2, 90, 3);
  pro_subcard_t q = request(ZOOM_PARAM, q_model, q_slot, zoom, 6, 2, 90, 3);
  pro_subcard_t record = request(BORDER_FEATHER_ALPHA, q_model, q_slot, alpha, 3, 1, 0, 0);
  const int a = board.WriteOutputCard(&df);
  const int b = board.WriteOutputCard(&q);
  const int c = board.WriteOutputCard(&record);
  gpBoxManage->BoxManage_LoadFinshFlag = 1;  // start-up is long over
  board.FpgaGlobalUpdate();
  std::printf("df %d\nq %d\nrecord %d\n", a, b, c);
  return a == 0 && b == 0 && c == 0 ? 0 : 1;
}
