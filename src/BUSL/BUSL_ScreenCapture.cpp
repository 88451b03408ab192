// Program-output capture of a normal screen into a file: the "capture_Pgm" slot, the
// process's status record and its reading, the card set-up of the screen's capture
// channels, the DMA band records and the band reads assembled line by line into the file.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ProtocolManage.h"
#include "BUSL_ScreenCaptureGeometry.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"
#include "busl_ddr_manage.h"

CapturePgm_ProcessStatus g_CapturePgm_ProcessStatus{};
MIO_pthread_mutex_t g_CapturePgm_ProcessStatus_lock = PTHREAD_MUTEX_INITIALIZER;
pgm_capture_timing_t g_pgm_capture_timing{};

namespace {

// From a request's start to its end being published and its card errors replayed. The
// status alone cannot tell it: a query for a screen deleted during the read marks it FAIL
// while the bands are still read.
std::atomic<bool> g_pgm_capture_runs{false};

// Every field of the status record is read and written under its lock.
template <typename F>
auto WithStatus(F &&f) {
  return CapturePgm_WithStatus(std::forward<F>(f));
}
void SetStatus(Pgmcapture_status_t s) {
  WithStatus([s](CapturePgm_ProcessStatus &r) { r.PGMCapture_status = s; });
}
bool StopAsked() {
  return WithStatus(
      [](CapturePgm_ProcessStatus &r) { return r.stop_pgmcapture == STATUS_PGMCAPTURE_STOP; });
}

void Pace() { g_pgm_capture_timing.sleep_us(g_pgm_capture_timing.pace_us); }

// A picture line of background: every pixel 00 00 00 FF.
void ImageLine_buff_Init(std::uint8_t *buff, std::uint32_t pic_width_len) {
  std::memset(buff, 0, pic_width_len);
  for (std::uint32_t i = 3; i < pic_width_len; i += 4) buff[i] = 0xFF;
}

constexpr std::uint32_t kCaptureMemory = 0x4400000;
constexpr std::uint32_t kCaptureMemoryStep = 0x800000;
constexpr std::uint32_t kDmaPorts = 0xB0000;
constexpr std::uint32_t kDmaPortStep = 0x20;
constexpr std::uint32_t kDmaNum = 0xB1000;
constexpr std::uint32_t kDmaEnd = 0xB1009;
constexpr std::uint32_t kQRecordAddr = 0xA0000000;
constexpr std::uint32_t kBlock = 4096;
constexpr std::uint32_t kLineBuffer = 1048576;
constexpr std::uint32_t kMaxZoom = 0xFF;  // the ratio bytes of a band record

#pragma pack(push, 1)
struct PGMCapture_MVR {
  std::uint16_t width;
  std::uint16_t height;
};
struct PGMCapture_MVRCrop {
  std::uint8_t CropEn;
  std::uint16_t CropX;
  std::uint16_t CropY;
  std::uint16_t CropH;
  std::uint16_t CropV;
};
struct PGMCapture {
  std::uint32_t ddr_addr;
};
struct _q_write_fpga_pgm_capture_t {
  std::uint8_t fpga_index;
  std::uint32_t fpga_addr;
  std::uint16_t len;
  PGMCapture data;
};
struct PGM_BACKBROAD_DMA {
  std::uint8_t slotId;
  std::uint16_t modelId;
  std::uint8_t code;
  std::uint8_t port;
  std::uint32_t ddr_Addr;
  std::uint16_t crop_X;
  std::uint16_t crop_Y;
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t total_width;
  std::uint8_t h_Ratio;
  std::uint8_t r_Ratio;
};
struct PGM_BACKBROAD_DMA_NUM {
  std::uint8_t num;
  std::uint8_t code;
  std::uint8_t channel;
  std::uint8_t begin;
};
#pragma pack(pop)
static_assert(sizeof(PGMCapture_MVRCrop) == 9 && sizeof(_q_write_fpga_pgm_capture_t) == 11 &&
              sizeof(PGM_BACKBROAD_DMA) == 21 && sizeof(PGM_BACKBROAD_DMA_NUM) == 4);

// The capture registers of a side: first FPGA, or second for the B-side models.
struct CaptureRegs {
  std::uint32_t size, crop, qaddr, init, enable;
  en_func_module df_code;
};
const CaptureRegs &RegsOf(std::uint16_t model) {
  static const CaptureRegs a{0x1902A018, 0x1902A03B, 0x1902A200,
                             0x19000000, 0x19000002, PGM_CAPTURE};
  static const CaptureRegs b{0x1A0A0018, 0x1A0A003B, 0x1A0A0200,
                             0x1A0C0300, 0x1A0C0302, PGM_CAPTURE4K1K};
  return BUSL_OutputModelSetB(model) ? b : a;
}

en_err_code WriteFpga(BUSL_BackBoardManage &board, en_func_module code, std::uint16_t model,
                      std::uint8_t slot, std::uint8_t ch, void *data, std::uint32_t len,
                      std::uint32_t addr) {
  pro_subcard_t r = BUSL_CardRequest(code, model, slot, static_cast<en_ch_num>(ch),
                                     static_cast<std::uint8_t *>(data), len);
  return board.WriteCard_FPGA(&r, addr);
}

// The card-memory address of channel ch, in the form of the slot's card family.
en_err_code SendCaptureAddress(BUSL_BackBoardManage &board, std::uint8_t slot, std::uint16_t model,
                               std::uint8_t ch) {
  const CaptureRegs &regs = RegsOf(model);
  PGMCapture addr{kCaptureMemory + ch * kCaptureMemoryStep};
  if (func_check_card_sys_version(slot) == EN_CARD_VERSION_Q) {
    _q_write_fpga_pgm_capture_t q{static_cast<std::uint8_t>(BUSL_OutputModelSetB(model) ? 1 : 0),
                                  regs.qaddr, 4, addr};
    return WriteFpga(board, static_cast<en_func_module>(0), model, slot, ch, &q, sizeof q,
                     kQRecordAddr);
  }
  pro_subcard_t r = BUSL_CardRequest(regs.df_code, model, slot, static_cast<en_ch_num>(ch),
                                     reinterpret_cast<std::uint8_t *>(&addr), sizeof addr);
  return board.WriteOutputCard(&r);
}

// Whether a multiviewer screen shows the screen's program already (its capture path set).
bool Func_Get_MVRWindow_state(std::uint8_t screenId) {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (lists == nullptr) return false;
  for (int m = 0; m < 2; ++m) {
    BUSL_ScreenManage *mvr =
        BUSL_ScreenListManage::Func_SearchScreen_index(lists->p_MVR_ScreenHead, m);
    if (mvr == nullptr || mvr->ScenePlayManage[0] == nullptr) continue;
    for (int k = 0; k < MVR_LAYER_POSITIONS; ++k) {
      BUSL_LayerManage *layer = mvr->ScenePlayManage[0]->Func_SearchLayer_index(k);
      if (layer != nullptr && layer->layer_info.layer_Identi.screenType == 2 &&
          (layer->layer_info.layer_source.id & 0xFF) == screenId)
        return true;
    }
  }
  return false;
}

class CaptureRun {
 public:
  // `held` holds the screen for reading; the run lets it go once the cards are set up.
  CaptureRun(BUSL_ScreenManage &screen, MIO_LockGuard &held, const PgmCaptureFileInfo_t &request,
             BUSL_BackBoardManage &board)
      : screen_(screen), held_(held), request_(request), board_(board) {}

  en_err_code Run();

 private:
  en_err_code SetUpCards(const capture_output_t *outs, int num, std::uint8_t N);
  en_err_code SendBand(std::uint32_t ports);
  en_err_code ReadBand(std::uint32_t line, std::uint32_t total_line, bool last, std::uint32_t k);
  // Next `n` stream bytes into `dst` (null: dropped).
  en_err_code Take(std::uint8_t *dst, std::uint32_t n);
  bool WriteLine(FILE **fp, long offset);
  // Closes the file (if any) and ends the band begun on the auxiliary FPGA; answers rc, or
  // 20 for a band read whole whose file could not be flushed or synced.
  en_err_code EndBand(FILE *fp, en_err_code rc);

  BUSL_ScreenManage &screen_;
  MIO_LockGuard &held_;
  const PgmCaptureFileInfo_t &request_;
  BUSL_BackBoardManage &board_;
  LIVECAPTURE_T param_{};
  std::uint32_t written_lines_ = 0;
  std::unique_ptr<std::uint8_t[]> line_;
  std::uint8_t block_[kBlock] = {};
  std::uint32_t block_pos_ = kBlock;
};

en_err_code CaptureRun::SetUpCards(const capture_output_t *outs, int num, std::uint8_t N) {
  en_err_code rc = ACK_OK;
  if (!Func_Get_MVRWindow_state(screen_.screenId)) {
    for (int i = 0; i < num; ++i) {
      const capture_output_t &o = outs[i];
      for (std::uint8_t s = 0; s < N; ++s) {
        std::uint8_t ch = 0;
        if ((rc = BUSL_CaptureSubChannel(o, N, s, &ch)) != ACK_OK) break;
        PGMCapture_MVR size{static_cast<std::uint16_t>(o.info.posInfo.width / N),
                            static_cast<std::uint16_t>(o.info.posInfo.height)};
        PGMCapture_MVRCrop crop{1, 0, 0, 0, 0};
        if (N == 1) {
          crop = {1, static_cast<std::uint16_t>(o.info.cropInfo.cropX),
                  static_cast<std::uint16_t>(o.info.cropInfo.cropY),
                  static_cast<std::uint16_t>(o.info.cropInfo.cropW),
                  static_cast<std::uint16_t>(o.info.cropInfo.cropH)};
        } else {
          std::uint32_t x = 0, y = 0, w = 0, h = 0;
          GetCropInfo(o, s, &x, &y, &w, &h);
          crop = {1, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                  static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        }
        const CaptureRegs &regs = RegsOf(o.model);
        rc = WriteFpga(board_, PGM_CAPTURE, o.model, o.slot, ch, &size, sizeof size,
                       regs.size + ch * 0x60);
        if (rc != ACK_OK) {
          MLOG_ERROR("SCREEN: ERROR MVR width ack:%d", rc);
          break;
        }
        rc = WriteFpga(board_, PGM_CAPTURE, o.model, o.slot, ch, &crop, sizeof crop,
                       regs.crop + ch * 0x60);
        if (rc != ACK_OK) break;
      }
      if (rc != ACK_OK) {
        MLOG_ERROR("FAULT: ERROR CaptureOpenMvrFailAck:%d\n", rc);
        return rc;
      }
      Pace();
    }
  }
  board_.FpgaGlobalUpdate();
  Pace();
  // Every output card present gets the four channel addresses.
  const PHY_LinkStatus_t phy = board_.PHYLinkStatus();
  for (int k = 0; k < OUTPUT_SLOT_NUM; ++k) {
    if ((phy.OutputPHY & (1u << k)) == 0) continue;
    const auto slot = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST + k);
    slot_info_t rec{};
    if (BUSL_DeviceManage *device = BUSL_RootDevice()) device->BUSL_GetSlotInfoFromData(slot, &rec);
    for (std::uint8_t ch = 0; ch < 4; ++ch) rc = SendCaptureAddress(board_, slot, rec.modelId, ch);
  }
  if (rc != ACK_OK) {
    MLOG_ERROR("FAULT: ERROR CaptureDdrAddrEnableFail_Ack:%d\n", rc);
    return rc;
  }
  Pace();
  for (int i = 0; i < num; ++i) {
    for (std::uint8_t s = 0; s < N; ++s) {
      std::uint8_t ch = 0;
      if ((rc = BUSL_CaptureSubChannel(outs[i], N, s, &ch)) == ACK_OK)
        rc = SendCaptureAddress(board_, outs[i].slot, outs[i].model, ch);
    }
    if (rc != ACK_OK) {
      MLOG_ERROR("SCREEN: ERROR capture:%d", rc);
      return rc;
    }
    Pace();
  }
  Pace();
  board_.FpgaGlobalUpdate();
  for (int i = 0; i < num; ++i) {
    const CaptureRegs &regs = RegsOf(outs[i].model);
    std::uint8_t mask = 0x0F;
    rc = WriteFpga(board_, PGM_CAPTURE, outs[i].model, outs[i].slot, outs[i].connector, &mask, 1,
                   regs.init);
    if (rc != ACK_OK) {
      MLOG_ERROR("SCREEN: ERROR Channel_Init:%d\n", rc);
      return rc;
    }
    Pace();
    rc = WriteFpga(board_, PGM_CAPTURE, outs[i].model, outs[i].slot, outs[i].connector, &mask, 1,
                   regs.enable);
    if (rc != ACK_OK) {
      MLOG_ERROR("SCREEN: ERROR Channel_Enable:%d\n", rc);
      return rc;
    }
    Pace();
  }
  board_.FpgaGlobalUpdate();
  g_pgm_capture_timing.sleep_us(g_pgm_capture_timing.fill_wait_ms * 1000);
  return ACK_OK;
}

en_err_code CaptureRun::SendBand(std::uint32_t ports) {
  if (ports > static_cast<std::uint32_t>(CAPTURE_PORT_NUM)) {
    MLOG_ERROR("FAULT: vaild_num > OUTPUT_NUM");
    return ACK_MANAGE_RAM_ERROR;
  }
  const std::uint32_t z = param_.zoom_ratio;
  for (std::uint32_t i = 0; i < ports; ++i) {
    const SL_PORT_T &p = param_.retangle[i];
    PGM_BACKBROAD_DMA d{p.SlotId,
                        p.ModeId,
                        0,
                        p.Channel,
                        kCaptureMemory + p.Channel * kCaptureMemoryStep,
                        0,
                        static_cast<std::uint16_t>(p.res_v_start),
                        static_cast<std::uint16_t>(p.res_h_width / z * z),
                        static_cast<std::uint16_t>(p.res_v_width / z * z),
                        0x0800,
                        static_cast<std::uint8_t>(z),
                        static_cast<std::uint8_t>(z)};
    if (const en_err_code rc = board_.writeBackBoard(
            kDmaPorts + i * kDmaPortStep, reinterpret_cast<std::uint8_t *>(&d), sizeof d);
        rc != ACK_OK)
      return rc;
  }
  PGM_BACKBROAD_DMA_NUM n{static_cast<std::uint8_t>(ports), 0, 0, 1};
  return board_.writeBackBoard(kDmaNum, reinterpret_cast<std::uint8_t *>(&n), sizeof n);
}

en_err_code CaptureRun::Take(std::uint8_t *dst, std::uint32_t n) {
  while (n > 0) {
    if (block_pos_ == kBlock) {
      const int rc = board_.auxFPGA->readPGMCaptureData(kBlock, block_, 0, 0);
      if (rc != 0) {
        MLOG_ERROR("FAULT: auxFPGA->readPGMCaptureData Error (ack = %d)", rc);
        return static_cast<en_err_code>(rc);
      }
      block_pos_ = 0;
    }
    const std::uint32_t k = std::min(n, kBlock - block_pos_);
    if (dst != nullptr) {
      std::memcpy(dst, block_ + block_pos_, k);
      dst += k;
    }
    block_pos_ += k;
    n -= k;
  }
  return ACK_OK;
}

en_err_code CaptureRun::EndBand(FILE *fp, en_err_code rc) {
  // The lines are written through the stream's buffer: a full disk may show only here.
  const bool closed = MIO_CloseFile(fp);
  const std::uint8_t end = 1;
  board_.writeBackBoard(kDmaEnd, &end, 1);
  if (rc == ACK_OK && !closed) {
    MLOG_ERROR("FAULT: PGMCapture cannot complete %s", request_.path);
    return ACK_MANAGE_MIO_ERROR;
  }
  return rc;
}

bool CaptureRun::WriteLine(FILE **fp, long offset) {
  const std::uint32_t L = param_.hres_width / param_.zoom_ratio * 4;
  for (int left = 3; left > 0; --left) {
    if (MIO_WriteCharToSD(*fp, offset, L, line_.get()) == 1) return true;
    MLOG_ERROR("FAULT: PGMCapture MIO_WriteCharToSD Error %d", left);
    MIO_CloseFile(*fp);
    *fp = MIO_OpenRegularWriteFile(request_.path, false);
  }
  return false;
}

en_err_code CaptureRun::ReadBand(std::uint32_t line, std::uint32_t total_line, bool last,
                                 std::uint32_t k) {
  const std::uint32_t z = param_.zoom_ratio;
  // Measured wide: a window of 2^30 pixels or more would wrap a 32-bit length past the check.
  const std::uint64_t wide = std::uint64_t{param_.hres_width} / z * 4;
  if (wide > kLineBuffer) {
    MLOG_ERROR(
        "FAULT: Screen Line data is more than line buff length. (pic_width_len = %llu, buff_len "
        "= %u)",
        static_cast<unsigned long long>(wide), kLineBuffer);
    return EndBand(nullptr, ACK_MANAGE_RAM_ERROR);
  }
  const auto L = static_cast<std::uint32_t>(wide);
  if (k == 0 && !MIO_FileExist(request_.path)) {
    std::string dir(request_.path);
    dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    if (!dir.empty()) MIO_CreateDirectory(dir.c_str());
  }
  // Never through a link or into a pipe: the first band makes the file anew, later ones add.
  FILE *fp = MIO_OpenRegularWriteFile(request_.path, k == 0);
  if (fp == nullptr) {
    MLOG_ERROR("FAULT: PGMCapture cannot open %s", request_.path);
    return EndBand(nullptr, ACK_MANAGE_MIO_ERROR);
  }
  line_ = std::make_unique<std::uint8_t[]>(kLineBuffer);
  ImageLine_buff_Init(line_.get(), L);
  SetStatus(STATUS_PGMCAPTURE_ING);
  block_pos_ = kBlock;
  const std::uint32_t picture_lines = param_.vres_width / z;
  // Rows above the first port are background, so that each band's lines land at their own
  // place rather than from the top of the file.
  for (; k == 0 && written_lines_ < line; ++written_lines_) {
    if (!WriteLine(&fp, static_cast<long>(param_.bytes_deal)))
      return EndBand(fp, ACK_MANAGE_MIO_ERROR);
    param_.bytes_deal += L;
  }
  for (std::uint32_t l = 0; l < total_line; ++l) {
    if (StopAsked()) {
      SetStatus(STATUS_PGMCAPTURE_FAIL);
      return EndBand(fp, ACK_MANAGE_MIO_ERROR);
    }
    for (std::uint32_t i = 0; i < param_.retangle_port_num; ++i) {
      const capture_piece_t piece = BUSL_CapturePiece(param_.retangle[i], z, L);
      en_err_code rc = Take(nullptr, piece.skip);
      if (rc == ACK_OK) rc = Take(line_.get() + piece.dst, piece.copy);
      if (rc == ACK_OK) rc = Take(nullptr, piece.stream - piece.skip - piece.copy);
      if (rc != ACK_OK) {
        MIO_CloseFile(fp);  // the failed read has ended the band
        return rc;
      }
      if (piece.repeat && piece.stream >= 4) {
        // The last streamed pixel, wherever it fell.
        const std::uint32_t last = piece.stream - 4;
        if (last >= piece.skip && last < piece.skip + piece.copy)
          std::memcpy(line_.get() + piece.repeat_dst, line_.get() + piece.dst + (last - piece.skip),
                      4);
      }
    }
    if (!WriteLine(&fp, static_cast<long>(param_.bytes_deal)))
      return EndBand(fp, ACK_MANAGE_MIO_ERROR);
    param_.bytes_deal += L;
    const std::uint32_t rate = picture_lines ? (l + 1 + line) * 100 / picture_lines : 0;
    WithStatus([rate](CapturePgm_ProcessStatus &r) {
      r.PGMCapture_rate = static_cast<std::uint8_t>(rate >= 100 ? 99 : rate);
    });
  }
  written_lines_ += total_line;
  if (last) {
    // The lines the zoom's rounding lost repeat the last one, down to the last port's
    // bottom; the rows below it no port covers, and they are background.
    const std::uint32_t covered =
        std::min(picture_lines, param_.retangle_start[param_.retangle_start_num - 1] / z);
    bool background = false;
    for (std::uint32_t n = written_lines_; n < picture_lines; ++n) {
      if (!background && n >= covered) {
        ImageLine_buff_Init(line_.get(), L);
        background = true;
      }
      if (!WriteLine(&fp, static_cast<long>(param_.bytes_deal)))
        return EndBand(fp, ACK_MANAGE_MIO_ERROR);
      param_.bytes_deal += L;
    }
    written_lines_ = std::max(written_lines_, picture_lines);
  }
  if (const en_err_code rc = EndBand(fp, ACK_OK); rc != ACK_OK) return rc;
  g_pgm_capture_timing.sleep_us(g_pgm_capture_timing.end_wait_ms * 1000);
  return ACK_OK;
}

en_err_code CaptureRun::Run() {
  const std::uint8_t N = static_cast<std::uint8_t>(BUSL_CapacityStrips(screen_.screen_src_cap));
  en_err_code rc = [&] {
    capture_output_t outs[SCREEN_OUTPUT_NUM];
    int num = 0;
    // The port list first: a screen the capture cannot take is refused before any write.
    en_err_code step = LiveCaptureInit(&param_, &screen_, N, request_);
    if (step != ACK_OK) {
      MLOG_ERROR("SCREEN: ERROR LiveCaptureInit:%d\n", step);
      return step;
    }
    // No port, no band: nothing would be written, and the file would keep what it held.
    if (param_.nums_Interface == 0) {
      MLOG_ERROR("SCREEN: ERROR LiveCaptureInit: screen %d has no capture port", screen_.screenId);
      return ACK_MANAGE_RAM_ERROR;
    }
    // Ports of no height make no band: nothing would be read or written either.
    LIVECAPTURE_T bands = param_;
    SortInterfaceRange(&bands);
    GetVerticalRetangleStart(&bands);
    if (bands.retangle_start_num < 2) {
      MLOG_ERROR("SCREEN: ERROR screen %d's capture ports make no band", screen_.screenId);
      return ACK_MANAGE_RAM_ERROR;
    }
    if ((step = BUSL_CaptureOutputs(&screen_, outs, &num)) != ACK_OK) return step;
    return SetUpCards(outs, num, N);
  }();
  // The port list holds what the bands need of the screen.
  held_.Unlock();
  if (rc != ACK_OK) return rc;
  SortInterfaceRange(&param_);
  GetVerticalRetangleStart(&param_);
  const std::uint32_t z = param_.zoom_ratio;
  for (std::uint32_t k = 0; k + 1 < param_.retangle_start_num; ++k) {
    const std::uint32_t e0 = param_.retangle_start[k], e1 = param_.retangle_start[k + 1];
    if ((rc = UpdateReadRetanglePort(&param_, e0, e1)) != ACK_OK) {
      MLOG_ERROR("SCREEN: ERROR UpdateReadRetanglePort:%d\n", rc);
      return rc;
    }
    rc = SendBand(param_.retangle_port_num);
    if (rc == ACK_OK) rc = ReadBand(e0 / z, (e1 - e0) / z, k + 2 == param_.retangle_start_num, k);
    if (rc != ACK_OK) {
      MLOG_ERROR("SCREEN: ERROR Func_FPGA_DMA_Enable_R47:%d\n", rc);
      return rc;
    }
  }
  return ACK_OK;
}

}  // namespace

void pgm_capture_timing_t::DefaultSleep(std::uint32_t us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

namespace {

// One request's run up to its end being published; every lock it takes is let go on return.
// `ran`: the run reached the cards (it then publishes its own end).
en_err_code CaptureRequest(PgmCaptureFileInfo_t request, bool &ran) {
  MLOG_INFO("SCREEN: PATH=%s,FileName=%s,screenId=%d,Zoomratio=%d",
            request.path != nullptr ? request.path : "",
            request.fileName != nullptr ? request.fileName : "", request.screenId,
            request.Zoomratio);
  // The file store allows each request as it queues it, so a stop standing now was asked
  // for this one while it waited: it ends here, or the stop would be wiped and wait in vain.
  const bool stopped = WithStatus([](CapturePgm_ProcessStatus &r) {
    const bool stop = r.stop_pgmcapture == STATUS_PGMCAPTURE_STOP;
    r = {};
    r.PGMCapture_status = stop ? STATUS_PGMCAPTURE_FAIL : STATUS_PGMCAPTURE_ING;
    return stop;
  });
  if (stopped) {
    MLOG_INFO("SCREEN: capture stopped before it began");
    return ACK_MANAGE_MIO_ERROR;
  }
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  BUSL_ScreenListManage *lists = request.stu;
  // The normal list is held from the lookup until the screen's own lock is taken, so that
  // no deletion frees the screen in between. A deletion takes the two in the same order
  // (the list for writing, then the screen), and this thread holds no other screen.
  const BUSL_ScreenListManage::ListLock ref =
      lists != nullptr ? lists->ListOf(NorScreenType) : BUSL_ScreenListManage::ListLock{};
  MIO_LockGuard list(ref.lock, ref.name != nullptr ? ref.name : "", EN_LOCK_R);
  BUSL_ScreenManage *target =
      lists != nullptr ? lists->Func_SearchScreen(request.objectId, NorScreenType) : nullptr;
  if (target == nullptr) {
    MLOG_ERROR("FAULT: Object screen is NULL");
    SetStatus(STATUS_PGMCAPTURE_FAIL);
    return ACK_PROTOCOL_ID_NOTEXIST;
  }
  if (g_pgm_capture_timing.screen_found != nullptr) g_pgm_capture_timing.screen_found();
  // A zoom of 0 would divide by it, and the band records carry it in one byte (a larger one
  // would have the cards sample by another ratio than the lines are put together by); a
  // path is needed to write to.
  const bool zoom_ok = request.Zoomratio != 0 && request.Zoomratio <= kMaxZoom;
  if (!zoom_ok || request.path == nullptr || board == nullptr || board->auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: capture request refused (zoom %u)", request.Zoomratio);
    SetStatus(STATUS_PGMCAPTURE_FAIL);
    return !zoom_ok ? ACK_MANAGE_PARAM_INVALID : ACK_MANAGE_RAM_ERROR;
  }
  MIO_LockGuard held(target->rwlock, target->lock_name, EN_LOCK_R);
  list.Unlock();
  ran = true;
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_HIGH);
  BUSL_ProtocolManage::thread_busy_set(1);
  board->readSubcardTemp_OFF = 1;
  CaptureRun run(*target, held, request, *board);
  const en_err_code rc = run.Run();
  // Never held into the replay below, which takes the root lock exclusively.
  held.Unlock();
  // The end is published before the card errors noted meanwhile are replayed: the replay
  // takes the root lock exclusively, which a client's stop holds shared while it waits
  // for this status.
  WithStatus([rc](CapturePgm_ProcessStatus &r) {
    if (rc == ACK_OK) {
      r.PGMCapture_status = STATUS_PGMCAPTURE_SUCCESS;
      r.PGMCapture_rate = 100;
    } else {
      r.PGMCapture_status = STATUS_PGMCAPTURE_FAIL;
    }
  });
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_HIGH);
  BUSL_ProtocolManage::thread_busy_set(0);
  board->readSubcardTemp_OFF = 0;
  return rc;
}

}  // namespace

bool BUSL_PgmCaptureRuns() { return g_pgm_capture_runs.load(); }

en_err_code BUSL_ScreenManage::Func_PgmCpatureFileProt(PgmCaptureFileInfo_t request) {
  g_pgm_capture_runs.store(true);
  bool ran = false;
  const en_err_code rc = CaptureRequest(request, ran);
  if (!ran) SetStatus(STATUS_PGMCAPTURE_FAIL);
  g_pgm_capture_runs.store(false);
  // Card errors noted while the request waited or ran are handled now, also after a
  // refusal; no lock is held here, as the replay takes the root lock exclusively.
  BUSL_DeviceManage::scanCardAuxErr();
  return rc;
}

en_err_code BUSL_ScreenManage::Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status) {
  if (status == nullptr) return ACK_MANAGE_RAM_ERROR;
  WithStatus([status](CapturePgm_ProcessStatus &record) {
    // A capture just asked for reads as running.
    if (record.PGMCapture_rate == 0 && record.PGMCapture_status == STATUS_PGMCAPTURE_SUCCESS)
      record.PGMCapture_status = STATUS_PGMCAPTURE_ING;
    *status = record;
  });
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::FUNC_PgmCaptureEnable(std::uint8_t enable_status) {
  MLOG_INFO("FUNCTION: FUNC_PgmCaptureEnable(enable=%d)", enable_status);
  if (enable_status == 1) {
    WithStatus([](CapturePgm_ProcessStatus &r) { r.stop_pgmcapture = STATUS_PGMCAPTURE_START; });
    return ACK_OK;
  }
  WithStatus([](CapturePgm_ProcessStatus &r) { r.stop_pgmcapture = STATUS_PGMCAPTURE_STOP; });
  for (std::uint32_t i = 0; i < g_pgm_capture_timing.stop_polls; ++i) {
    if (!g_pgm_capture_runs.load() && WithStatus([](CapturePgm_ProcessStatus &r) {
          return r.PGMCapture_status != STATUS_PGMCAPTURE_ING;
        })) {
      MLOG_INFO("SCREEN: FUNC_PgmCaptureEnable success.");
      return ACK_OK;
    }
    g_pgm_capture_timing.sleep_us(g_pgm_capture_timing.stop_poll_ms * 1000);
  }
  MLOG_ERROR("FAULT: FUNC_PgmCaptureEnable fail.");
  return ACK_MANAGE_MIO_ERROR;
}

void BUSL_ScreenListManage::Func_PgmCaptureHandle(void *request) {
  if (request == nullptr) return;
  const PgmCaptureFileInfo_t copy = *static_cast<const PgmCaptureFileInfo_t *>(request);
  MLOG_INFO("Func_PgmCaptureHandle:screenId=%d,screenType=%d", copy.screenId, copy.screenType);
  // No screen is looked up here: one found without the list's lock could be freed before
  // the call; the capture finds it under the lock (a missing one: FAIL).
  BUSL_ScreenManage::Func_PgmCpatureFileProt(copy);
}

en_err_code BUSL_ScreenListManage::Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status,
                                                          std::uint8_t screenId,
                                                          std::uint8_t screenType) {
  BUSL_ScreenManage *screen = Func_SearchScreen(screenId, screenType);
  if (screen == nullptr) {
    SetStatus(STATUS_PGMCAPTURE_FAIL);
    return ACK_MANAGE_RAM_ERROR;
  }
  return screen->Func_GetPgmCaptureInfo(status);
}
