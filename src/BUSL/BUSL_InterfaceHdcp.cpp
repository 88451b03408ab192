// HDCP defaults, the HDCP-pattern flags of a slot's connectors with the card register that
// shows the pattern, and the EDID blocks moved between the file store and the input cards.
// The pattern flags are changed, packed and written under the slot's lock; the slot record
// and the connector's model are read before it is taken.
#include <cstring>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"

namespace {

// ---------------------------------------------------------------------------------------
// Default HDCP versions by connector type

struct HdcpDefault {
  en_intreaface_type type;
  en_hdcp_state_t input;
  en_hdcp_state_t output;
};
constexpr HdcpDefault kHdcpDefaults[] = {
    {EN_INTERFACE_SL_DVI, en_HDCP_OFF, en_HDCP_1p4},
    {EN_INTERFACE_DL_DVI, en_HDCP_OFF, en_HDCP_1p4},
    {EN_INTERFACE_HDMI1_3, en_HDCP_OFF, en_HDCP_1p4},
    {EN_INTERFACE_HDMI1_4, en_HDCP_1p3, en_HDCP_1p4},
    {EN_INTERFACE_HDMI2_0, en_HDCP_1p4_2p2, en_HDCP_1p4_2p2},
    {EN_INTERFACE_SL_DP1_1, en_HDCP_1p3, en_HDCP_1p3},
    {EN_INTERFACE_DP1_2, en_HDCP_1p3, en_HDCP_1p3},
    {EN_INTERFACE_DL_DP1_1, en_HDCP_1p3, en_HDCP_1p3},
    {EN_INTERFACE_DVI1_4, en_HDCP_1p4, en_HDCP_1p4},
    {EN_INTERFACE_DL_DVI1_4, en_HDCP_1p4, en_HDCP_1p4},
    {EN_INTERFACE_DL_HDMI1_4, en_HDCP_1p4, en_HDCP_1p4},
    {EN_INTERFACE_AUX_DVI1_3, en_HDCP_1p4, en_HDCP_1p4},
    {EN_INTERFACE_AUX_HDMI1_3, en_HDCP_1p4, en_HDCP_1p4},
};

bool IsOutputModel(std::uint16_t model) { return (model & 0xF0) != 0; }

// ---------------------------------------------------------------------------------------
// HDCP-pattern registers

constexpr std::uint32_t kInputPattern = 0x1903C030;
constexpr std::uint32_t kInputMvrPattern = 0x1903C031;
constexpr std::uint32_t kOutputPattern = 0x1903C060;
constexpr std::uint16_t kPatternPackSize = 1024;

// The register that combines both paths of an output card.
std::uint32_t CombinedPattern(std::uint16_t model) {
  return model == 0x7745 || model == 0x7746 || model == 0x774C ? 0x1903C061 : 0x1A0A0300;
}

// The slot's flags of one path as a 4-bit value, bit n for connector n.
std::uint8_t Packed(BUSL_SlotHold &slot, int bit) {
  std::uint8_t v = 0;
  for (std::uint8_t k = 0; k < 4; ++k)
    if (slot.connector(k).dhcp_pattern.flags >> bit & 1) v = static_cast<std::uint8_t>(v | 1 << k);
  return v;
}

// What the pattern register of an input card with paired connectors takes of the packed
// value: a pair's picture is shown by either of its connectors.
std::uint8_t Folded(std::uint16_t model, int bit, std::uint8_t v) {
  if (model == 0x7709) return (v & 0x3) != 0 ? 1 : 0;
  if (model != 0x770A) return v;
  const std::uint8_t pairs =
      static_cast<std::uint8_t>(((v & 0x3) != 0 ? 1 : 0) | ((v & 0xC) != 0 ? 2 : 0));
  return static_cast<std::uint8_t>(bit == 0 ? pairs | (v & 0xC) : pairs);
}

// The connectors that show the same picture as `connector` on its card, itself included.
std::uint8_t SamePicture(std::uint16_t model, std::uint8_t connector, int bit,
                         en_intreaface_capacity_mode capacity) {
  const std::uint8_t self = static_cast<std::uint8_t>(1 << connector);
  const std::uint8_t pair = connector < 2 ? 0x3 : 0xC;
  const std::uint8_t across = static_cast<std::uint8_t>(1 << (connector ^ 2));
  switch (model) {
    case 0x774C:
    case 0x774D:
      return capacity == EN_INTERFACE_4K ? 0xF : static_cast<std::uint8_t>(self | across);
    case 0x7747:
      return pair;
    case 0x774A:
    case 0x774B:
      if (capacity != EN_INTERFACE_DL) return self;
      return bit == 0 ? pair : static_cast<std::uint8_t>(self | across);
    default:
      return self;
  }
}

void WritePattern(std::uint16_t model, std::uint8_t slot, std::uint8_t connector,
                  std::uint32_t addr, std::uint8_t value) {
  pro_subcard_t request =
      BUSL_CardRequest(RES, model, slot, static_cast<en_ch_num>(connector), &value, 1);
  request.pack_size = kPatternPackSize;
  const en_err_code ack = WriteHdcpPatternStateToSubCard(&request, addr);
  if (ack != ACK_OK)
    MLOG_ERROR("FAULT: HDCP pattern 0x%02x to 0x%x of slot %d answered %d", value, addr, slot, ack);
}

// ---------------------------------------------------------------------------------------
// EDID

constexpr std::size_t kEdidBytes = 256;

// The input connector an EDID file id names; false (logged) outside the chassis.
bool EdidTarget(const char *what, std::uint8_t file_id, std::uint8_t *slot,
                std::uint8_t *connector) {
  *slot = static_cast<std::uint8_t>(file_id >> 3);
  *connector = static_cast<std::uint8_t>(file_id & 7);
  if (*slot < SLOT_NUM && *connector < 4) return true;
  MLOG_ERROR("%s: interface edid info Error: slotId = %d, connectorId = %d", what, *slot,
             *connector);
  return false;
}

BUSL_FileManage *Files() {
  BUSL_FileManage *files = gpBoxManage != nullptr ? gpBoxManage->FileManage.get() : nullptr;
  if (files == nullptr) MLOG_ERROR("FAULT: FileManage is NULL");
  return files;
}

}  // namespace

en_hdcp_state_t BUSL_InterfaceManage::Func_GetCardDefaultHdcpState(std::uint16_t model_id,
                                                                   std::uint8_t slot_id,
                                                                   std::uint8_t connector_id) {
  const en_intreaface_type type = BUSL_GetCardInterfaceMaxCapacityType(slot_id, connector_id);
  for (const HdcpDefault &row : kHdcpDefaults)
    if (row.type == type) return IsOutputModel(model_id) ? row.output : row.input;
  return en_HDCP_OFF;
}

bool BUSL_InterfaceManage::Func_SetHdcpPatternState(std::uint8_t slotId, std::uint8_t connectorId,
                                                    Layer_Source_type source_type,
                                                    std::uint8_t state) {
  // The ids come from stored layer records: a bad one must not reach another slot's flags.
  if (slotId >= SLOT_NUM || connectorId >= 4) {
    MLOG_ERROR("%s: interface id info Error: slotId = %d, connectorId = %d", __func__, slotId,
               connectorId);
    return false;
  }
  const int bit = source_type == SOURCE_INPUT ? 0 : 1;
  slot_info_t record{};
  const en_intreaface_capacity_mode capacity = busl_interface::SlotRecord(slotId, &record)
                                                   ? record.connectors[connectorId].capacityMode
                                                   : EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  std::uint16_t model = 0;
  {
    BUSL_InterfaceHold hold(*this, slotId, connectorId);
    model = hold.record().modelID;
  }
  BUSL_SlotHold slot(*this, slotId);
  const std::uint8_t before = Folded(model, bit, Packed(slot, bit));
  const std::uint8_t targets = SamePicture(model, connectorId, bit, capacity);
  for (std::uint8_t k = 0; k < 4; ++k) {
    if ((targets >> k & 1) == 0) continue;
    std::uint8_t &flags = slot.connector(k).dhcp_pattern.flags;
    flags = static_cast<std::uint8_t>((flags & ~(1 << bit)) | (state & 1) << bit);
  }
  const std::uint8_t after = Folded(model, bit, Packed(slot, bit));
  // Compared as the register would take them, so a repeat on a folding card writes nothing.
  if (after == before) return false;
  // A 0 bit shows the pattern.
  const auto shown = [](std::uint8_t v) { return static_cast<std::uint8_t>(~v); };
  if (!IsOutputModel(model)) {
    WritePattern(model, slotId, connectorId, bit == 0 ? kInputPattern : kInputMvrPattern,
                 shown(after));
    return false;
  }
  const std::uint8_t other = Packed(slot, 1 - bit);
  if (bit == 0) WritePattern(model, slotId, connectorId, kOutputPattern, shown(after));
  WritePattern(model, slotId, connectorId, CombinedPattern(model),
               shown(static_cast<std::uint8_t>(other | after)));
  return false;
}

std::uint8_t BUSL_InterfaceManage::HdcpPatternFlags(std::uint8_t slotId, std::uint8_t connectorId) {
  if (slotId >= SLOT_NUM || connectorId >= 4) return 0;
  BUSL_SlotHold slot(*this, slotId);
  return slot.connector(connectorId).dhcp_pattern.flags;
}

en_err_code BUSL_InterfaceManage::func_set_interface_edid(std::uint8_t file_id) {
  std::uint8_t slot = 0, connector = 0;
  if (!EdidTarget(__func__, file_id, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  slot_info_t record{};
  BUSL_FileManage *files = Files();
  if (files == nullptr || !busl_interface::SlotRecord(slot, &record)) return ACK_MANAGE_RAM_ERROR;
  const BUSL_FileData *file = files->Func_FileSearch(EN_OPT_NULL, FILE_EDID, file_id);
  if (file == nullptr) {
    MLOG_ERROR("%s: no EDID file 0x%x", __func__, file_id);
    return ACK_MANAGE_RAM_ERROR;
  }
  // Only a regular file of the store's own: a fifo would hold the store's lock for good.
  std::uint8_t edid[kEdidBytes] = {};
  const long long read =
      files->InStore(file->srcPath) ? MIO_ReadRegularFile(file->srcPath, edid, sizeof edid) : -1;
  if (read <= 0) {
    MLOG_ERROR("ERR: src open fault, fileid:0x%x", file_id);
    return ACK_MANAGE_RAM_ERROR;
  }
  if (read < static_cast<int>(sizeof edid))
    MLOG_WARN("%s: EDID file 0x%x holds %lld bytes, the rest sent as 0", __func__, file_id, read);
  return busl_interface::Send(true, EDID_IMPORT, record.modelId, slot, connector, edid, sizeof edid,
                              __func__);
}

en_err_code BUSL_InterfaceManage::func_get_interface_edid(const char *PathSrc,
                                                          std::uint8_t fileId) {
  std::uint8_t slot = 0, connector = 0;
  if (!EdidTarget(__func__, fileId, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  slot_info_t record{};
  BUSL_FileManage *files = Files();
  BUSL_BackBoardManage *board = busl_interface::Board();
  if (PathSrc == nullptr || files == nullptr || board == nullptr ||
      !busl_interface::SlotRecord(slot, &record))
    return ACK_MANAGE_RAM_ERROR;
  // The path reaches here from a request: only the store's own files are written.
  if (!files->InStore(PathSrc)) {
    MLOG_ERROR("%s: %s lies outside the file store", __func__, PathSrc);
    return ACK_MANAGE_MIO_ERROR;
  }
  // An offline card reads nothing while its read counts as accepted: no EDID to store.
  BUSL_DeviceManage *device = BUSL_RootDevice();
  en_slot_online_state online = EN_CARD_OFFLINE;
  if (device == nullptr || device->BUSL_GetSlotOnlineInfoFromData(slot, &online) != ACK_OK ||
      online != EN_CARD_ONLINE) {
    MLOG_ERROR("%s: the card of slot %d is not online", __func__, slot);
    return ACK_MANAGE_MIO_ERROR;
  }
  std::uint8_t edid[kEdidBytes] = {};
  const pro_subcard_t request = BUSL_CardRequest(
      EDID_EXPORT, record.modelId, slot, static_cast<en_ch_num>(connector), edid, sizeof edid);
  const en_err_code ack = board->ReadInputCard(&request);
  if (ack != ACK_OK) {
    MLOG_ERROR("%s: ReadInputCard EDID Error (ack = %d)", __func__, ack);
    return ACK_MANAGE_MIO_ERROR;
  }
  if (!MIO_WriteFileAtomic(PathSrc, edid, sizeof edid)) {
    MLOG_ERROR("%s: %s not written", __func__, PathSrc);
    return ACK_MANAGE_MIO_ERROR;
  }
  MLOG_INFO("Get Interface EDID RAW data success, write to SD.");
  files->gst_edid_export_info = {1, fileId};
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::func_del_edid_file(std::uint8_t slotid, std::uint8_t connectid) {
  // A slot past the chassis would name another slot's file once shifted into the id.
  if (slotid >= SLOT_NUM) {
    MLOG_ERROR("%s: interface edid info Error: slotId = %d, connectorId = %d", __func__, slotid,
               connectid);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  BUSL_FileManage *files = Files();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  return files->Func_FileDel(EN_OPT_NULL, FILE_EDID,
                             static_cast<std::uint8_t>((connectid & 7) | slotid << 3));
}
