// The back-board manager's card operations: every manager reaches a card through these.
// Each checks that the slot holds an online card, turns the request into a card address
// (with the Q conversion for Q cards) and runs the exchange over the auxiliary-FPGA link.
// Results are result codes: the link's failures and the cards' refusals are mapped here.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

namespace {

// Two kinds of path lead to the link. Input, UMD and HDCP requests go out straight from the
// caller's buffer, while output and card FPGA operations work on a copy of the request with a
// zeroed buffer of their own, so that a conversion never alters what the caller passed. An absent
// card is answered with success, except by the card FPGA operations, which report a time-out. What
// was written is taken over by the cards with FpgaGlobalUpdate, and no lock is taken in any of
// these functions.
constexpr std::uint32_t kAuxUpdateMask = 0x190000FE;
constexpr std::uint32_t kAuxUpdateGo = 0x190000FF;
constexpr std::uint32_t kBackBoardUpdateA = 0x2FFFC;
constexpr std::uint32_t kBackBoardUpdateB = 0x2FFFD;
constexpr std::uint32_t kBackBoardSlotIdAssign = 0x2FFFE;
constexpr std::uint32_t kCardSlotIdAddr = 2;
// Serves in two roles: as the slot address for the AUX card's assignment and as the byte written
// to the back board's assign register.
constexpr std::uint8_t kSlotIdAssign = 254;
constexpr std::uint16_t kAnyModel = 0xFFFF;

// A missing device manager, a failed query and every state other than EN_CARD_ONLINE count as
// offline, so in doubt nothing is sent.
bool Online(std::uint8_t slot) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return false;
  en_slot_online_state state = EN_CARD_OFFLINE;
  return device->BUSL_GetSlotOnlineInfoFromData(slot, &state) == ACK_OK && state == EN_CARD_ONLINE;
}

// The work buffer of a converted request: its data and room for a Q record head.
std::unique_ptr<std::uint8_t[]> WorkBuffer(const pro_subcard_t &request, std::size_t *size) {
  *size = static_cast<std::size_t>(request.subcard_info.data_len) + Q_RECORD_HEAD;
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[*size]());
  if (!work) MLOG_ERROR("FAULT: NULL pointers: p_qdata:%p", static_cast<void *>(work.get()));
  return work;
}

bool IsDf(en_card_sys_version family) { return family == EN_CARD_VERSION_DF; }

// What every converted operation starts with: the arguments, the online check and the
// work buffer. `go` false means: answer `result` and send nothing.
struct Prepared {
  // False by default, so an early return in Prepare only has to set the result.
  bool go = false;
  en_err_code result = ACK_OK;
  std::unique_ptr<std::uint8_t[]> work;
  std::size_t size = 0;
};

// `offline` is the answer for an absent card: the output operations pass ACK_OK, the FPGA ones
// ACK_SUBCARD_TIMEOUT. The returned object owns the work buffer, so the caller must keep it until
// the exchange and the copy out of it are done.
Prepared Prepare(const void *board, const MIO_AuxFPGAClass *link, const pro_subcard_t *request,
                 en_err_code offline) {
  Prepared p;
  // Comes before the online check, which already reads the slot from the request.
  if (request == nullptr || link == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p %p", board, static_cast<const void *>(request));
    p.result = ACK_MANAGE_RAM_ERROR;
    return p;
  }
  if (!Online(request->subcard_info.slot_id)) {
    // Logged only where an absent card counts as a failure; the output operations pass over it
    // silently.
    if (offline != ACK_OK) MLOG_WARN("BBBB_online_status=%d", 0);
    p.result = offline;
    return p;
  }
  p.work = WorkBuffer(*request, &p.size);
  p.result = p.work ? ACK_OK : ACK_MANAGE_RAM_ERROR;
  p.go = static_cast<bool>(p.work);
  return p;
}

}  // namespace

// Time-out, length and send failures are translated without a log line here; whatever reaches the
// default branch is logged before it is sorted.
en_err_code BUSL_CardResult(int link) {
  switch (link) {
    case AUX_OK:
      return ACK_OK;
    case AUX_ERR_TIMEOUT:
      return ACK_SUBCARD_TIMEOUT;
    case AUX_ERR_LENGTH:
      return ACK_MANAGE_PARAM_INVALID;
    case AUX_ERR_SEND:
      return ACK_BACKBOARD_FPGA_ERROR;
    default:
      // The card's own refusal is its caller's to read (a slot-id refusal makes the
      // screens reassign the ids); a reply the link cannot use is a bad reply.
      MLOG_WARN("SUBCARD: card request failed (%d)", link);
      // Differences of 1 to 255 are the card's own code: AUX_CARD_ACK + 18 becomes result 18. A
      // difference of 0 or of 256 falls through to the bad-reply result.
      if (link > AUX_CARD_ACK && link <= AUX_CARD_ACK + 0xFF)
        return static_cast<en_err_code>(link - AUX_CARD_ACK);
      return ACK_SUBCARD_VERIFY_ERROR;
  }
}

// The kind of failure survives only in the log: the caller gets the same code for a time-out as
// for a failed send.
en_err_code BUSL_BackBoardResult(int link) {
  if (link == AUX_OK) return ACK_OK;
  MLOG_WARN("SUBCARD: back-board request failed (%d)", link);
  return ACK_BACKBOARD_FPGA_ERROR;
}

std::uint32_t BUSL_BackBoardManage::GetSubCardProtoAddr(std::uint8_t slot, std::uint16_t model_id,
                                                        en_func_module code, std::uint8_t channel,
                                                        std::uint16_t pack_size,
                                                        std::uint16_t pack_num) {
  // The leading :: picks the free function; without it this member would call itself without end.
  return ::GetSubCardProtoAddr(slot, model_id, code, channel, pack_size, pack_num);
}

// Shared by the input read and write. The card family goes into the address lookup, and no data is
// converted: the link works directly on pdata, so for a read that buffer must hold data_len bytes.
en_err_code BUSL_BackBoardManage::InputCard(const pro_subcard_t *request, bool is_write) {
  if (request == nullptr || auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p %p", static_cast<void *>(this),
               static_cast<const void *>(request));
    return ACK_MANAGE_RAM_ERROR;
  }
  const _write_subcard_info_t &info = request->subcard_info;
  // A read of an absent card also answers ACK_OK and leaves pdata untouched, so a caller that must
  // notice the difference has to preset its buffer.
  if (!Online(info.slot_id)) return ACK_OK;
  std::uint32_t addr = 0;
  // addr is usable only when this succeeds; a function code without an address is turned down
  // before anything is sent.
  if (!BUSL_FuncCodeAddress(func_check_card_sys_version(info.slot_id), info.model_id,
                            request->func_code, info.channel, request->pack_size, request->pack_num,
                            &addr)) {
    MLOG_ERROR("FAULT: func_code %d has no card address", request->func_code);
    return ACK_MANAGE_PARAM_INVALID;
  }
  const int length = static_cast<int>(info.data_len);
  int link;
  if (is_write) {
    MLOG_DEBUG("SUBCARD: WriteInput:Addr:%x,ModeId:%x,SlotId:%d", addr, info.model_id,
               info.slot_id);
    link = auxFPGA->write(info.model_id, info.slot_id, addr, length, info.pdata);
    MLOG_DEBUG("SUBCARD: WriteInput:Addr:%x,ModeId:%x,SlotId:%d,ack:%d", addr, info.model_id,
               info.slot_id, link);
  } else {
    // Polled registers stay out of the log.
    const bool quiet = addr == 0x191B0000 || addr == 0x7000200 || addr == 0x18300000;
    if (!quiet)
      MLOG_DEBUG("SUBCARD: ReadInput:Addr:%x,ModeId:%x,SlotId:%d", addr, info.model_id,
                 info.slot_id);
    link = auxFPGA->read(info.model_id, info.slot_id, addr, length, info.pdata);
    if (!quiet)
      MLOG_DEBUG("SUBCARD: ReadInput:Addr:%x,ModeId:%x,SlotId:%d,Ack:%d", addr, info.model_id,
                 info.slot_id, link);
  }
  return BUSL_CardResult(link);
}

en_err_code BUSL_BackBoardManage::WriteInputCard(const pro_subcard_t *request) {
  return InputCard(request, true);
}

en_err_code BUSL_BackBoardManage::ReadInputCard(const pro_subcard_t *request) {
  return InputCard(request, false);
}

// One body for the three output writes: `kind` selects only the link call near the end, so the
// checks and the conversion are the same for all of them.
en_err_code BUSL_BackBoardManage::OutputWrite(const pro_subcard_t *request, OutputWriteKind kind) {
  MLOG_DEBUG("FUNCTION: WriteOutputCard");
  Prepared p = Prepare(this, auxFPGA, request, ACK_OK);
  if (!p.go) return p.result;
  const std::size_t size = p.size;
  std::uint8_t *work = p.work.get();
  // The conversion may change data_len and point pdata at `work`. The copy is shallow, so until
  // then its pdata is still the caller's buffer.
  pro_subcard_t copy = *request;
  std::uint32_t addr = 0;
  const en_err_code converted =
      write_analyse_conv_addr_data(copy, get_subcard_sys_version(copy), &addr, work, size);
  if (converted != ACK_OK) return converted;
  // From here on the copy describes what is sent; taking length or data from the original request
  // would undo the conversion.
  const _write_subcard_info_t &info = copy.subcard_info;
  // With 20 bytes given and a converted length of 32, the request is refused if pdata is still the
  // caller's pointer. When pdata has been moved to `work`, a greater length is allowed, because
  // that buffer has room for the record head.
  if (info.pdata == request->subcard_info.pdata && info.data_len > request->subcard_info.data_len) {
    // A UMD configuration longer than the caller gave: never read past the caller's data.
    MLOG_ERROR("FAULT: func_code %d wants %u bytes, %u given", request->func_code, info.data_len,
               request->subcard_info.data_len);
    return ACK_MANAGE_PARAM_INVALID;
  }
  const int length = static_cast<int>(info.data_len);
  MLOG_DEBUG("SUBCARD: WriteOutput:Addr:%x,ModeId:%x,SlotId:%d,Lenth:%d", addr, info.model_id,
             info.slot_id, length);
  int link;
  switch (kind) {
    case OutputWriteKind::kAcknowledged:
      link = auxFPGA->write(info.model_id, info.slot_id, addr, length, info.pdata);
      break;
    case OutputWriteKind::kLong:
      link = auxFPGA->write_long(info.model_id, info.slot_id, addr, length, info.pdata, 1);
      break;
    // Stands for kWithoutResponse, and as the default it gives `link` a value on every path.
    default:
      link = auxFPGA->writeWithoutResponse(info.model_id, info.slot_id, addr, length, info.pdata);
      break;
  }
  MLOG_DEBUG("SUBCARD: WriteOutput:Addr:%x,ModeId:%x,SlotId:%d,Ack:%d", addr, info.model_id,
             info.slot_id, link);
  return BUSL_CardResult(link);
}

en_err_code BUSL_BackBoardManage::WriteOutputCard(const pro_subcard_t *request) {
  return OutputWrite(request, OutputWriteKind::kAcknowledged);
}

en_err_code BUSL_BackBoardManage::WriteOutputCardLong(const pro_subcard_t *request) {
  return OutputWrite(request, OutputWriteKind::kLong);
}

en_err_code BUSL_BackBoardManage::WriteOutputCardForWithoutResponse(const pro_subcard_t *request) {
  return OutputWrite(request, OutputWriteKind::kWithoutResponse);
}

// The reply lands in `work` first and is copied out afterwards, because on a Q card a record head
// can stand before the data the caller wants.
en_err_code BUSL_BackBoardManage::ReadOutputCard(const pro_subcard_t *request) {
  Prepared p = Prepare(this, auxFPGA, request, ACK_OK);
  if (!p.go) return p.result;
  const std::size_t size = p.size;
  std::uint8_t *work = p.work.get();
  pro_subcard_t copy = *request;
  const en_card_sys_version family = get_subcard_sys_version(copy);
  std::uint32_t addr = 0;
  // The number of bytes to request from the card, set by the conversion; it need not equal the
  // caller's data_len.
  std::uint32_t asked = 0;
  const en_err_code converted =
      read_analyse_conv_addr_data(copy, family, &addr, work, size, &asked);
  if (converted != ACK_OK) return converted;
  // Taken from the original request, not from the copy: pdata and data_len must describe the
  // caller's buffer when the reply is copied out.
  const _write_subcard_info_t &info = request->subcard_info;
  const int link = auxFPGA->read(info.model_id, info.slot_id, addr, static_cast<int>(asked), work,
                                 static_cast<int>(size));
  // The caller's buffer is filled only from a reply that came.
  if (link == AUX_OK && info.pdata != nullptr) {
    // The || binds tighter than the ?:, so either condition alone gives offset 0. Otherwise the
    // head is skipped: for data_len 4, the bytes Q_RECORD_HEAD to Q_RECORD_HEAD + 3 are copied,
    // which is just the end of the buffer WorkBuffer made.
    const std::size_t from =
        IsDf(family) || q_check_funcCode2val(request->func_code) ? 0 : Q_RECORD_HEAD;
    std::memcpy(info.pdata, work + from, info.data_len);
  }
  return BUSL_CardResult(link);
}

// The address comes from the caller instead of being derived from the function code. An absent
// card is reported as a time-out here, unlike in the output writes.
en_err_code BUSL_BackBoardManage::WriteCard_FPGA(const pro_subcard_t *request, std::uint32_t addr) {
  Prepared p = Prepare(this, auxFPGA, request, ACK_SUBCARD_TIMEOUT);
  if (!p.go) return p.result;
  const std::size_t size = p.size;
  std::uint8_t *work = p.work.get();
  pro_subcard_t copy = *request;
  // A DF card is written at the given address with the caller's data as it stands; for the other
  // families the conversion may replace the address, the data and the length.
  if (!IsDf(get_subcard_sys_version(copy))) {
    const en_err_code converted = func_q_write_fpga_proc(copy, &addr, work, size);
    if (converted != ACK_OK) return converted;
  }
  const _write_subcard_info_t &info = copy.subcard_info;
  const int length = static_cast<int>(info.data_len);
  MLOG_DEBUG("SUBCARD: WriteOutput:Addr:%x,ModeId:%x,SlotId:%d,Lenth:%d", addr, info.model_id,
             info.slot_id, length);
  const int link = auxFPGA->write(info.model_id, info.slot_id, addr, length, info.pdata);
  MLOG_DEBUG("SUBCARD: WriteOutput:Addr:%x,ModeId:%x,SlotId:%d,Ack:%d", addr, info.model_id,
             info.slot_id, link);
  return BUSL_CardResult(link);
}

en_err_code BUSL_BackBoardManage::ReadCard_FPGA(const pro_subcard_t *request, std::uint32_t addr) {
  Prepared p = Prepare(this, auxFPGA, request, ACK_SUBCARD_TIMEOUT);
  if (!p.go) return p.result;
  const std::size_t size = p.size;
  std::uint8_t *work = p.work.get();
  pro_subcard_t copy = *request;
  const bool df = IsDf(get_subcard_sys_version(copy));
  // Holds as it is for a DF card; for the other families the count is chosen again after the
  // conversion.
  std::uint32_t asked = copy.subcard_info.data_len;
  if (!df) {
    bool record = false;
    const en_err_code converted = func_q_read_fpga_proc(copy, &addr, work, size, &record);
    if (converted != ACK_OK) return converted;
    // Compared only after the conversion, which works on addr, so the constants are converted
    // addresses and not those a caller passes in. At these two the caller's length is requested,
    // at others the size of a record head.
    asked = addr == 0xEF101050 || addr == 0xEF101060 ? copy.subcard_info.data_len : Q_RECORD_HEAD;
  }
  const _write_subcard_info_t &info = request->subcard_info;
  MLOG_DEBUG("SUBCARD: fpgar:Addr:%x,ModeId:%x,SlotId:%d", addr, info.model_id, info.slot_id);
  const int link = auxFPGA->read(info.model_id, info.slot_id, addr, static_cast<int>(asked), work,
                                 static_cast<int>(size));
  MLOG_DEBUG("SUBCARD: fpgar:Addr:%x,ModeId:%x,SlotId:%d,Ack:%d", addr, info.model_id, info.slot_id,
             link);
  if (link == AUX_OK && info.pdata != nullptr) {
    const std::size_t from = df || q_check_funcCode2val(request->func_code) ? 0 : Q_RECORD_HEAD;
    std::memcpy(info.pdata, work + from, info.data_len);
  }
  return BUSL_CardResult(link);
}

// The link's answers are dropped and nothing is returned, so a caller does not learn of an update
// that failed to go out.
void BUSL_BackBoardManage::FpgaGlobalUpdate() {
  MLOG_DEBUG("FUNCTION: FpgaGlobalUpdate");
  if (auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<void *>(auxFPGA));
    return;
  }
  // Before the end of start-up nothing is latched: the first update is the one at its end.
  if (gpBoxManage == nullptr || gpBoxManage->BoxManage_LoadFinshFlag == 0) return;
  BUSL_DeviceManage *device = gpBoxManage->DeviceManage.get();
  slot_info_t aux{};
  // Wider than Online: here any state but EN_CARD_OFFLINE will do. Without an AUX card only its
  // two writes are left out; the back-board ones still follow.
  if (device != nullptr && device->BUSL_GetSlotInfoFromData(AUX_SLOT, &aux) == ACK_OK &&
      aux.online != EN_CARD_OFFLINE) {
    const std::uint8_t mask = 0xFF, go = 1;
    // The mask goes out ahead of the go byte, so that it is in place when the go arrives.
    auxFPGA->writeWithoutResponse(aux.modelId, AUX_SLOT, kAuxUpdateMask, 1, &mask);
    auxFPGA->writeWithoutResponse(aux.modelId, AUX_SLOT, kAuxUpdateGo, 1, &go);
  }
  auxFPGA->writeBackBoardByte(kBackBoardUpdateA, 0xFF);
  auxFPGA->writeBackBoardByte(kBackBoardUpdateB, 0xFF);
}

void BUSL_BackBoardManage::AllotSubcardSlotID(std::uint8_t allotAux) {
  if (auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<void *>(auxFPGA));
    return;
  }
  if (allotAux != 0) {
    const std::uint8_t aux_slot = AUX_SLOT;
    // Addressed through slot 254 with model 0xFFFF instead of through AUX_SLOT; the slot number
    // itself travels as the data byte.
    auxFPGA->write(kAnyModel, kSlotIdAssign, kCardSlotIdAddr, 1, &aux_slot);
  }
  const std::uint8_t assign = kSlotIdAssign;
  writeBackBoard(kBackBoardSlotIdAssign, &assign, 1);
  // Keeps the caller from sending its next request right on top of the id assignment.
  MIO_Sleep_ms(10);
}

// `text` must already hold the whole template, 21 characters and a terminator, since only the
// fields are overwritten. The bytes 04 12 01 02 21 07 15 (hex) turn it into "2021.07.15 1 2
// S04T12".
en_err_code BUSL_BackBoardManage::ReadAuxFPGAVersion(char *text) {
  if (text == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<void *>(text));
    return ACK_MANAGE_RAM_ERROR;
  }
  std::uint8_t b[7] = {};
  const en_err_code read = readBackBoard(AUX_ADDR_VERSION, b, sizeof b);
  if (read != ACK_OK) return read;
  // Fields over the template "2020.03.25 1 1 S03T03", each written without a terminator;
  // the year's byte always as two digits, as the template has them.
  auto put = [text](int at, const char *piece) {
    std::memcpy(text + at, piece, std::strlen(piece));
  };
  char piece[3];
  // The field has a single place, so the byte has to be 0 to 9 to appear as a digit.
  piece[0] = static_cast<char>('0' + b[2]);
  piece[1] = '\0';
  put(11, piece);
  piece[0] = static_cast<char>('0' + b[3]);
  put(13, piece);
  const struct {
    int at;
    std::uint8_t value;
  } hex[] = {{16, b[0]}, {19, b[1]}, {2, b[4]}, {5, b[5]}, {8, b[6]}};
  // Printing in hex keeps the two digits of a byte as they are: 0x21 appears as 21, not as 33. Two
  // digits and the terminator just fill `piece`.
  for (const auto &h : hex) {
    std::snprintf(piece, sizeof piece, "%02X", h.value);
    put(h.at, piece);
  }
  return ACK_OK;
}

// Works like InputCard's write, but with the UMD address lookup, which can also change the length
// to be sent.
en_err_code WriteUmdToInputCard(const pro_subcard_t *request) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (request == nullptr || board == nullptr || board->auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p %p", static_cast<void *>(board),
               static_cast<const void *>(request));
    return ACK_MANAGE_RAM_ERROR;
  }
  const _write_subcard_info_t &info = request->subcard_info;
  if (!Online(info.slot_id)) return ACK_OK;
  std::uint32_t addr = 0;
  std::uint32_t length = info.data_len;
  if (!GetUmdCardProtoAddr(info.model_id, request->func_code, info.channel, request->pack_size,
                           request->pack_num, &addr, &length)) {
    MLOG_ERROR("FAULT: no UMD address for model 0x%x, func_code %d", info.model_id,
               request->func_code);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // With 16 bytes given, a length of 12 is sent as 12, while one of 20 is refused, because the
  // link would read past the caller's data.
  if (length > info.data_len) {
    MLOG_ERROR("FAULT: func_code %d wants %u bytes, %u given", request->func_code, length,
               info.data_len);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return BUSL_CardResult(board->auxFPGA->write(info.model_id, info.slot_id, addr,
                                               static_cast<int>(length), info.pdata));
}

en_err_code WriteHdcpPatternStateToSubCard(const pro_subcard_t *request, std::uint32_t addr) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (request == nullptr || board == nullptr || board->auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p %p", static_cast<void *>(board),
               static_cast<const void *>(request));
    return ACK_MANAGE_RAM_ERROR;
  }
  const _write_subcard_info_t &info = request->subcard_info;
  if (!Online(info.slot_id)) return ACK_OK;
  // Every bit of 0x7700 must be set, other bits are ignored: 0x7712 and 0xFF01 pass, 0x7600 does
  // not. As the online check comes first, an absent card answers ACK_OK whatever its model.
  if ((info.model_id & 0x7700) != 0x7700) {
    MLOG_ERROR("Card ModelId Error: model_id = 0x%x", info.model_id);
    return ACK_SUBCARD_MODELID_ERROR;
  }
  return BUSL_CardResult(board->auxFPGA->write(info.model_id, info.slot_id, addr,
                                               static_cast<int>(info.data_len), info.pdata));
}

// The device manager keeps ownership, so the pointer must not be deleted or used beyond that
// manager's life. Null means that there is no device manager or that it holds no board, and
// callers have to test for it.
BUSL_BackBoardManage *BUSL_RootBackBoard() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  return device != nullptr ? device->BackBoardData.get() : nullptr;
}
