// Background layers on the in-process chassis: the cut of each piece into sub-areas, the
// filter choice, the records the cards take in batches with their start and completion
// wait, the compositor settings and their two buffers per channel, the release, and the
// refusals that send nothing.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_FileManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "LayerOnChassis.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using testsupport::WallOutput;

constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // DF, window 0x1A0D0000
constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // Q, window 0x19900000
constexpr std::uint8_t kC = OUTPUT_SLOT_FIRST + 2;  // numbers its DL pieces by parity
constexpr std::uint8_t kMvr = MVR_SLOT;
constexpr std::uint16_t kModelA = 0x7746, kModelB = 0x774A, kModelC = 0x774C;
constexpr std::uint8_t kImage = 3;
constexpr u32 kImageAddr = 0x2000000;
// Packs an output id with the slot from bit 16 up and the connector in bits 8 to 15, so slot 2,
// connector 1 would give 0x20100. The low byte stays zero.
constexpr u32 Id(int slot, int connector) { return static_cast<u32>(slot << 16 | connector << 8); }
// Buffer `which` of channel ch in a bank.
constexpr u32 Buffer(int bank, int ch, int which) {
  // A bank is four channels of 0x600000, each split into two buffers of 0x300000. Buffer(0, 1, 1)
  // is 0x5000000 + 0x300000 + 0x600000 = 0x5900000, and four channels from 0x5000000 end exactly
  // at 0x6800000, where bank 1 begins.
  return (bank == 0 ? 0x5000000u : 0x6800000u) + (which != 0 ? 0x300000u : 0u) +
         static_cast<u32>(ch) * 0x600000u;
}
u32 WindowOf(std::uint16_t model) { return model == kModelB ? 0x19900000u : 0x1A0D0000u; }
// Replaces the wait between completion polls, so a card that never finishes costs a test its poll
// count and no real time.
void NoSleep(unsigned) {}
// A writer on another thread takes the file store's lock now (it would wait for a read
// hold left behind).
bool WriterGets(BUSL_FileManage &files) {
  bool got = false;
  // The lambda writes the result by reference, so the join has to come before the return. The
  // try-lock gives up at once where a blocking lock would hang the test, and a lock it does get is
  // released again before the thread ends.
  std::thread([&] {
    if (pthread_rwlock_trywrlock(&files.rwlock_File) == 0) {
      got = true;
      pthread_rwlock_unlock(&files.rwlock_File);
    }
  }).join();
  return got;
}

// Shared ground for the background tests: a change is run between a Mark() and one of the readers
// (Traffic, Cells, Configs), which rebuild from the chassis record what the cards received. The
// tests compare that with buffer addresses and pitches worked out by hand.
class LayerBkg : public testsupport::LayerOnChassis {
 protected:
  void SetUp() override {
    LayerOnChassis::SetUp();
    // The timing is a global used by the code under test, so it is kept here and put back in
    // TearDown; otherwise the short poll limit would reach later tests.
    saved_timing_ = g_bkg_timing;
    g_bkg_timing.poll_sleep_ms = NoSleep;
    // A card that never shows completion is therefore read exactly 20 times, the count the
    // time-out cases expect through Polls(20).
    g_bkg_timing.poll_max = 20;
    Place({{kA, kModelA}, {kB, kModelB, true}, {kC, kModelC}, {kMvr, 0x7746}});
    for (std::uint8_t slot : {kA, kB, kC, kMvr})
      for (std::uint8_t k = 0; k < 4; ++k) Size(slot, k, 1920, 1080);
    // The store has to exist before Image() is called, because files() dereferences this pointer
    // without a check.
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->FileManage->Init("./data/file/");
    Image(2048, 1080);
  }
  void TearDown() override {
    g_bkg_timing = saved_timing_;
    root_->FileManage.reset();
    LayerOnChassis::TearDown();
  }
  BUSL_FileManage &files() { return *root_->FileManage; }

  // The stored background, at kImageAddr in card memory.
  void Image(int w, int h, std::uint8_t id = kImage) {
    // The picture size comes from the JSON alone; no image file is opened here. Calling it again
    // with the same id is how a test changes the size of the stored picture. The ASSERT leaves
    // only this helper, so a failure here does not stop the calling test by itself.
    BUSL_FileData *f = files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_BKG, id,
                                                  "./data/file/BKG/3/file.src");
    ASSERT_NE(f, nullptr);
    f->ddrInfo.AddrStart = kImageAddr;
    f->sizeData = testsupport::Json(R"({"width":)" + std::to_string(w) + R"(,"height":)" +
                                    std::to_string(h) + "}");
  }
  // A background layer of scene list `list` showing the stored image.
  static BUSL_LayerManage &Background(BUSL_ScreenManage &s, int list = 0, std::uint8_t id = 1) {
    // The source id is 0x103: image number 3 with 0x100 set. The refusal test uses the same form
    // with number 4 to miss the store.
    return *testsupport::AddLayer(&s, list, id, SOURCE_BKG, 0x100 | kImage, en_BkgLayer);
  }
  static en_err_code Change(BUSL_LayerManage &l) {
    // Passes the layer its own identity. A test that needs a wrong identity calls the method
    // directly with an altered copy.
    return l.Func_setLayerCalcParam(l.layer_info.layer_Identi, 1);
  }
  // Card A's first two outputs above card B's, 1920 x 1080 each.
  BUSL_ScreenManage &Wall2x2(std::uint8_t id = 0) {
    return NormalScreen(id, {{Id(kA, 0), 0, 0, 1920, 1080},
                             {Id(kA, 1), 1920, 0, 1920, 1080},
                             {Id(kB, 0), 0, 1080, 1920, 1080},
                             {Id(kB, 1), 1920, 1080, 1920, 1080}});
  }
  BUSL_ScreenManage &OneOutput(std::uint8_t id = 0, std::uint8_t slot = kA) {
    return NormalScreen(id, {{Id(slot, 0), 0, 0, 1920, 1080}});
  }

  std::size_t Mark() {
    // Syncing before taking the mark keeps traffic of earlier calls on the near side of it, so
    // that it is not counted with the change under test.
    SyncLink();
    return chassis_->Mark();
  }
  u32 Window(std::uint8_t slot) { return WindowOf(Model(slot)); }
  // The background traffic of the output cards from record line `from` on, as one line:
  // "<slot>: cells <first>-<last>" (cells in order from the first), "start", "poll".
  std::string Traffic(std::size_t from) {
    SyncLink();
    std::string out;
    // One run of consecutive cells is held open in these three values, with a negative cells_from
    // meaning no run. A run is printed only when something ends it.
    int cells_from = -1, cells_to = -1, slot = -1;
    const auto flush = [&] {
      if (cells_from < 0) return;
      out += std::to_string(slot) + ": cells " + std::to_string(cells_from) + "-" +
             std::to_string(cells_to) + " ";
      cells_from = -1;
    };
    for (const auto &w : chassis_->CardWrites(
             {.codes = {vchassis::kDfRead, vchassis::kDfWrite, vchassis::kQRead, vchassis::kQWrite},
              .from = from})) {
      const u32 base = Window(static_cast<std::uint8_t>(w.slot));
      // Addresses outside the 64 KB window of the card's own model are not background records or
      // their control byte, and are left out of the line.
      if (w.addr < base || w.addr > base + 0xFFFF) continue;
      const bool read = w.code == vchassis::kDfRead || w.code == vchassis::kQRead;
      // One address serves both purposes: a write to it starts the batch, a read of it asks for
      // completion. Polls are printed without their slot, so they belong to the start before them.
      if (w.addr == base + BKG_DONE_OFFSET) {
        flush();
        out += read ? "poll " : std::to_string(w.slot) + ": start ";
        continue;
      }
      const int cell = static_cast<int>((w.addr - base) / BKG_CELL_SIZE);
      // A change of card or any cell that is not the next one closes the run. This keeps two
      // batches apart even when no start lies between them: cells 0-3 on one card followed by 0-7
      // on another print as two runs.
      if (cells_from >= 0 && (w.slot != slot || cell != cells_to + 1)) flush();
      if (cells_from < 0) cells_from = cell;
      cells_to = cell;
      slot = w.slot;
    }
    flush();
    // Each token ends in a space, so the last one is dropped to let the expected strings end
    // cleanly.
    if (!out.empty()) out.pop_back();
    return out;
  }
  // The records the cards took from record line `from` on, in order, with their slots.
  struct Cell {
    int slot;
    int cell;
    _BKG_Scaler_t record;
    // True when the bytes of the cell behind the record are all zero.
    bool spare_zero;
  };
  std::vector<Cell> Cells(std::size_t from) {
    SyncLink();
    std::vector<Cell> out;
    for (const auto &w : chassis_->CardWrites({.from = from})) {
      const u32 base = Window(static_cast<std::uint8_t>(w.slot));
      // Keeps the cell area only; the start and completion address is the first one beyond it.
      if (w.addr < base || w.addr >= base + BKG_DONE_OFFSET) continue;
      EXPECT_EQ(w.data.size(), BKG_CELL_SIZE);
      Cell c{w.slot, static_cast<int>((w.addr - base) / BKG_CELL_SIZE), {}, true};
      // The size check above does not stop the test, so the copy is bounded by what arrived: a
      // short write leaves the rest of the record zero and is not read past its end.
      std::memcpy(&c.record, w.data.data(), std::min(w.data.size(), sizeof c.record));
      for (std::size_t i = sizeof c.record; i < w.data.size(); ++i) c.spare_zero &= w.data[i] == 0;
      out.push_back(c);
    }
    return out;
  }
  // The compositor settings from record line `from` on: (slot, channel, block), in order.
  struct Config {
    int slot;
    // The offset from the settings base as sent, 0 to 7, which is not the canvas number: in these
    // tests bank 0 uses 4 plus the channel and bank 1 the channel alone.
    int channel;
    std::vector<std::uint8_t> data;
  };
  std::vector<Config> Configs(std::size_t from) {
    SyncLink();
    std::vector<Config> out;
    for (const auto &w : chassis_->CardWrites({.from = from})) {
      u32 base = 0;
      // The base is looked up for each write because it takes the model of the card that was
      // written to. Eight consecutive addresses from it, one per channel, count as settings.
      BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, Model(static_cast<std::uint8_t>(w.slot)),
                           BKG_SCALER_CONFIG, 0, 0, 0, &base);
      if (w.addr >= base && w.addr < base + 8) out.push_back({w.slot, int(w.addr - base), w.data});
    }
    return out;
  }
  static _BKG_Config_t Block(const Config &c) {
    return Decode<_BKG_Config_t>(c.data);
  }
  bool WriterGetsFileLock() { return WriterGets(files()); }
  // Both banks' flags of every output card, to see what a change left as it was.
  std::vector<std::uint8_t> Flags() {
    // Both banks are flattened into one vector, card by card, so a single comparison before and
    // after a change catches a flip on any channel.
    std::vector<std::uint8_t> out;
    for (auto *flags : {&lists()._gBKG_Blend0_Use_Flag, &lists()._gBKG_Blend1_Use_Flag})
      for (auto &row : *flags) out.insert(out.end(), row, row + BKG_CHANNEL_NUM);
    return out;
  }

  // The card's completion from the next batch on: after `polls` reads, or never.
  void Completion(std::uint8_t slot, int polls, bool done = true) {
    // `polls` is the number of reads that still show unfinished, so 2 means done at the third read
    // and 0 at the first. The count starts afresh for each batch, as the forty-record test shows
    // with three polls for both of card B's batches.
    const std::string answer =
        chassis_->Command(R"({"cmd":"bkg","slot":)" + std::to_string(slot) + R"(,"polls":)" +
                          std::to_string(polls) + R"(,"done":)" + (done ? "true" : "false") + "}");
    ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
  }
  static std::string Polls(int n) {
    std::string out;
    // The space comes first so the result can be appended straight to "start": Polls(2) gives "
    // poll poll".
    for (int i = 0; i < n; ++i) out += " poll";
    return out;
  }

  BUSL_BkgTiming saved_timing_;
};


// ---------------------------------------------------------------------------------------
// The cut and the filter

TEST(LayerBkgCut, SubAreasTakeAtMost2048SourcePixelsAndTheLastColumnAndRowTakeTheRest) {
  // The column count is the piece's share of the source divided by 2048, rounded up, and the
  // column width is the piece width divided by that count, rounded up. For 4097 source pixels and
  // 1921 output pixels: three columns, 641 and 641, with 1921 - 1282 = 639 left for the last. Rows
  // follow the same rule.
  const struct {
    const char *name;
    i32 HW, VH, lw, lh, hp, vp, img_w, img_h;
    std::vector<i32> cols, rows;
  } cases[] = {
      {"2048 either way: one", 1920, 1080, 1920, 1080, 0, 0, 2048, 2048, {1920}, {1080}},
      {"2049 across: two columns", 1920, 1080, 1920, 1080, 0, 0, 2049, 1080, {960, 960}, {1080}},
      {"4096 across: two still", 1920, 1080, 1920, 1080, 0, 0, 4096, 1080, {960, 960}, {1080}},
      {"three columns, the last the rest", 1920, 1080, 1921, 1080, 0, 0, 4097, 1080,
       {641, 641, 639}, {1080}},
      {"two rows, the last the rest", 1920, 1081, 1920, 1081, 0, 0, 1920, 2049, {1920}, {541, 540}},
      // The piece's own share of the source decides: 1924 of 3840 of 4096 is 2052.
      {"a piece inside the window", 3840, 2160, 1924, 1084, 1916, 1076, 4096, 2160, {962, 962},
       {1084}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    // The image size reaches the cut through the calculation block, while the window and the piece
    // travel in the input structure. The block is zeroed first so that nothing else in it carries
    // a chance value.
    calc->shrink_in_para[0].src_out_width = c.img_w;
    calc->shrink_in_para[0].src_out_height = c.img_h;
    _MiddleModleCalcIn_t m{};
    m.layer_h_width = c.HW;
    m.layer_v_height = c.VH;
    m.layer_width = c.lw;
    m.layer_height = c.lh;
    m.layer_h_pos = c.hp;
    m.layer_v_pos = c.vp;
    _ZoomScalerIn_t jobs[LAYER_CALC_ZOOM_NUM] = {};
    std::uint16_t n = 0;
    ASSERT_EQ(HV_BKG_MiddleCalcParm(m, jobs, &n, calc.get()), ACK_OK);
    ASSERT_EQ(n, c.cols.size() * c.rows.size());
    int j = 0;
    // x and y run along with the loops to give each sub-area's expected start. Jobs are expected
    // row by row, left to right, in window coordinates and not relative to the piece.
    i32 y = c.vp;
    for (std::size_t r = 0; r < c.rows.size(); y += c.rows[r], ++r) {
      i32 x = c.hp;
      for (std::size_t k = 0; k < c.cols.size(); x += c.cols[k], ++k, ++j) {
        const _ZoomScalerIn_t &z = jobs[j];
        EXPECT_EQ(std::vector<i32>({z.out_sub_hstart_pos, z.out_sub_vstart_pos, z.out_sub_width,
                                    z.out_sub_height}),
                  std::vector<i32>({x, y, c.cols[k], c.rows[r]}))
            << r << "," << k;
        // A border flag belongs to the edge of the window, not of the piece. The piece at 1916,
        // 1076 has no left or upper border, but its last column and row end at 3840 and 2160 and
        // so carry the right and lower flags. The port index is the row number.
        EXPECT_EQ(std::vector<i32>({z.src_left_bord, z.src_up_bord, z.src_right_bord,
                                    z.src_down_bord, z.src_port_index}),
                  std::vector<i32>({x == 0, y == 0, x + c.cols[k] == c.HW, y + c.rows[r] == c.VH,
                                    static_cast<i32>(r)}));
        // Every sub-area carries the size of the whole image and the whole window, not its own
        // share, together with one extra unit on the right and lower sides.
        EXPECT_EQ(std::vector<i32>({z.src_in_width, z.src_in_height, z.src_out_width,
                                    z.src_out_height, z.scaler_l_extra_data, z.scaler_r_extra_data,
                                    z.scaler_u_extra_data, z.scaler_d_extra_data, z.mirror_en,
                                    z.supportShrinkEn}),
                  std::vector<i32>({c.img_w, c.img_h, c.HW, c.VH, 0, 1, 0, 1, 0, 1}));
      }
    }
  }
}

// The limit is on the cut of one piece: 100 sub-areas pass and 110 do not. In the last case five
// columns of one pixel each would need five output pixels where the piece has four.
TEST(LayerBkgCut, ACutWithNoSizeOrBeyondThePiecesSubAreasIsRefusedWritingNothing) {
  const struct {
    const char *name;
    i32 HW, VH, lw, lh, img_w, img_h;
    en_err_code want;
  } cases[] = {
      {"a window of no width", 0, 1080, 1920, 1080, 1920, 1080, ACK_MANAGE_PARAM_INVALID},
      {"a window of no height", 1920, 0, 1920, 1080, 1920, 1080, ACK_MANAGE_PARAM_INVALID},
      {"an image of no width", 1920, 1080, 1920, 1080, 0, 1080, ACK_MANAGE_PARAM_INVALID},
      {"an image of no height", 1920, 1080, 1920, 1080, 1920, 0, ACK_MANAGE_PARAM_INVALID},
      {"10 x 10 sub-areas fit", 1920, 1080, 1920, 1080, 2048 * 10, 2048 * 10, ACK_OK},
      {"11 x 10 do not", 1920, 1080, 1920, 1080, 2048 * 11, 2048 * 10, ACK_MANAGE_PARAM_INVALID},
      // More columns than output pixels: the last would get none.
      {"an image far wider than the piece", 4, 1080, 4, 1080, 2048 * 5, 1080,
       ACK_MANAGE_PARAM_INVALID},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    calc->shrink_in_para[0].src_out_width = c.img_w;
    calc->shrink_in_para[0].src_out_height = c.img_h;
    _MiddleModleCalcIn_t m{};
    m.layer_h_width = c.HW;
    m.layer_v_height = c.VH;
    m.layer_width = c.lw;
    m.layer_height = c.lh;
    _ZoomScalerIn_t jobs[LAYER_CALC_ZOOM_NUM] = {};
    // A value no cut here produces: finding it unchanged shows that a refusal leaves the caller's
    // count alone, just as the zeroed first job shows no job was written.
    std::uint16_t n = 77;
    EXPECT_EQ(HV_BKG_MiddleCalcParm(m, jobs, &n, calc.get()), c.want);
    if (c.want != ACK_OK) {
      EXPECT_EQ(n, 77);
      EXPECT_EQ(jobs[0].out_sub_width, 0);
    }
  }
  std::uint16_t n = 0;
  _ZoomScalerIn_t job{};
  EXPECT_EQ(HV_BKG_MiddleCalcParm({}, &job, &n, nullptr), ACK_MANAGE_RAM_ERROR);
}

// The cases sit on both sides of each step: 100 selects 0, 85 selects 3 and 84 selects 5, 80
// selects 5 and 79 selects 6, 50 selects 6 and 49 selects 7. A ratio of 101 selects 3 like those
// just under 100. For 90 across and 40 down the result is 3 | 7 << 4 = 0x73.
TEST(LayerBkgCut, FilterTablesByRatioHorizontalLowVerticalHigh) {
  const struct {
    u32 h, v;
    std::uint8_t want;
  } cases[] = {
      {100, 100, 0x00}, {90, 40, 0x73}, {85, 84, 0x53}, {80, 79, 0x65},
      {50, 49, 0x76},   {101, 100, 0x03}, {0, 99, 0x37},
  };
  for (const auto &c : cases) {
    std::uint8_t sel = 0;
    EXPECT_EQ(ScalerFilterCalc(c.h, c.v, 1, &sel), ACK_OK);
    EXPECT_EQ(sel, c.want) << c.h << " / " << c.v;
  }
  // Ored into what the selection holds; another direction adds nothing.
  std::uint8_t sel = 0x80;
  // 90 adds 3 in the low half and 100 adds nothing in the high half, so the 0x80 already there
  // becomes 0x83. Because values are only ored in, a caller must start from zero to get a clean
  // selection.
  ScalerFilterCalc(90, 100, 1, &sel);
  EXPECT_EQ(sel, 0x83);
  ScalerFilterCalc(40, 40, 0, &sel);
  EXPECT_EQ(sel, 0x83);
  EXPECT_EQ(ScalerFilterCalc(40, 40, 1, nullptr), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// Records in batches

TEST_F(LayerBkg, FortyRecordsGoInTwoBatchesEachFromCellZeroOfEveryCardWithAStartAndAPoll) {
  // Each piece's share of 18000 x 5000 is cut 5 x 2: ten records per piece, forty in all,
  // the first two pieces on card A, the other two on card B.
  Image(18000, 5000);
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = Background(s);
  // Set after the wall is built and before the mark, so the command itself is not part of the
  // traffic being compared.
  Completion(kB, 2);  // card B shows done at the third read
  const std::size_t from = Mark();
  ASSERT_EQ(Change(l), ACK_OK);
  const std::string a = std::to_string(kA), b = std::to_string(kB);
  // A batch holds 32 records: 20 for card A and 12 for card B, leaving 8 for the second batch.
  // Within a batch the cards are served one after another, each with its cells, start and polls,
  // and the cells count from 0 again in the next batch.
  EXPECT_EQ(Traffic(from), a + ": cells 0-19 " + a + ": start poll " + b + ": cells 0-11 " + b +
                               ": start" + Polls(3) + " " + b + ": cells 0-7 " + b + ": start" +
                               Polls(3));
  const std::vector<Cell> cells = Cells(from);
  ASSERT_EQ(cells.size(), 40u);
  std::vector<int> last;
  for (std::size_t k = 0; k < cells.size(); ++k)
    if (cells[k].record.opt_code == 2) last.push_back(static_cast<int>(k));
  // Operation code 2 closes a card's part of a batch and 0x82 stands on the records before it, so
  // it is expected at indexes 19, 31 and 39.
  EXPECT_EQ(last, std::vector<int>({19, 31, 39}));
  for (const Cell &c : cells) {
    SCOPED_TRACE(c.cell);
    EXPECT_TRUE(c.record.opt_code == 2 || c.record.opt_code == 0x82);
    EXPECT_TRUE(c.spare_zero);
  }
  // Records 0-9: the first piece, 4 x 4 into its canvas (the margin), rows of 542 and
  // columns of 385 (the last 384), the canvas pitch 1928 up to 1936.
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    const _BKG_Scaler_t &r = cells[k].record;
    const int row = k / 5, col = k % 5;
    // The first piece reaches 4 pixels past its output towards its right and lower neighbours
    // only: 1924 x 1084, placed at 4, 4. Five columns of 1924 give 385 with 384 left over, and two
    // rows of 1084 give 542.
    const u32 x = 4 + 385u * col, line = 4 + 542u * row;
    EXPECT_EQ(std::vector<int>({r.dst_width, r.dst_height, r.wr_h_pos, r.wr_h_feedwith,
                                r.rd_h_feedwith, r.rec_lut}),
              std::vector<int>({col == 4 ? 384 : 385, 542, static_cast<int>(x), 1936, 18000, 0x77}));
    // Memory counts 8 units per 16 pixels, so a line of 1936 takes 968 units. Column 1 of row 0
    // starts at x = 389, which gives 968 * 4 + 24 * 8 = 4064. The address drops the remainder
    // below 16 pixels, and wr_h_pos keeps the exact position.
    EXPECT_EQ(+r.wr_mem_addr, Buffer(0, 0, 0) + 1936 / 16 * 8 * line + x / 16 * 8);
    // A source line of 18000 pixels takes 9000 units. Once the horizontal part is removed, the
    // distance from the image start must be a whole number of lines; which line it is stays open
    // here.
    EXPECT_EQ((r.rd_mem_addr - kImageAddr - r.rd_h_pos / 16u * 8u) % (18000 / 16 * 8), 0u);
  }
  // The last piece: card B's connector 1, from the top of its canvas.
  const _BKG_Scaler_t &r = cells[30].record;
  EXPECT_EQ(std::vector<int>({cells[30].slot, r.wr_h_pos}), std::vector<int>({kB, 0}));
  EXPECT_EQ(+r.wr_mem_addr, Buffer(0, 1, 0));
  // Then one configuration per piece.
  const std::vector<Config> configs = Configs(from);
  ASSERT_EQ(configs.size(), 4u);
  EXPECT_EQ(std::vector<int>({configs[0].slot, configs[0].channel, configs[1].slot,
                              configs[1].channel, configs[2].slot, configs[2].channel,
                              configs[3].slot, configs[3].channel}),
            std::vector<int>({kA, 4, kA, 5, kB, 4, kB, 5}));
}

// A failure ends only the batch it happens in: later cards of that batch get nothing, which is why
// card B's records 20-31 are missing from the expected traffic in all three cases while its
// records 32-39 still arrive.
TEST_F(LayerBkg, ABatchEndsAtTheFirstFailingCardYetTheNextBatchAndTheConfigurationsGo) {
  // As above: batch 0 is card A's records 0-19 and card B's 20-31, batch 1 card B's 32-39.
  const std::string a = std::to_string(kA), b = std::to_string(kB);
  const u32 start_a = WindowOf(kModelA) + BKG_DONE_OFFSET;
  const struct {
    const char *name;
    bool a_never_done;
    long a_refused;  // the address card A refuses once with code 4, none when negative
    bool b_never_done;
    en_err_code want;
    std::string traffic;
  } cases[] = {
      {"card A never finishes", true, -1, false, ACK_SUBCARD_TIMEOUT,
       a + ": cells 0-19 " + a + ": start" + Polls(20) + " " + b + ": cells 0-7 " + b +
           ": start poll"},
      // The first batch's failure is the answer, not the second's time-out.
      {"card A refuses its start, card B never finishes", false, start_a, true,
       static_cast<en_err_code>(4),
       a + ": cells 0-19 " + a + ": start " + b + ": cells 0-7 " + b + ": start" + Polls(20)},
      {"card A refuses a cell", false, WindowOf(kModelA) + 3 * BKG_CELL_SIZE, false,
       static_cast<en_err_code>(4),
       a + ": cells 0-3 " + b + ": cells 0-7 " + b + ": start poll"},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // New lists put the channel flags back to their starting value, which the check for a flag of
    // 1 after a single change depends on.
    NewLists();
    Image(18000, 5000);
    BUSL_ScreenManage &s = Wall2x2(id++);
    BUSL_LayerManage &l = Background(s);
    Completion(kA, 0, !c.a_never_done);
    Completion(kB, 0, !c.b_never_done);
    if (c.a_refused >= 0) Refuse(kA, c.a_refused, 4);
    const std::size_t from = Mark();
    EXPECT_EQ(Change(l), c.want);
    EXPECT_EQ(Traffic(from), c.traffic);
    // Every piece is configured and flipped all the same.
    EXPECT_EQ(Configs(from).size(), 4u);
    // The list of used outputs and the buffer flags are brought up to date even though the change
    // reports an error, so a later release still reaches all four channels.
    EXPECT_EQ(l.layerScalerInfo.old_intf_num, 4);
    EXPECT_EQ(lists()._gBKG_Blend0_Use_Flag[kB - OUTPUT_SLOT_FIRST][1], 1);
    EXPECT_TRUE(WriterGetsFileLock());
  }
  // The log is counted over all three cases: one time-out on card A, one on card B, and none in
  // the last case, where the failure is a refusal.
  EXPECT_EQ(log_.Count("Send_BKG_Scaler_Para timeout"), 2);
}

TEST_F(LayerBkg, RefusalsSendNothingChangeNoFlagAndLeaveTheFileLockFree) {
  // Five 4K outputs of 1920 x 1080 side by side: 20 pieces, each 484 or 488 wide.
  const auto row_of = [](int n) {
    // The first four outputs take card A's connectors 0 to 3 and the rest go to card B, from
    // connector 0 again. With four pieces to a 4K output, five outputs make 20 pieces.
    std::vector<WallOutput> outs;
    for (int i = 0; i < n; ++i)
      outs.push_back({Id(i < 4 ? kA : kB, i % 4), 1920 * i, 0, 1920, 1080});
    return outs;
  };
  using Setup = std::function<en_err_code()>;
  const struct {
    const char *name;
    // The setup is a function so that it runs inside the loop, after the lists and the stored
    // image are fresh. Built directly in the table, the screens would belong to lists already
    // replaced.
    Setup run;
    en_err_code want;
  } cases[] = {
      {"a layer in neither scene",
       [&] {
         BUSL_LayerManage &l = Background(OneOutput());
         Layer_Identi_t identi = l.layer_info.layer_Identi;
         identi.sceneType = LAYER_IDLE;
         return l.Func_setLayerCalcParam(identi, 1);
       },
       ACK_MANAGE_PARAM_INVALID},
      {"a window of no width",
       [&] {
         BUSL_ScreenManage &s = OneOutput();
         s.pScreenMosaicData->SetObjectInt("window", "width", 0);
         return Change(Background(s));
       },
       ACK_MANAGE_PARAM_INVALID},
      {"an image of no height",
       [&] {
         Image(2048, 0);
         return Change(Background(OneOutput()));
       },
       ACK_MANAGE_PARAM_INVALID},
      {"an output on an input card",
       [&] {
         return Change(Background(NormalScreen(0, {{Id(INPUT_SLOT_FIRST, 0), 0, 0, 1920, 1080}})));
       },
       ACK_MANAGE_PARAM_INVALID},
      {"an output on connector 4",
       [&] { return Change(Background(NormalScreen(0, {{Id(kA, 4), 0, 0, 1920, 1080}}))); },
       ACK_MANAGE_PARAM_INVALID},
      {"more pieces than a screen holds",
       [&] {
         return Change(Background(NormalScreen(0, row_of(SCREEN_OUTPUT_NUM / 4 + 1), EN_INTERFACE_4K)));
       },
       ACK_MANAGE_PARAM_INVALID},
      {"a piece of 11 x 10 sub-areas",
       [&] {
         Image(2048 * 11, 2048 * 10);
         return Change(Background(OneOutput()));
       },
       ACK_MANAGE_PARAM_INVALID},
      // 40 x 20480 source pixels a piece, cut 10 x 10: 2000 records.
      {"more records than a change holds",
       [&] {
         // Scaled by 40, pieces 484 or 488 wide ask for 19360 or 19520 source pixels, ten columns
         // either way, so each piece taken alone stays within the sub-area limit.
         Image(1920 * 5 * 40, 2048 * 10);
         return Change(Background(NormalScreen(0, row_of(5), EN_INTERFACE_4K)));
       },
       ACK_MANAGE_PARAM_INVALID},
      {"no such stored image",
       [&] {
         BUSL_LayerManage &l = Background(OneOutput());
         // Number 4 was never stored, so the lookup finds no record.
         l.layer_info.layer_source.id = 0x100 | (kImage + 1);
         return Change(l);
       },
       ACK_MANAGE_RAM_ERROR},
      {"a layer showing no background",
       [&] {
         BUSL_LayerManage &l = Background(OneOutput());
         l.layer_info.layer_source.type = SOURCE_INPUT;
         return Change(l);
       },
       ACK_MANAGE_RAM_ERROR},
      {"no memory for the calculation",
       [&] {
         BUSL_LayerManage &l = Background(OneOutput());
         g_split_stage_hooks.alloc = [](std::size_t) -> void * { return nullptr; };
         return Change(l);
       },
       ACK_MANAGE_RAM_ERROR},
      {"no memory for the records",
       [&] {
         BUSL_LayerManage &l = Background(OneOutput());
         // Fails only the request with exactly the size of the record block. The calculation block
         // is still granted, so the refusal comes at a later stage than in the case before.
         g_split_stage_hooks.alloc = [](std::size_t n) -> void * {
           return n == sizeof(_BKG_Out_Scaler_t) ? nullptr : MIO_Malloc(n);
         };
         return Change(l);
       },
       ACK_MANAGE_RAM_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NewLists();
    Image(2048, 1080);
    // Taken after the new lists are made; flags read earlier would belong to the previous manager.
    const std::vector<std::uint8_t> flags = Flags();
    const std::size_t from = Mark();
    EXPECT_EQ(c.run(), c.want);
    // The hook is global and must be cleared before the next case, which would otherwise fail for
    // lack of memory instead of its own reason.
    g_split_stage_hooks.alloc = nullptr;
    SyncLink();
    // Any write counts here, compositor settings included, and not only records.
    EXPECT_TRUE(chassis_->CardWrites({.from = from}).empty());
    EXPECT_EQ(Flags(), flags);
    // A hold left behind would stall the next case's image record.
    ASSERT_TRUE(WriterGetsFileLock());
  }
}

// A canvas is the output width plus 4 pixels on both sides, rounded up to a multiple of 16: 1280
// gives 1288 and then 1296, 1920 gives 1928 and then 1936. A pitch taken from the first output for
// the whole change would pass one order and fail the other.
TEST_F(LayerBkg, EachPieceWritesWithTheCanvasPitchOfItsOwnOutput) {
  // A 1280-wide output beside a 1920-wide one on card A: canvases of 1288 and 1928 pixels,
  // pitches of 1296 and 1936, whichever comes first.
  Size(kA, 1, 1280, 720);
  const struct {
    const char *name;
    std::vector<WallOutput> outs;
  } cases[] = {
      {"the wide one first", {{Id(kA, 0), 0, 0, 1920, 1080}, {Id(kA, 1), 1920, 0, 1280, 720}}},
      {"the narrow one first", {{Id(kA, 1), 0, 0, 1280, 720}, {Id(kA, 0), 1280, 0, 1920, 1080}}},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NewLists();
    BUSL_LayerManage &l = Background(NormalScreen(id++, c.outs));
    const std::size_t from = Mark();
    ASSERT_EQ(Change(l), ACK_OK);
    std::map<u32, int> pitch_by_buffer, rd_len_by_buffer;
    for (const Cell &cell : Cells(from)) {
      // Dividing the distance from the bank's start by the channel size recovers the channel from
      // any address inside its buffers.
      const int ch = static_cast<int>((cell.record.wr_mem_addr - Buffer(0, 0, 0)) / 0x600000);
      pitch_by_buffer[Buffer(0, ch, 0)] = cell.record.wr_h_feedwith;
    }
    for (const Config &config : Configs(from))
      rd_len_by_buffer[Block(config).BKG_rd_mem_addr0] = Block(config).BKG_rd_len;
    EXPECT_EQ(pitch_by_buffer, (std::map<u32, int>{{Buffer(0, 0, 0), 1936}, {Buffer(0, 1, 0), 1296}}));
    // The compositor has to read with the pitch the records were written with, or each line would
    // begin at the wrong place; comparing the two maps ties both sides together for each buffer.
    EXPECT_EQ(rd_len_by_buffer, pitch_by_buffer);
  }
}

// The bank depends on both the scene list and PlayPGMIndex: list 0 with index 0 and list 1 with
// index 1 use bank 0, the two mixed pairs bank 1. Swapping the index therefore swaps the banks of
// program and preview.
TEST_F(LayerBkg, TwoChangesOnAChannelFillAndShowBufferZeroThenBufferOneInTheLayersBank) {
  const struct {
    const char *name;
    bool play_pgm_index;
    int list;  // the scene list the layer is in
    int bank, request_channel;
  } cases[] = {
      {"program, index 0", false, 0, 0, 4},
      {"preview, index 0", false, 1, 1, 0},
      {"program, index 1", true, 1, 1, 0},
      {"preview, index 1", true, 0, 0, 4},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh flag for channel 0 of card A in each case: a new screen list manager.
    NewLists();
    BUSL_ScreenManage &s = OneOutput(id++);
    s.PlayPGMIndex = c.play_pgm_index;
    BUSL_LayerManage &l = Background(s, c.list);
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(which);
      const std::size_t from = Mark();
      ASSERT_EQ(Change(l), ACK_OK);
      const std::vector<Cell> cells = Cells(from);
      ASSERT_EQ(cells.size(), 1u);
      // The picture starts 4 lines into its canvas, 968 * 4 = 3872 units after the buffer start.
      // The 4 pixels across do not show in the address.
      EXPECT_EQ(+cells[0].record.wr_mem_addr, Buffer(c.bank, 0, which) + 1936 / 16 * 8 * 4);
      const std::vector<Config> configs = Configs(from);
      ASSERT_EQ(configs.size(), 1u);
      EXPECT_EQ(configs[0].channel, c.request_channel);
      const _BKG_Config_t b = Block(configs[0]);
      // Both buffer addresses are sent with every change and BKG_selcet names the one to show,
      // which must be the one just filled: 0 on the first change, 1 on the second.
      EXPECT_EQ(std::vector<u32>({b.BKG_rd_len, b.BKG_rd_pos, b.BKG_rd_width, b.BKG_rd_height,
                                  b.BKG_rd_mem_addr0, b.BKG_rd_mem_addr1, b.BKG_alpha, b.BKG_h_pos,
                                  b.BKG_v_pos, b.BKG_h_end, b.BKG_v_end, b.BKG_selcet,
                                  b.BKG_rd_en}),
                std::vector<u32>({1936, 0, 1928, 1088, Buffer(c.bank, 0, 0), Buffer(c.bank, 0, 1),
                                  128, 0, 0, 1928, 1088, static_cast<u32>(which), 1}));
    }
    const auto &flags = c.bank == 0 ? lists()._gBKG_Blend0_Use_Flag : lists()._gBKG_Blend1_Use_Flag;
    EXPECT_EQ(flags[kA - OUTPUT_SLOT_FIRST][0], 0);  // filled next: buffer 0 again
    const auto &layer_list = l.layerScalerInfo;
    // Two changes leave one entry and not two: the list is rebuilt by each change. The position it
    // keeps is the request channel, with its offset of 4 for bank 0, and not the connector.
    ASSERT_EQ(layer_list.old_intf_num, 1);
    EXPECT_EQ(std::vector<int>({layer_list.old_intf[0].on_used, layer_list.old_intf[0].slot_id,
                                layer_list.old_intf[0].interface_pos}),
              std::vector<int>({1, kA, c.request_channel}));
  }
}

TEST_F(LayerBkg, DualLinkPiecesOnA774CTakeChannelsByModelForRecordsAndByChooseModeForConfigs) {
  // Connector 1 in the card's HDMI/DP layout: the records number its pieces by parity (1, 3),
  // the compositors by pair (0, 1); in the HDMI layout both by parity.
  const struct {
    const char *name;
    en_intreaface_choose_mode mode;
    std::vector<u32> record_buffers;
    std::vector<int> config_channels;
  } cases[] = {
      {"HDMI/DP", EN_INTERFACE_HDMIDP, {Buffer(0, 1, 0), Buffer(0, 3, 0)}, {4, 5}},
      {"HDMI", EN_INTERFACE_HDMI, {Buffer(0, 1, 0), Buffer(0, 3, 0)}, {5, 7}},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Layout(kC, EN_INTERFACE_DL, c.mode);
    NewLists();
    BUSL_ScreenManage &s = NormalScreen(id++, {{Id(kC, 1), 0, 0, 1920, 1080}}, EN_INTERFACE_DL);
    BUSL_LayerManage &l = Background(s);
    const std::size_t from = Mark();
    ASSERT_EQ(Change(l), ACK_OK);
    const std::vector<Cell> cells = Cells(from);
    ASSERT_EQ(cells.size(), 2u);
    // Both start on line 4 of their canvas (968 up to 976 across); piece 0 four pixels in,
    // which the address does not show (16 pixels per 8 units), piece 1 at its first.
    EXPECT_EQ(std::vector<u32>({cells[0].record.wr_mem_addr, cells[1].record.wr_mem_addr}),
              std::vector<u32>({c.record_buffers[0] + 976 / 16 * 8 * 4,
                                c.record_buffers[1] + 976 / 16 * 8 * 4}));
    const std::vector<Config> configs = Configs(from);
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(std::vector<int>({configs[0].channel, configs[1].channel}), c.config_channels);
    EXPECT_EQ(+Block(configs[0]).BKG_rd_width, 968);
  }
}

TEST_F(LayerBkg, TheMultiviewersAuxScreenPlacesThePictureWithoutMargin) {
  const struct {
    const char *name;
    bool mvr;
    std::uint16_t wr_h_pos;
    u32 line;
  } cases[] = {{"a normal screen", false, 4, 4}, {"the multiviewer's AUX screen", true, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NewLists();
    BUSL_ScreenManage *s = nullptr;
    if (c.mvr) {
      s = &Create(1, AuxScreenType);
      Wall(*s, {{MVR_AUX_OUTPUT_ID, 0, 0, 1920, 1080}});
      // This branch builds its screen by hand, so the window size is set here as well; a window
      // without a size is refused.
      ASSERT_TRUE(s->pScreenMosaicData->SetObjectInt("window", "width", 1920));
      ASSERT_TRUE(s->pScreenMosaicData->SetObjectInt("window", "height", 1080));
      ASSERT_TRUE(s->BUSL_isMVRAuxScreen());
    } else {
      // Connector 3 leads to the same canvas as the multiviewer's output, so the two cases differ
      // only in the margin.
      s = &NormalScreen(1, {{Id(kMvr, 3), 0, 0, 1920, 1080}});
    }
    BUSL_LayerManage &l = Background(*s);
    const std::size_t from = Mark();
    ASSERT_EQ(Change(l), ACK_OK);
    const std::vector<Cell> cells = Cells(from);
    ASSERT_EQ(cells.size(), 1u);
    const _BKG_Scaler_t &r = cells[0].record;
    EXPECT_EQ(+r.wr_h_pos, c.wr_h_pos);
    // Without the margin the address is the buffer start itself; with it, 3872 units further. The
    // pitch is the same 1936 in both cases.
    EXPECT_EQ(+r.wr_mem_addr, Buffer(0, 3, 0) + 1936 / 16 * 8 * c.line);
    EXPECT_EQ(std::vector<int>({r.dst_width, r.dst_height}), std::vector<int>({1920, 1080}));
  }
}

// The release finds its channels in the list the last change stored. It sends a zeroed settings
// block to each and touches neither the records nor the buffer flags, so the next change goes on
// with the buffer that was due.
TEST_F(LayerBkg, ReleaseSwitchesOffEveryChannelWithTwentySevenZeroBytesAndKeepsList) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = Background(s);
  ASSERT_EQ(Change(l), ACK_OK);
  const std::vector<std::uint8_t> flags = Flags();
  const std::size_t from = Mark();
  ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
  const std::vector<Config> configs = Configs(from);
  ASSERT_EQ(configs.size(), 4u);
  const std::vector<std::uint8_t> off(sizeof(_BKG_Config_t), 0);
  std::vector<int> where;
  for (const Config &c : configs) {
    EXPECT_EQ(c.data, off);
    where.insert(where.end(), {c.slot, c.channel});
  }
  EXPECT_EQ(where, std::vector<int>({kA, 4, kA, 5, kB, 4, kB, 5}));
  EXPECT_TRUE(Traffic(from).empty());
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 4);
  EXPECT_EQ(Flags(), flags);
  EXPECT_EQ(BKGConfigInfoRelease(nullptr, &l), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(BKGConfigInfoRelease(&s, nullptr), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// Changes on two threads

class BkgBatchThreads : public LayerBkg {};

// Two screens' backgrounds on one card: each batch's cells, start byte and completion poll
// go as one, or the card would start a batch of the other's cells.
TEST_F(BkgBatchThreads, TwoChangesReachingOneCardNeverMixTheirBatches) {
  // 18000 / 2048 rounds up to nine columns and 1080 lines need one row, so a change fits in one
  // batch on card A.
  Image(18000, 1080);  // nine records a change
  BUSL_LayerManage &first = Background(OneOutput(0));
  BUSL_LayerManage &second = Background(NormalScreen(1, {{Id(kA, 1), 0, 0, 1920, 1080}}));
  // Yielding in each poll gives the other thread its chance in the middle of a batch, where mixing
  // would show. It is set before the second thread starts, because both read this global.
  g_bkg_timing.poll_sleep_ms = [](unsigned) { std::this_thread::yield(); };
  Completion(kA, 2);
  constexpr int kChanges = 20;
  const std::size_t from = Mark();
  const auto run = [](BUSL_LayerManage &l) {
    for (int i = 0; i < kChanges; ++i) EXPECT_EQ(Change(l), ACK_OK);
  };
  // The layer goes in by std::ref because std::thread would otherwise copy its arguments.
  std::thread other(run, std::ref(second));
  run(first);
  other.join();
  const std::string a = std::to_string(kA);
  std::string want;
  // Both screens produce identical text, so the expected line holds for whichever order the
  // threads take: 40 unbroken groups of nine cells, a start and three polls.
  for (int i = 0; i < 2 * kChanges; ++i)
    want += (i ? " " : "") + a + ": cells 0-8 " + a + ": start" + Polls(3);
  EXPECT_EQ(Traffic(from), want);
}

// ---------------------------------------------------------------------------------------
// Values beyond the record's fields

// The stored image may be up to 65535 pixels wide, the window as narrow as a few pixels;
// a record whose line pitch (16 bits, a multiple of 16) or horizontal step (24 bits of
// 16.16) would not hold its value must not go out wrapped.
TEST_F(LayerBkg, ARecordValueBeyondItsFieldIsRefusedBeforeAnyWrite) {
  // 65521 rounds up to 65536, one more than 16 bits hold. The step is the image width less one
  // over the window width less one: 2047 / 8 = 255.875 fits in 8 whole bits, 2047 / 7 is about 292
  // and does not.
  const struct {
    const char *name;
    int image_w, window_w;
    en_err_code want;
  } cases[] = {
      {"pitch 65520 fits", 65520, 1920, ACK_OK},
      {"pitch 65536 does not", 65521, 1920, ACK_MANAGE_PARAM_INVALID},
      {"a step just under 256 fits", 2048, 9, ACK_OK},
      {"a step of 256 or more does not", 2048, 8, ACK_MANAGE_PARAM_INVALID},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NewLists();
    Image(c.image_w, 1080);
    BUSL_ScreenManage &s = OneOutput(id++);
    ASSERT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "width", c.window_w));
    BUSL_LayerManage &l = Background(s);
    const std::vector<std::uint8_t> flags = Flags();
    const std::size_t from = Mark();
    EXPECT_EQ(Change(l), c.want);
    const std::vector<Cell> cells = Cells(from);
    if (c.want == ACK_OK) {
      ASSERT_FALSE(cells.empty());
      for (const Cell &x : cells) {
        EXPECT_EQ(+x.record.rd_h_feedwith, (c.image_w + 15) / 16 * 16);
        // The product stays within 32 bits even for the widest image here: 65519 * 65536 is just
        // under 2^32, so the expected value does not wrap.
        EXPECT_EQ(x.record.h_ratio.Get(),
                  static_cast<u32>(c.image_w - 1) * 65536u / static_cast<u32>(c.window_w - 1));
      }
    } else {
      // The check has to come before the first batch: neither a record nor a setting may be out,
      // and the channel's next buffer stays the same.
      EXPECT_TRUE(cells.empty());
      EXPECT_TRUE(Configs(from).empty());
      EXPECT_EQ(Flags(), flags);
    }
  }
}

}  // namespace
