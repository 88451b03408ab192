// Logo layers on the in-process chassis: the window cut against each output channel's
// canvas, the blender blocks a DF and a Q card take for it, the bank a scene writes to, the
// release of the last position before the new one and on close, the split analysis as a
// table, the refusals that write nothing, and "rwlock_File" free after every way out.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_FileManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "LayerOnChassis.h"

namespace {

using u32 = std::uint32_t;
using testsupport::CardWrite;

constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // a DF card
constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // a Q card
constexpr std::uint8_t kLogo = 3;
constexpr u32 kAddr = 0x2000000;
constexpr int kW = 400;  // the image, 25 x 16 pixels a line in memory
constexpr int kH = 200;
constexpr u32 Id(int slot, int connector) { return static_cast<u32>(slot << 16 | connector << 8); }

// The image rectangle a block reads and where it lies on the channel's canvas.
struct Read {
  int hin, hdisp, vin, vdisp;
};
struct On {
  int h, v, hend, vend;
};

std::vector<std::uint8_t> Bytes(const logo_blender_info_t &b) {
  std::vector<std::uint8_t> out(sizeof b);
  std::memcpy(out.data(), &b, sizeof b);
  return out;
}
// A block of the stored image; `offset` is where its first pixel read lies past the
// image's start in card memory.
logo_blender_info_t Block(int layer_no, u32 offset, Read r, On o) {
  logo_blender_info_t b{};
  b.layer_no = static_cast<std::uint8_t>(layer_no);
  b.logo_membaseaddr = kAddr + offset;
  b.logo_hinpos = static_cast<std::uint16_t>(r.hin);
  b.logo_hindisp = static_cast<std::uint16_t>(r.hdisp);
  b.logo_htotal = kW;
  b.logo_vinpos = static_cast<std::uint16_t>(r.vin);
  b.logo_vindisp = static_cast<std::uint16_t>(r.vdisp);
  b.logo_vtotal = kH;
  b.logo_configure_done = 1;
  b.logo_global_alpha = 128;
  b.logo_hori_pos = static_cast<std::uint16_t>(o.h);
  b.logo_vert_pos = static_cast<std::uint16_t>(o.v);
  b.logo_hori_end = static_cast<std::uint16_t>(o.hend);
  b.logo_vert_end = static_cast<std::uint16_t>(o.vend);
  b.logo_en = 1;
  return b;
}
logo_blender_info_t Off(int layer_no) {
  logo_blender_info_t b{};
  b.layer_no = static_cast<std::uint8_t>(layer_no);
  return b;
}

// The layer's list as (slot, channel, scaler_no, blender_no) of its used entries, and their
// number.
std::vector<std::vector<int>> Listed(const BUSL_LayerManage &l) {
  std::vector<std::vector<int>> out;
  for (const layer_interface_t &e : l.layerScalerInfo.old_intf)
    if (e.on_used) out.push_back({e.slot_id, e.interface_pos, e.scaler_no, e.blender_no});
  return out;
}

// A writer of the file store's records gets their lock now.
bool WriterGetsFileLock(BUSL_FileManage &files) {
  bool got = false;
  std::thread writer([&] {
    if (pthread_rwlock_trywrlock(&files.rwlock_File) == 0) {
      got = true;
      pthread_rwlock_unlock(&files.rwlock_File);
    }
  });
  writer.join();
  return got;
}

class LogoLayers : public testsupport::LayerOnChassis {
 protected:
  void SetUp() override {
    LayerOnChassis::SetUp();
    Place({{kA, 0x7746}, {kB, 0x774C, true}});
    StoredImage(FILE_LOGO, kLogo, kW, kH, kAddr);
  }
  void TearDown() override {
    ExpectNoBadRequests();
    LayerOnChassis::TearDown();
  }

  // Card A's first two outputs above card B's, 1920 x 1080 each, single link.
  BUSL_ScreenManage &Wall2x2(std::uint8_t id = 0) {
    return NormalScreen(id, {{Id(kA, 0), 0, 0, 1920, 1080},
                             {Id(kA, 1), 1920, 0, 1920, 1080},
                             {Id(kB, 0), 0, 1080, 1920, 1080},
                             {Id(kB, 1), 1920, 1080, 1920, 1080}});
  }
  // A logo layer of the scene that scene list `list` holds, showing the stored logo.
  static BUSL_LayerManage &LogoLayer(BUSL_ScreenManage &s, int list, std::uint8_t id, int w, int h,
                                     int x, int y) {
    BUSL_LayerManage *l =
        testsupport::AddLayer(&s, list, id, SOURCE_LOGO, 0x100 | kLogo, en_LogoLayer);
    testsupport::SetWindow(*l, w, h, x, y);
    return *l;
  }
  // The layer placed through the layer manager, as a layer change does.
  static en_err_code Change(BUSL_LayerManage &l) {
    return l.Func_setLayerCalcParam(l.layer_info.layer_Identi, 1);
  }
  CardWrite Logo(std::uint8_t slot, en_func_module code, int channel,
                 const logo_blender_info_t &b) {
    return CardBlock(slot, code, channel, Bytes(b));
  }
  BUSL_FileManage &Files() { return *root_->FileManage; }

  // The boxes and the split of each, as the calculation makes them, in a work area of the
  // test's.
  std::unique_ptr<ScalerAllParam_forBox_T> Cut(BUSL_ScreenManage &s, const BUSL_LayerManage &l) {
    auto work = std::make_unique<ScalerAllParam_forBox_T>();
    std::memset(work.get(), 0, sizeof *work);
    _Layer_Spilit_InParam_t &in = work->Split_inparam;
    const layer_window_t &w = l.layer_info.layer_window;
    in.x = w.x;
    in.y = w.y;
    in.h = w.width;
    in.v = w.height;
    for (std::uint8_t k = 0; k < s.OutInterfaceNum; ++k)
      s.BUSL_ForeachInterfaceSubChannel(s.OutInterfaceId[k], k, work.get(), nullptr,
                                        _ForeachSubChannelGetInfo);
    for (std::uint8_t c = 0; c < in.box_num; ++c) {
      ScalerAllParam_T &box = work->ScalerAllParam_forBox[c];
      LayerSplitParamCalc(&in, &box.Split_outparam, &box.tmp_zoom_scaler_num, c);
    }
    return work;
  }
};

// ---------------------------------------------------------------------------------------
// Blocks

TEST_F(LogoLayers, WindowInsideOneChannelsCanvasGivesOneBlockAtItsCanvasPosition) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 100, 50);
  ASSERT_EQ(l.layer_info.layer_Identi.sceneType, LAYER_IN_PGM);
  std::vector<CardWrite> trace;
  trace = TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); });
  // The canvas starts 4 pixels left of and above the channel.
  EXPECT_EQ(trace,
            std::vector<CardWrite>(
                {Logo(kA, LOGO_PGM_BLENDER, 0, Block(0, 0, {0, kW, 0, kH}, {104, 54, 504, 254}))}));
  EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 0, 0, 0}}));
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 1);
  EXPECT_TRUE(WriterGetsFileLock(Files()));
}

TEST_F(LogoLayers, WindowOverTwoChannelsOfOneCardGivesEachItsOwnColumns) {
  BUSL_ScreenManage &s = Wall2x2();
  // Columns 1800 to 2200 of the screen, over the seam of card A's two outputs at 1920.
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 1800, 100);
  const std::vector<CardWrite> trace = TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); });
  // Channel 0 reads image columns 0-123 onto its canvas up to its right margin; channel 1
  // reads from column 116 (the 8 columns of the two margins shown twice) to the end, from
  // its canvas's first column.
  EXPECT_EQ(
      trace,
      std::vector<CardWrite>(
          {Logo(kA, LOGO_PGM_BLENDER, 0, Block(0, 0, {0, 124, 0, kH}, {1804, 104, 1928, 304})),
           Logo(kA, LOGO_PGM_BLENDER, 1,
                Block(1, 116 / 16 * 8, {116, 284, 0, kH}, {0, 104, 284, 304}))}));
  EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 0, 0, 0}, {kA, 1, 1, 1}}));

  std::unique_ptr<ScalerAllParam_forBox_T> work = Cut(s, l);
  ASSERT_EQ(SplitCrossCardCount(&s, work.get()), 0);
  EXPECT_EQ(work->Split_Cross_Card_Info.cross_card_num, 1);
  EXPECT_EQ(work->Split_Cross_Card_Info.cross_card_slot[0], kA);
  EXPECT_EQ(SplitCrossCardCount(nullptr, work.get()), 1);
}

TEST_F(LogoLayers, WindowOverFourChannelsOfTwoCardsGivesEachCardItsRows) {
  BUSL_ScreenManage &s = Wall2x2();
  // Lines 1000 to 1200, over the seam of card A's outputs and card B's at 1080.
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 1800, 1000);
  const std::vector<CardWrite> trace = TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); });
  // Card B's channels read from image line 76 on: 76 lines of 25 x 8 bytes in.
  const u32 line76 = 76 * 25 * 8;
  EXPECT_EQ(
      trace,
      std::vector<CardWrite>(
          {Logo(kA, LOGO_PGM_BLENDER, 0, Block(0, 0, {0, 124, 0, 84}, {1804, 1004, 1928, 1088})),
           Logo(kA, LOGO_PGM_BLENDER, 1, Block(1, 56, {116, 284, 0, 84}, {0, 1004, 284, 1088})),
           Logo(kB, LOGO_PGM_BLENDER, 0, Block(0, line76, {0, 124, 76, 124}, {1804, 0, 1928, 124})),
           Logo(kB, LOGO_PGM_BLENDER, 1,
                Block(1, line76 + 56, {116, 284, 76, 124}, {0, 0, 284, 124}))}));
  std::unique_ptr<ScalerAllParam_forBox_T> work = Cut(s, l);
  ASSERT_EQ(SplitCrossCardCount(&s, work.get()), 0);
  EXPECT_EQ(work->Split_Cross_Card_Info.cross_card_num, 2);
  EXPECT_EQ(std::vector<int>(work->Split_Cross_Card_Info.cross_card_slot,
                             work->Split_Cross_Card_Info.cross_card_slot + 2),
            std::vector<int>({kA, kB}));
}

TEST_F(LogoLayers, SceneAndProgramIndexChooseTheBlenderBankAndItsReleaseAlike) {
  const struct {
    bool play_pgm_index;
    Layer_Status_t scene;
    en_func_module code;
    int layer_no;
  } cases[] = {
      {false, LAYER_IN_PGM, LOGO_PGM_BLENDER, 1},
      {false, LAYER_IN_PVW, LOGO_PVW_BLENDER, 5},
      {true, LAYER_IN_PGM, LOGO_PVW_BLENDER, 5},
      {true, LAYER_IN_PVW, LOGO_PGM_BLENDER, 1},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.play_pgm_index) + " " + std::to_string(c.scene));
    BUSL_ScreenManage &s = Wall2x2(id);
    s.PlayPGMIndex = c.play_pgm_index;
    // On card A's channel 1 only.
    BUSL_LayerManage &l = LogoLayer(s, testsupport::ListOfScene(s, c.scene), 5, kW, kH, 2000, 50);
    ASSERT_EQ(l.layer_info.layer_Identi.sceneType, c.scene);
    EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); }),
              std::vector<CardWrite>(
                  {Logo(kA, c.code, 1, Block(c.layer_no, 0, {0, kW, 0, kH}, {84, 54, 484, 254}))}));
    EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 1, c.layer_no, c.layer_no}}));
    EXPECT_EQ(TraceOf([&] { EXPECT_EQ(l.Func_CloseLayer(), ACK_OK); }),
              std::vector<CardWrite>({Logo(kA, c.code, 1, Off(c.layer_no))}));
    EXPECT_TRUE(Listed(l).empty());
    // Nothing is left to switch off.
    EXPECT_TRUE(TraceOf([&] { EXPECT_EQ(l.Func_CloseLayer(), ACK_OK); }).empty());
    ++id;
  }
}

TEST_F(LogoLayers, MovedLogoSwitchesOffItsOldChannelsBeforeWritingTheNewOnes) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 1, 5, kW, kH, 1800, 100);  // the preview: bank 1
  ASSERT_EQ(Change(l), ACK_OK);
  ASSERT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 0, 4, 4}, {kA, 1, 5, 5}}));
  testsupport::SetWindow(l, kW, kH, 100, 1200);  // onto card B's channel 0
  EXPECT_EQ(
      TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); }),
      std::vector<CardWrite>(
          {Logo(kA, LOGO_PVW_BLENDER, 0, Off(4)), Logo(kA, LOGO_PVW_BLENDER, 1, Off(5)),
           Logo(kB, LOGO_PVW_BLENDER, 0, Block(4, 0, {0, kW, 0, kH}, {104, 124, 504, 324}))}));
  EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kB, 0, 4, 4}}));
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 1);
}

TEST_F(LogoLayers, WindowOnNoChannelSwitchesTheOldOnesOffAndWritesNothingElse) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 100, 50);
  ASSERT_EQ(Change(l), ACK_OK);
  testsupport::SetWindow(l, kW, kH, 5000, 50);  // right of the screen
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); }),
            std::vector<CardWrite>({Logo(kA, LOGO_PGM_BLENDER, 0, Off(0))}));
  EXPECT_TRUE(Listed(l).empty());
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 0);
}

TEST_F(LogoLayers, RefusedBlockWritesAreNotLookedAt) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 1800, 100);
  Refuse(kA, Logo(kA, LOGO_PGM_BLENDER, 0, Off(0)).addr, 3);
  const std::vector<CardWrite> trace = TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); });
  // The card refused the first block; the second still went, and both are listed.
  EXPECT_EQ(log_.Count("LogoBlenderSend ERROR (3)"), 1);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[1],
            Logo(kA, LOGO_PGM_BLENDER, 1, Block(1, 56, {116, 284, 0, kH}, {0, 104, 284, 304})));
  EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 0, 0, 0}, {kA, 1, 1, 1}}));
}

// The block a card took.
logo_blender_info_t Taken(const CardWrite &w) {
  logo_blender_info_t b{};
  EXPECT_EQ(w.data.size(), sizeof b);
  std::memcpy(&b, w.data.data(), std::min(w.data.size(), sizeof b));
  return b;
}

TEST_F(LogoLayers, LinesOfTheWidestImageLieAFullLineApartInMemory) {
  // 65535 columns: 4096 units of 16 pixels, 32768 bytes a line.
  StoredImage(FILE_LOGO, kLogo, 0xFFFF, kH, kAddr);
  BUSL_ScreenManage &s = Wall2x2();
  // Lines 1000 to 1200 over card A's and card B's channel 0: card B reads from line 76.
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 100, 1000);
  const std::vector<CardWrite> trace = TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); });
  ASSERT_EQ(trace.size(), 2u);
  const logo_blender_info_t b = Taken(trace[1]);
  EXPECT_EQ(+b.logo_vinpos, 76);
  EXPECT_EQ(+b.logo_membaseaddr, kAddr + 76u * 32768u);
}

TEST_F(LogoLayers, WindowWiderThanItsImageReadsNoColumnBeyondTheImage) {
  BUSL_ScreenManage &s = Wall2x2();
  // Twice the image's width, over the seam of card A's two outputs at 1920.
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, 2 * kW, kH, 1500, 100);
  const std::vector<CardWrite> trace = TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); });
  ASSERT_FALSE(trace.empty());
  for (const CardWrite &w : trace) {
    const logo_blender_info_t b = Taken(w);
    EXPECT_LE(b.logo_hinpos + b.logo_hindisp, +b.logo_htotal) << w;
  }
}

TEST_F(LogoLayers, WindowLargerThanItsImageShowsTheImageOnceFromItsStart) {
  // Twice the image's size over the four channels' corner: the blocks of the image's size.
  BUSL_ScreenManage &s0 = Wall2x2(0);
  BUSL_ScreenManage &s1 = Wall2x2(1);
  BUSL_LayerManage &fit = LogoLayer(s0, 0, 5, kW, kH, 1800, 1000);
  BUSL_LayerManage &big = LogoLayer(s1, 0, 5, 2 * kW, 2 * kH, 1800, 1000);
  const std::vector<CardWrite> fitted = TraceOf([&] { EXPECT_EQ(Change(fit), ACK_OK); });
  ASSERT_EQ(fitted.size(), 4u);
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Change(big), ACK_OK); }), fitted);
  EXPECT_EQ(Listed(big), Listed(fit));

  // Past the seam at 1920 the window is 416 columns in, beyond the image: channel 1 gets no
  // block. Card B's rows start 176 lines in and show the image's last 24.
  testsupport::SetWindow(big, 2 * kW, 2 * kH, 1500, 900);
  const std::vector<CardWrite> trace = TraceOf([&] { EXPECT_EQ(Change(big), ACK_OK); });
  ASSERT_EQ(trace.size(), 6u);  // after the four releases
  EXPECT_EQ(
      std::vector<CardWrite>(trace.begin() + 4, trace.end()),
      std::vector<CardWrite>(
          {Logo(kA, LOGO_PGM_BLENDER, 0, Block(0, 0, {0, kW, 0, 184}, {1504, 904, 1904, 1088})),
           Logo(kB, LOGO_PGM_BLENDER, 0,
                Block(0, 176 * 25 * 8, {0, kW, 176, 24}, {1504, 0, 1904, 24}))}));
  EXPECT_EQ(Listed(big), std::vector<std::vector<int>>({{kA, 0, 0, 0}, {kB, 0, 0, 0}}));
}

// ---------------------------------------------------------------------------------------
// The split analysis

N_SCALER_PARM_T Analysis(int iw, int ow, std::vector<int> widths, int ih, int oh,
                         std::vector<int> heights, int h_phase = 0, int v_phase = 0) {
  N_SCALER_PARM_T p{};
  p.coeff_lut_sel = 7;
  p.in_width = iw;
  p.out_width = ow;
  p.in_height = ih;
  p.out_height = oh;
  p.init_h_phase = h_phase;
  p.init_v_phase = v_phase;
  p.scaler_h_num = static_cast<int>(widths.size());
  p.scaler_v_num = static_cast<int>(heights.size());
  for (std::size_t k = 0; k < widths.size() && k < SPLIT_CELL_NUM; ++k)
    p.out_sub_width[k] = widths[k];
  for (std::size_t k = 0; k < heights.size() && k < SPLIT_CELL_NUM; ++k)
    p.out_sub_height[k] = heights[k];
  return p;
}
// Per part: phase, input start, input size, unused output samples, output size, output
// start.
using Parts = std::vector<std::vector<int>>;
Parts HParts(const N_SCALER_T &r, int n) {
  Parts out;
  for (int k = 0; k < n; ++k)
    out.push_back({r.init_h_phase[k], r.vin_start_h_pos[k], r.vin_h_disp[k], r.lft_pix_unvld_num[k],
                   r.vout_h_disp[k], r.vout_start_h_pos[k]});
  return out;
}
Parts VParts(const N_SCALER_T &r, int n) {
  Parts out;
  for (int k = 0; k < n; ++k)
    out.push_back({r.init_v_phase[k], r.vin_start_v_pos[k], r.vin_v_disp[k],
                   r.top_line_unvld_num[k], r.vout_v_disp[k], r.vout_start_v_pos[k]});
  return out;
}

TEST(LogoSplitAnalysis, PartsOfEachAxis) {
  const struct {
    const char *name;
    N_SCALER_PARM_T in;
    std::int64_t h_ratio, v_ratio;
    Parts h, v;
  } cases[] = {
      {"one part each way reads and writes the whole",
       Analysis(400, 400, {400}, 200, 200, {200}),
       65536,
       65536,
       {{0, 0, 400, 0, 400, 0}},
       {{0, 0, 200, 0, 200, 0}}},
      // 100 samples to 300 (16.16 step 21845): the third column steps back over the two
      // output samples its first input sample also gives; rows never step back.
      {"three parts of an enlargement",
       Analysis(100, 300, {100, 100, 100}, 100, 300, {100, 100, 100}),
       21845,
       21845,
       {{0, 0, 35, 0, 100, 0}, {65503, 32, 37, 1, 101, 100}, {65470, 65, 35, 2, 102, 200}},
       {{0, 0, 35, 0, 100, 0}, {65503, 32, 37, 1, 101, 100}, {21779, 66, 34, 1, 101, 200}}},
      // 1920 to 1000 (step 125829) from a phase of 10/64 of a sample.
      {"three parts of a reduction with a phase",
       Analysis(1920, 1000, {300, 300, 400}, 200, 200, {200}, 10),
       125829,
       65536,
       {{10240, 0, 577, 0, 300, 0},
        {15447, 574, 579, 1, 301, 300},
        {15411, 1150, 770, 1, 401, 600}},
       {{0, 0, 200, 0, 200, 0}}},
      {"two parts at one to one",
       Analysis(400, 400, {124, 276}, 200, 200, {84, 116}),
       65536,
       65536,
       {{0, 0, 126, 0, 124, 0}, {0, 123, 277, 1, 277, 124}},
       {{0, 0, 86, 0, 84, 0}, {0, 83, 117, 1, 117, 84}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    N_SCALER_T r{};
    ASSERT_EQ(HVSplitAnalysisParm(&c.in, &r), ACK_OK);
    EXPECT_EQ(r.h_ratio, c.h_ratio);
    EXPECT_EQ(r.v_ratio, c.v_ratio);
    EXPECT_EQ(r.coeff_lut_sel, 7);
    EXPECT_EQ(HParts(r, c.in.scaler_h_num), c.h);
    EXPECT_EQ(VParts(r, c.in.scaler_v_num), c.v);
  }
}

TEST(LogoSplitAnalysis, RefusalsClearTheResult) {
  std::vector<int> too_many(SPLIT_CELL_NUM + 1, 1);
  const struct {
    const char *name;
    N_SCALER_PARM_T in;
  } cases[] = {
      {"widths not adding up", Analysis(400, 400, {200, 199}, 200, 200, {200})},
      {"heights not adding up", Analysis(400, 400, {400}, 200, 200, {100, 101})},
      {"a phase of one sample", Analysis(400, 400, {400}, 200, 200, {200}, 64)},
      {"a vertical phase of one sample", Analysis(400, 400, {400}, 200, 200, {200}, 0, 64)},
      {"a negative phase", Analysis(400, 400, {400}, 200, 200, {200}, -1)},
      {"input width 0", Analysis(0, 400, {400}, 200, 200, {200})},
      {"output width 0", Analysis(400, 0, {}, 200, 200, {200})},
      {"input height 0", Analysis(400, 400, {400}, 0, 200, {200})},
      {"output height 0", Analysis(400, 400, {400}, 200, 0, {})},
      {"a part of width 0", Analysis(400, 400, {400, 0}, 200, 200, {200})},
      {"a part of negative width", Analysis(400, 400, {500, -100}, 200, 200, {200})},
      {"more parts than the records hold",
       Analysis(400, SPLIT_CELL_NUM + 1, too_many, 200, 200, {200})},
      // 1 sample to 65537: a step of 0 would never move on.
      {"a step of 0", Analysis(1, 65537, {65537}, 200, 200, {200})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    N_SCALER_T r;
    std::memset(&r, 0xA5, sizeof r);
    EXPECT_EQ(HVSplitAnalysisParm(&c.in, &r), ACK_MANAGE_PARAM_INVALID);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&r);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof r, [](std::uint8_t b) { return b == 0; }));
  }
  // The largest phase below one sample is taken.
  N_SCALER_T r{};
  const N_SCALER_PARM_T p = Analysis(400, 400, {400}, 200, 200, {200}, 63, 63);
  EXPECT_EQ(HVSplitAnalysisParm(&p, &r), ACK_OK);
  EXPECT_EQ(r.init_h_phase[0], 63 * 1024);
  EXPECT_EQ(HVSplitAnalysisParm(nullptr, &r), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(HVSplitAnalysisParm(&p, nullptr), ACK_MANAGE_PARAM_INVALID);
}

TEST(LogoSplit, LayerCutAgainstABoxByWhereItsEdgesFall) {
  // A box of 100 x 50 at (1000, 500); the layer in canvas coordinates is 4 further on.
  _Layer_Spilit_InParam_t in{};
  in.box_num = 1;
  in.box[0] = {1000, 500, 100, 50, Id(kA, 2), kA, 2, 0, 0, 0, 0};
  const struct {
    const char *name;
    int x, w;
    std::vector<std::vector<int>> parts;  // (relative start, start inside, width)
  } cases[] = {
      {"inside", 1006, 50, {{10, 10, 50}}},
      {"over the left edge", 976, 50, {{-20, 0, 20}, {0, 0, 30}}},
      {"over both edges", 976, 200, {{-20, 0, 20}, {0, 0, 100}, {100, 0, 80}}},
      {"over the right edge", 1046, 100, {{50, 50, 50}, {100, 0, 50}}},
      {"up to the right edge", 1046, 50, {{50, 50, 50}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    in.x = c.x;
    in.y = 496;
    in.h = c.w;
    in.v = 50;
    _split_sub_pos_size_t out{};
    _Scaler_Num_t num{};
    ASSERT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_OK);
    std::vector<std::vector<int>> parts;
    for (int k = 0; k < num.hscaler_num; ++k) {
      parts.push_back({out.out_sub_x[k], out.out_sub_h_pos[k], out.out_sub_width[k]});
      EXPECT_EQ(out.out_sub_interface_id_x[k], Id(kA, 2));
      EXPECT_EQ(out.out_sub_intf_pos_x[k], 2);
    }
    EXPECT_EQ(parts, c.parts);
    // Vertically it lies from the box's top line over its whole height.
    EXPECT_EQ(std::vector<int>(
                  {num.vscaler_num, out.out_sub_y[0], out.out_sub_v_pos[0], out.out_sub_height[0]}),
              std::vector<int>({1, 0, 0, 50}));
  }
  // A layer that ends where the box starts, or starts where it ends, meets it not.
  for (const int x : {946, 1096}) {
    SCOPED_TRACE(x);
    in.x = x;
    _split_sub_pos_size_t out{};
    _Scaler_Num_t num{};
    EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(num.hscaler_num + num.vscaler_num, 0);
  }
}

TEST(LogoSplit, PartsBeyondTheRecordsOrABoxBeyondTheBoxesAreRefusedWithNothingAppended) {
  _Layer_Spilit_InParam_t in{};
  in.box_num = 1;
  in.box[0] = {1000, 500, 100, 50, Id(kA, 0), kA, 0, 0, 0, 0, 0};
  in.x = 976;  // three parts across, one down
  in.y = 496;
  in.h = 200;
  in.v = 50;
  _split_sub_pos_size_t out{};
  _Scaler_Num_t num{static_cast<std::uint8_t>(SPLIT_CELL_NUM - 2), 0};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(num.hscaler_num, SPLIT_CELL_NUM - 2);
  EXPECT_EQ(num.vscaler_num, 0);
  num = {0, static_cast<std::uint8_t>(SPLIT_CELL_NUM)};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(num.hscaler_num, 0);
  num = {static_cast<std::uint8_t>(SPLIT_CELL_NUM - 3),
         static_cast<std::uint8_t>(SPLIT_CELL_NUM - 1)};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_OK);
  EXPECT_EQ(num.hscaler_num, SPLIT_CELL_NUM);
  EXPECT_EQ(num.vscaler_num, SPLIT_CELL_NUM);
  EXPECT_EQ(out.out_sub_width[SPLIT_CELL_NUM - 1], 80);
  num = {};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 1), ACK_MANAGE_PARAM_INVALID);
  in.box_num = SCREEN_OUTPUT_NUM + 1;
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, SCREEN_OUTPUT_NUM), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(num.hscaler_num, 0);
  EXPECT_EQ(LayerSplitParamCalc(nullptr, &out, &num, 0), ACK_MANAGE_RAM_ERROR);
}

TEST(LogoSplit, ImagePartsByCapacityAndTheZoomFromTheirShrink) {
  // 1000 x 300 of image into a window of 600 x 400: the image is shrunk to 600 x 300.
  const _RecScaler_InParam_t rect = {0, 0, 1000, 300, 10, 20, 600, 400};
  const struct {
    en_intreaface_capacity_mode cap;
    std::vector<int> starts, widths;
  } cases[] = {
      {EN_INTERFACE_SL, {0}, {600}},
      {EN_INTERFACE_DL, {0, 300}, {300, 300}},
      {EN_INTERFACE_4K, {0, 150, 300, 450}, {150, 150, 150, 150}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cap);
    ScalerAllParam_T box{};
    _RecScaler_OutParam_t out{};
    _Scaler_Num_t num{};
    ASSERT_EQ(RecSplitParamCalc(&rect, &out, &num, c.cap, &box), 1);
    EXPECT_EQ(std::vector<int>(out.h_pos, out.h_pos + out.h_num), c.starts);
    EXPECT_EQ(std::vector<int>(out.width, out.width + out.h_num), c.widths);
    EXPECT_EQ(std::vector<int>({num.hscaler_num, num.vscaler_num, out.v_pos[0], out.height[0]}),
              std::vector<int>({static_cast<int>(c.widths.size()), 1, 0, 300}));
    EXPECT_EQ(box.HVS_Out_Shrink_Para.h_ratio, 1000 * 65536 / 600);
    EXPECT_EQ(box.HVS_Out_Shrink_Para.v_ratio, 65536);
  }
  ScalerAllParam_T box{};
  _RecScaler_OutParam_t out{};
  _Scaler_Num_t num{};
  EXPECT_EQ(RecSplitParamCalc(&rect, &out, &num, EN_INTERFACE_CAPACITY_MODE_UNVAILD, &box),
            ACK_MANAGE_PARAM_INVALID);

  // The zoom takes the shrunk size back from the ratio: 600 x 300 onto 600 x 400.
  ASSERT_EQ(RecSplitParamCalc(&rect, &out, &num, EN_INTERFACE_SL, &box), 1);
  _split_sub_pos_size_t split{};
  split.out_sub_width[0] = 200;
  split.out_sub_width[1] = 400;
  split.out_sub_height[0] = 400;
  _Scaler_Num_t parts{2, 1};
  const _OutScaler_InParam_t zoom = {0, 0, 1000, 300, 10, 20, 600, 400, &split};
  ASSERT_EQ(OutSplitParamCalc(&zoom, &parts, EN_INTERFACE_SL, &box), 1);
  EXPECT_EQ(std::vector<int>({box.HVS_In_Zoom_Para.in_width, box.HVS_In_Zoom_Para.in_height,
                              box.HVS_In_Zoom_Para.out_width, box.HVS_In_Zoom_Para.out_height,
                              box.HVS_In_Zoom_Para.scaler_h_num}),
            std::vector<int>({600, 300, 600, 400, 2}));
  EXPECT_EQ(box.HVS_Out_Zoom_Para.h_ratio, 65536);
  EXPECT_EQ(box.HVS_Out_Zoom_Para.v_ratio, 300 * 65536 / 400);
  // Without a shrink ratio there is nothing to divide by.
  box.HVS_Out_Shrink_Para.h_ratio = 0;
  EXPECT_EQ(OutSplitParamCalc(&zoom, &parts, EN_INTERFACE_SL, &box), ACK_MANAGE_PARAM_INVALID);
}

// ---------------------------------------------------------------------------------------
// Refusals

TEST_F(LogoLayers, RefusalsWriteNothingKeepTheOldBlendersAndFreeTheFileLock) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 1800, 100);
  ASSERT_EQ(Change(l), ACK_OK);
  const std::vector<std::vector<int>> placed = Listed(l);
  ASSERT_EQ(placed.size(), 2u);
  const auto image = [&](int w, int h) { StoredImage(FILE_LOGO, kLogo, w, h, kAddr); };
  const auto window = [&](int w, int h) { testsupport::SetWindow(l, w, h, 1800, 100); };
  const auto screen_window = [&](int w) {
    ASSERT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "width", w));
  };
  const struct {
    const char *name;
    std::function<void()> make, undo;
    en_err_code want;
  } cases[] = {
      {"no logo file", [&] { Files().Func_FileDel(EN_OPT_SELF_LOCK, FILE_LOGO, kLogo); },
       [&] { image(kW, kH); }, ACK_MANAGE_RAM_ERROR},
      {"image of width 0", [&] { image(0, kH); }, [&] { image(kW, kH); }, ACK_MANAGE_PARAM_INVALID},
      {"image of height 0", [&] { image(kW, 0); }, [&] { image(kW, kH); },
       ACK_MANAGE_PARAM_INVALID},
      {"image wider than a block holds", [&] { image(0x10000, kH); }, [&] { image(kW, kH); },
       ACK_MANAGE_PARAM_INVALID},
      {"window of width 0", [&] { window(0, kH); }, [&] { window(kW, kH); },
       ACK_MANAGE_PARAM_INVALID},
      {"window of height 0", [&] { window(kW, 0); }, [&] { window(kW, kH); },
       ACK_MANAGE_PARAM_INVALID},
      {"screen window of width 0", [&] { screen_window(0); }, [&] { screen_window(3840); },
       ACK_MANAGE_PARAM_INVALID},
      {"idle layer", [&] { l.layer_info.layer_Identi.sceneType = LAYER_IDLE; },
       [&] { l.layer_info.layer_Identi.sceneType = LAYER_IN_PGM; }, ACK_MANAGE_PARAM_INVALID},
      {"layer in no scene",
       [&] { l.layer_info.layer_Identi.sceneType = static_cast<Layer_Status_t>(3); },
       [&] { l.layer_info.layer_Identi.sceneType = LAYER_IN_PGM; }, ACK_MANAGE_PARAM_INVALID},
      {"source of another kind", [&] { l.layer_info.layer_source.type = SOURCE_BKG; },
       [&] { l.layer_info.layer_source.type = SOURCE_LOGO; }, ACK_MANAGE_PARAM_INVALID},
      {"no work area",
       [] { g_split_stage_hooks.alloc = [](std::size_t) -> void * { return nullptr; }; },
       [] { g_split_stage_hooks.alloc = nullptr; }, ACK_MANAGE_PARAM_INVALID},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_TRUE(TraceOf([&] { EXPECT_EQ(Change(l), c.want); }).empty());
    EXPECT_EQ(Listed(l), placed);
    EXPECT_TRUE(WriterGetsFileLock(Files()));
    c.undo();
  }
  EXPECT_EQ(log_.Count("FAULT: Logo_CalcPara Error"), static_cast<int>(std::size(cases)));
  EXPECT_EQ(Logo_CalcPara(nullptr, &l, l.layer_info.layer_Identi), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Logo_CalcPara(&s, nullptr, l.layer_info.layer_Identi), ACK_MANAGE_RAM_ERROR);
  // Put right again, the layer moves as before.
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Change(l), ACK_OK); }).size(), 4u);
  EXPECT_EQ(Listed(l), placed);
}

TEST_F(LogoLayers, ScreensBeyondTheWorkAreaAreRefusedBeforeAnyWrite) {
  // As many 4K outputs as give one channel more than there are boxes.
  std::vector<testsupport::WallOutput> four_k;
  for (int k = 0; k <= SCREEN_OUTPUT_NUM / 4; ++k)
    four_k.push_back({Id(k % 2 ? kB : kA, 0), 3840 * k, 0, 3840, 2160});
  // Five outputs side by side on card A, one connector twice: five parts on four channels.
  std::vector<testsupport::WallOutput> five;
  for (int k = 0; k < 5; ++k) five.push_back({Id(kA, k % 4), 1920 * k, 0, 1920, 1080});
  const struct {
    const char *name;
    std::vector<testsupport::WallOutput> outs;
    en_intreaface_capacity_mode cap;
    int w;
  } cases[] = {
      {"an output on an input slot",
       {{Id(kA, 0), 0, 0, 1920, 1080}, {Id(INPUT_SLOT_FIRST, 0), 1920, 0, 1920, 1080}},
       EN_INTERFACE_SL,
       400},
      {"more channels than boxes", four_k, EN_INTERFACE_4K, 400},
      {"five parts on one card", five, EN_INTERFACE_SL, 1920 * 4 + 400},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = NormalScreen(id++, c.outs, c.cap);
    BUSL_LayerManage &l = LogoLayer(s, 0, 5, c.w, kH, 100, 50);
    l.layerScalerInfo.old_intf[0] = {1, kA, 2, 2, 2};  // an earlier position
    l.layerScalerInfo.old_intf_num = 1;
    EXPECT_TRUE(TraceOf([&] { EXPECT_EQ(Change(l), ACK_MANAGE_PARAM_INVALID); }).empty());
    EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 2, 2, 2}}));
    EXPECT_TRUE(WriterGetsFileLock(Files()));
  }
}

TEST_F(LogoLayers, BlockConversionRefusesMorePartsThanACardHasWithTheListKept) {
  std::vector<testsupport::WallOutput> five;
  for (int k = 0; k < 5; ++k) five.push_back({Id(kA, k % 4), 1920 * k, 0, 1920, 1080});
  BUSL_ScreenManage &s = NormalScreen(0, five);
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, 1920 * 4 + 400, kH, 100, 50);
  l.layerScalerInfo.old_intf[0] = {1, kA, 2, 2, 2};
  std::unique_ptr<ScalerAllParam_forBox_T> work = Cut(s, l);
  ASSERT_EQ(work->Split_inparam.box_num, 5);
  EXPECT_EQ(_Image_BlenderParamConvert(&s, &l, work.get()), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(Listed(l), std::vector<std::vector<int>>({{kA, 2, 2, 2}}));
  EXPECT_TRUE(WriterGetsFileLock(Files()));
  // Four are taken.
  five.pop_back();
  BUSL_ScreenManage &four = NormalScreen(1, five);
  work = Cut(four, l);
  EXPECT_EQ(_Image_BlenderParamConvert(&four, &l, work.get()), ACK_OK);
  EXPECT_EQ(work->Image_Calc_OutParam.used_blender_num, 4);
  EXPECT_EQ(Listed(l).size(), 4u);
  // Without the file there is nothing to read.
  Files().Func_FileDel(EN_OPT_SELF_LOCK, FILE_LOGO, kLogo);
  EXPECT_EQ(_Image_BlenderParamConvert(&four, &l, work.get()), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Listed(l).size(), 4u);
  EXPECT_TRUE(WriterGetsFileLock(Files()));
  EXPECT_EQ(_Image_BlenderParamConvert(nullptr, &l, work.get()), ACK_MANAGE_RAM_ERROR);
}

TEST_F(LogoLayers, ReleaseInNoSceneSendsNothingAndKeepsTheList) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 100, 50);
  ASSERT_EQ(Change(l), ACK_OK);
  l.layer_info.layer_Identi.sceneType = LAYER_IDLE;
  EXPECT_TRUE(TraceOf([&] {
                EXPECT_EQ(LogoScalerChannalRelaese(&s, &l), ACK_MANAGE_PARAM_INVALID);
              }).empty());
  EXPECT_EQ(Listed(l).size(), 1u);
  EXPECT_EQ(LogoScalerChannalRelaese(nullptr, &l), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(LogoScalerChannalRelaese(&s, nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("FAULT: MIO_Point_Assert check error."), 2);
}

// ---------------------------------------------------------------------------------------
// The file store's lock

class LogoLayerThreads : public LogoLayers {};

TEST_F(LogoLayerThreads, CalculationNestsItsReadHoldsWhileAWriterWaits) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = LogoLayer(s, 0, 5, kW, kH, 1800, 100);
  Files().func_lock_file(__func__, __LINE__, EN_OPT_R_LOCK);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    Files().func_lock_file("writer", __LINE__, EN_OPT_W_LOCK);
    written = true;
    Files().func_unlock_file("writer", __LINE__);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer is waiting
  EXPECT_EQ(Change(l), ACK_OK);
  EXPECT_FALSE(written);
  Files().func_unlock_file(__func__, __LINE__);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(Listed(l).size(), 2u);
  EXPECT_TRUE(WriterGetsFileLock(Files()));
}

}  // namespace
