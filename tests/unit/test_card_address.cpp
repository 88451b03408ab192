// Card addresses: the address rule of every function code for DF and Q, output and input
// cards; the UMD tables; the card family of a request; the Q write and read conversions
// with the records they build in the work buffer, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "TestSupport.h"

namespace {

using testsupport::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// Models 0x7700 to 0x770F count as input cards, so 0x7746 selects the output columns of the tables
// below and 0x7708 the input columns.
constexpr std::uint16_t kOutputModel = 0x7746;
constexpr std::uint16_t kInputModel = 0x7708;
// Preset for output addresses and lengths. A refused call must leave it in place, and no expected
// address in these tests has this value, so a stray write shows up.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// Which of the four kinds of card take a code's base without the packet and channel terms.
enum : unsigned { kFixDfOut = 1, kFixDfIn = 2, kFixQOut = 4, kFixQIn = 8 };
// The two family masks are built from the per-card bits, so a row can fix the address on Q cards
// and still add the terms on DF cards, as CSC does.
constexpr unsigned kFixQ = kFixQOut | kFixQIn;
constexpr unsigned kFixAll = kFixDfOut | kFixDfIn | kFixQ;

// Expected addressing of one function code. The address is the base of the card's column plus
// pack_size * pack_num plus step * channel, reduced to 32 bits, unless the matching bit in fixed
// leaves the base alone.
struct CodeRow {
  en_func_module code;
  std::uint32_t df_out, df_in, q_out, q_in;
  // Distance between two channels. With 0x100000, channel 2 lies 0x200000 above the base; with 0,
  // as for IMAGE_DATA, the channel has no effect while the packet term still counts.
  std::uint32_t step;
  // Mask of kFix bits, tested against the fixed_bit of a CardKind. It is independent of direct_q:
  // TIMING is direct but takes the terms, and Q_FILE_SEND is fixed but not direct.
  unsigned fixed;
  // Expected result of q_check_funcCode2val. On a Q card a direct code keeps its computed address
  // in writes and reads, while other codes go through the conversion by address range.
  bool direct_q;
};

// The register map, written out per kind of card.
const CodeRow kCodeTable[] = {
    {RES, 0x1000000, 0x1000000, 0x1000000, 0x1000000, 0x1, 0, false},
    {TIMING, 0x2000700, 0x1000100, 0xEF000700, 0xEF010100, 0x1, 0, true},
    {SOURCE_INFO, 0x1000200, 0x1000200, 0x1000200, 0x1000200, 0x1, 0, false},
    {INPUT_MVR, 0x2000000, 0x2000000, 0x2000000, 0x2000000, 0x1, 0, false},
    {PGM_MVR, 0x2000000, 0x2000000, 0x2000000, 0x2000000, 0x1, 0, false},
    {PVW_MVR, 0x2000004, 0x2000004, 0x2000004, 0x2000004, 0x1, 0, false},
    {MVR_RES, 0x2000100, 0x2000100, 0xEF000100, 0xEF000100, 0x1, 0, true},
    {MVR_FRAME, 0x2001B00, 0x2001B00, 0x2001B00, 0x2001B00, 0x1, 0, false},
    {ALPHA_CMD, 0x2000200, 0x2000200, 0x2000200, 0x2000200, 0x1, 0, false},
    {CSC, 0x2000300, 0x2000300, 0x1000B00, 0xEF000300, 0x1, kFixQ, true},
    {TEST_PATTERN, 0x2000400, 0x2000400, 0xEF000400, 0xEF000400, 0x1, 0, true},
    {YCBCR, 0x2000500, 0x2000500, 0x2000500, 0x2000500, 0x1, 0, false},
    {GAMMA_CMD, 0x2000600, 0x2000600, 0x2000600, 0x2000600, 0x1, 0, false},
    {GAMMA_TALBE, 0x4000000, 0x4000000, 0x4000000, 0x4000000, 0x100000, 0, false},
    {UMD, 0x5000000, 0x5000000, 0x5000000, 0x5000000, 0x100000, 0, false},
    {ALPHA_DATA, 0x6000000, 0x6000000, 0x6000000, 0x6000000, 0x100000, 0, false},
    {PGM_BLENDER, 0x2000800, 0x2000800, 0x2000800, 0x2000800, 0x1, 0, false},
    {PVW_BLENDER, 0x2000804, 0x2000804, 0x2000804, 0x2000804, 0x1, 0, false},
    {ZORDER, 0x2000A00, 0x2000A00, 0x2000A00, 0x2000A00, 0x1, 0, false},
    {LAYER_CSC, 0x2000900, 0x2000900, 0x2000900, 0x2000900, 0x1, 0, false},
    {PVW2PGM, 0x2000B00, 0x2000B00, 0xEF000B00, 0xEF000B00, 0x1, 0, true},
    {LYAER_COLORKEY, 0x2000C00, 0x2000C00, 0x2000C00, 0x2000C00, 0x1, 0, false},
    {BLEND_OUT_CH, 0x2000D00, 0x2000D00, 0xEF000D00, 0xEF000D00, 0x1, 0, true},
    {PGM_PVW_BG_COLOR, 0x2000E00, 0x2000E00, 0xEF000E00, 0xEF000E00, 0x1, 0, true},
    {CROP, 0x2000700, 0x2000700, 0x2000700, 0x2000700, 0x1, 0, false},
    {SPEC_CMD, 0x2000F00, 0x2000F00, 0x2000F00, 0x2000F00, 0x1, 0, false},
    {SUBCARD_SENSOR, 0x30, 0x30, 0x30, 0x30, 0x1, 0, false},
    {BLENDER_OP, 0x2001000, 0x2001000, 0x2001000, 0x2001000, 0x1, 0, false},
    {BKG_PGM_BLENDER, 0x7000000, 0x7000000, 0x7000000, 0x7000000, 0x1, 0, false},
    {BKG_PVW_BLENDER, 0x7000001, 0x7000001, 0x7000001, 0x7000001, 0x1, 0, false},
    {LOGO_PGM_BLENDER, 0x7000100, 0x7000100, 0xEF070100, 0xEF070100, 0x1, 0, true},
    {LOGO_PVW_BLENDER, 0x7000101, 0x7000101, 0xEF070101, 0xEF070101, 0x1, 0, true},
    {IMAGE_DATA, 0x7000200, 0x7000200, 0x7000200, 0x7000200, 0x0, 0, false},
    {BKG_BASE, 0x7000400, 0x7000400, 0x7000400, 0x7000400, 0x1, 0, false},
    {LOGO_BASE, 0x7000500, 0x7000500, 0x7000500, 0x7000500, 0x1, 0, false},
    {SCREEN_FTB, 0x2001100, 0x2001100, 0xEF001100, 0xEF001100, 0x1, 0, true},
    {GEN_FTB, 0x2002700, 0x2002700, 0xEF002700, 0xEF002700, 0x1, 0, true},
    {SETIMAGE, 0x2001200, 0x2001200, 0x2001200, 0x2001200, 0x1, 0, false},
    {FREEZE, 0x2001300, 0x2001300, 0x2001300, 0x2001300, 0x1, 0, false},
    {CUTOUT_VIDEO, 0x2000800, 0x2000800, 0x2000800, 0x2000800, 0x1, 0, false},
    {GET_PIXEL_RGB, 0x2000900, 0x2000900, 0x2000900, 0x2000900, 0x1, 0, false},
    {SLOT_FUNCTION, 0x1000300, 0x1000300, 0xEF010300, 0xEF010300, 0x1, kFixQ, true},
    {HDCPENCRYPTION, 0x2002300, 0x1000400, 0xEF002300, 0x1000400, 0x1, 0, true},
    {SUB_CARD_VERSION, 0x18300000, 0x18300000, 0x1, 0x1, 0x1, kFixQ, true},
    {PGM_CAPTURE, 0x1902A200, 0x1902A200, 0x1902A200, 0x1902A200, 0x20, 0, false},
    {PGM_CAPTURE4K1K, 0x1A0A0200, 0x1A0A0200, 0x1A0A0200, 0x1A0A0200, 0x20, 0, false},
    {FPGA_DMA_CTRL, 0x8000300, 0x8000300, 0x8000300, 0x8000300, 0x1, 0, false},
    {FPGA_DMA_EDN, 0x8000400, 0x8000400, 0x8000400, 0x8000400, 0x1, 0, false},
    {BORDER_FEATHER_ENABLE, 0x19030017, 0x19030017, 0x19030017, 0x19030017, 0x1000, 0, false},
    {BORDER_FEATHER_ALPHA, 0x190B0000, 0x190B0000, 0x190B0000, 0x190B0000, 0x4000, 0, false},
    {BORDER_FEATHER_ALPHA_TARN, 0x19B00000, 0x19B00000, 0x19B00000, 0x19B00000, 0x40000, 0, false},
    {BKG_SCALER_PARA, 0x2001600, 0x2001600, 0x2001600, 0x2001600, 0x1, 0, false},
    {BKG_SCALER_CONFIG, 0x2001700, 0x2001700, 0xEF001700, 0xEF001700, 0x1, 0, true},
    {PGM_BORDER, 0x1902A174, 0x1902A174, 0x1902A174, 0x1902A174, 0x1, 0, false},
    {SHRINK_PARAM, 0x2001900, 0x2001900, 0xEF001900, 0xEF001900, 0x1, 0, true},
    {ZOOM_PARAM, 0x2001A00, 0x2001A00, 0xEF001A00, 0xEF001A00, 0x1, 0, true},
    {SUBCARD_CHARACTER_CODE, 0xF0000000, 0xF0000000, 0x1, 0x1, 0x1, kFixQ, true},
    {INPUT_FPGA_SELFTEST, 0x191B0000, 0x191B0000, 0x191B0000, 0x191B0000, 0x1, 0, false},
    {INPUT_MCU_SELFTEST, 0xE0, 0xE0, 0xE0, 0xE0, 0x1, 0, false},
    {AUX_CARD_FPGA_SELFTEST, 0x190D0000, 0x190D0000, 0x190D0000, 0x190D0000, 0x1, 0, false},
    {OUTPUT_FPGA_A_SELFTEST, 0x19000170, 0x19000170, 0x19000170, 0x19000170, 0x1, 0, false},
    {OUTPUT_FPGA_B_SELFTEST, 0x1A0C0110, 0x1A0C0110, 0x1A0C0110, 0x1A0C0110, 0x1, 0, false},
    {OUTPUT_MCU_SELFTEST, 0xE0, 0xE0, 0x1, 0x1, 0x1, kFixQ, true},
    {OUTPUT_INTERFACE_CONNECT, 0x2000D00, 0x2000D00, 0xEF000D00, 0xEF000D00, 0x1, kFixQ, true},
    {MVR_BLENDER_MODE, 0x2001C00, 0x2001C00, 0xEF001C00, 0xEF001C00, 0x1, 0, true},
    {INPUT_TEMP_GET, 0x191B0000, 0x191B0000, 0x191B0000, 0x191B0000, 0x1, 0, false},
    {OUTPUT_TEMP_GET, 0x19000170, 0x19000170, 0x19000170, 0x19000170, 0x1, 0, false},
    {PGM_SERDES_TIMING, 0x2001D00, 0x2001D00, 0x2001D00, 0x2001D00, 0x1, 0, false},
    {OUTPUT_TIMING_POSE, 0x2001E00, 0x2001E00, 0x2001E00, 0x2001E00, 0x1, 0, false},
    {FIBEROPTIC_PARAM, 0x2001F00, 0x2001F00, 0x2001F00, 0x2001F00, 0x1, 0, false},
    {OUTPUT_GENLOCK_STATUS, 0xC0, 0xC0, 0xC0, 0xC0, 0x1, 0, false},
    {GET_PIXEL_RGB_FPGA, 0x1922000C, 0x1922000C, 0x1922000C, 0x1922000C, 0x20, 0, false},
    {GET_PIXEL_RGB_FPGA_2x4K2KINPUT, 0x19080000, 0x19080000, 0x19080000, 0x19080000, 0x1000, 0,
     false},
    {OUTPUT_INTERFACE_MODE, 0x1000301, 0x1000301, 0xEF010301, 0xEF010301, 0x1, kFixQ, true},
    {AUXLAYER_FREEZE, 0x19000080, 0x19000080, 0x19000080, 0x19000080, 0x1, 0, false},
    {FIBEROPTIC_MODE_PARAM, 0x2002000, 0x2002000, 0x2002000, 0x2002000, 0x1, 0, false},
    {INPUT_SOURCE_TEST, 0x2001600, 0x2001600, 0x2001600, 0x2001600, 0x1, 0, false},
    {INPUT_LIVECAPTURE, 0x7000100, 0x7000100, 0x7000100, 0x7000100, 0x1, 0, false},
    {INPUT_LIVECAPTURE_DATA, 0x7000200, 0x7000200, 0x7000200, 0x7000200, 0x1, 0, false},
    {SUBCARD_LOG_SIZE, 0x1050, 0x1050, 0x1050, 0x1050, 0x1, 0, false},
    {SUBCARD_LOG_READ, 0x0, 0x0, 0x0, 0x0, 0x1, 0, false},
    {AUX_SECREN_FTB, 0x19080024, 0x19080024, 0x19080024, 0x19080024, 0x1000, 0, false},
    {RELEASE_SCALER, 0x2002100, 0x2002100, 0xEF002100, 0xEF002100, 0x1000, 0, true},
    {PVW2PGM_CARD, 0x2000C00, 0x2000C00, 0xEF000C00, 0xEF000C00, 0x1, 0, true},
    {SET3GSDILEVEL, 0x2002200, 0x2002200, 0x2002200, 0x2002200, 0x1, 0, false},
    {NOVS_RESET_IC, 0x2002600, 0x2002600, 0x2002600, 0x2002600, 0x1, 0, false},
    {EDID_IMPORT, 0x1000500, 0x1000500, 0x1000500, 0x1000500, 0x1, 0, false},
    {EDID_EXPORT, 0x2000, 0x1000300, 0x2000, 0x1000300, 0x1, 0, false},
    {Q_BORDER_FEATHER_ALPHA_TARN, 0x19B00000, 0x19B00000, 0x19B00000, 0x19B00000, 0x40000, 0,
     false},
    {Q_BORDER_FEATHER_ALPHA, 0x190B0000, 0x190B0000, 0x190B0000, 0x190B0000, 0x4000, 0, false},
    {SDI_INTERLACE, 0x1000700, 0x1000700, 0x1000700, 0x1000700, 0x0, kFixAll, true},
    {Q_NOVS_RESET_IC, 0xEF002600, 0xEF002600, 0xEF002600, 0xEF002600, 0x1, 0, false},
    {Q_LAYER_CSC, 0xEF000900, 0xEF000900, 0xEF000900, 0xEF000900, 0x1, 0, false},
    {TLV_GENLOCK_SET, 0x1010000, 0x1010000, 0x1010000, 0x1010000, 0x0, kFixAll, true},
    {TLV_SET_FILE_ATTRIBUTE, 0x2000100, 0x2000100, 0x2000100, 0x2000100, 0x0, kFixAll, true},
    {Q_FILE_SEND, 0x2000400, 0x2000400, 0x2000400, 0x2000400, 0x0, kFixAll, false},
    {TLV_OUTPUT_GENLOCK_STATUS, 0x1010100, 0x1010100, 0x1010100, 0x1010100, 0x0, kFixAll, true},
    {INPUT_COLOR_DEPTH, 0x2000A00, 0x2000A00, 0x2000A00, 0x2000A00, 0x1, 0, false},
    {INPUT_HDR_INFO, 0x0, 0x0, 0x0, 0x0, 0x1, 0, false},
    {OUTPUT_HDR_GAMUT, 0x2002400, 0x2002400, 0xEF002400, 0xEF002400, 0x1, 0, true},
    {OUTPUT_HDR_DRM, 0x2002500, 0x2002500, 0xEF002500, 0xEF002500, 0x1, 0, true},
    {INPUT_COLOR_RANGE, 0x2001700, 0x2001700, 0x2001700, 0x2001700, 0x1, 0, false},
    {OUTPUT_COLOR_RANGE, 0x2002700, 0x2002700, 0x2002700, 0x2002700, 0x1, 0, false},
};

// Ties a family and a model to the CodeRow column and the fixed bit that apply to them, so one
// loop can check four kinds of card against the same rows.
struct CardKind {
  const char *name;
  en_card_sys_version family;
  std::uint16_t model;
  // Pointer to member that selects the column: row.*card.base reads df_out for the DF output card
  // and q_in for the Q input card.
  std::uint32_t CodeRow::*base;
  unsigned fixed_bit;
};

// The pointer and the bit in a row must name the same column. A mismatched pair would apply the
// fixed rule of one kind of card to the base of another.
const CardKind kCardKinds[] = {
    {"DF output", EN_CARD_VERSION_DF, kOutputModel, &CodeRow::df_out, kFixDfOut},
    {"DF input", EN_CARD_VERSION_DF, kInputModel, &CodeRow::df_in, kFixDfIn},
    {"Q output", EN_CARD_VERSION_Q, kOutputModel, &CodeRow::q_out, kFixQOut},
    {"Q input", EN_CARD_VERSION_Q, kInputModel, &CodeRow::q_in, kFixQIn},
};

// Builds a request for slot 2, which the family fixture further down uses as its DF slot. Tests
// that need another slot, a q_read_len or a df_q_flag set it afterwards.
pro_subcard_t Request(en_func_module code, std::uint16_t model, std::uint8_t channel,
                      std::uint16_t pack_size, std::uint16_t pack_num, std::uint8_t *data = nullptr,
                      std::uint32_t len = 0) {
  // The empty braces value-initialise the structure, so fields that are not assigned below, such
  // as q_read_len and df_q_flag, do not hold leftover stack bytes.
  pro_subcard_t r{};
  r.func_code = code;
  r.subcard_info.model_id = model;
  r.subcard_info.slot_id = 2;
  r.subcard_info.channel = static_cast<en_ch_num>(channel);
  r.subcard_info.data_len = len;
  r.subcard_info.pdata = data;
  r.pack_size = pack_size;
  r.pack_num = pack_num;
  return r;
}

// Returns the address of a code that must have a rule. A refusal fails the expectation here and
// also returns kUntouched, so the caller's comparison fails too and shows which case it was.
std::uint32_t FuncAddr(en_card_sys_version family, std::uint16_t model, en_func_module code,
                       std::uint8_t channel, std::uint16_t pack_size, std::uint16_t pack_num) {
  std::uint32_t addr = kUntouched;
  EXPECT_TRUE(BUSL_FuncCodeAddress(family, model, code, channel, pack_size, pack_num, &addr));
  return addr;
}

// ---------------------------------------------------------------------------------------

TEST(CardAddressTable, TableListsCodes0To96And116To121InOrder) {
  // Codes 97 to 115 are left out because BUSL_FuncCodeAddress refuses them; UMD0_IN_CFG, which is
  // 106, lies in that gap. The check catches a missing, doubled or misplaced row, which the loops
  // over the table would not notice.
  std::vector<int> expected;
  for (int c = 0; c <= 96; ++c) expected.push_back(c);
  for (int c = 116; c <= 121; ++c) expected.push_back(c);
  std::vector<int> listed;
  for (const auto &row : kCodeTable) listed.push_back(row.code);
  EXPECT_EQ(listed, expected);
}

// Recomputes the address from the table for each combination of code, kind of card and terms, and
// compares it with BUSL_FuncCodeAddress. A new code needs its row in kCodeTable before this test
// covers it.
TEST(CardAddressTable, EveryCodeOnEveryKindOfCard) {
  struct Terms {
    std::uint16_t pack_size, pack_num;
    std::uint8_t channel;
  };
  // The first set yields the bare base. The second adds 60 and three channel steps, so GAMMA_TALBE
  // gives 0x4000000 + 0x3C + 0x300000 = 0x430003C. The third adds 2100 and 23 steps, more than a
  // single byte could hold for the packet term.
  const Terms kTerms[] = {{0, 0, 0}, {12, 5, 3}, {300, 7, 23}};
  for (const auto &row : kCodeTable) {
    for (const auto &card : kCardKinds) {
      for (const auto &t : kTerms) {
        // The channel is a std::uint8_t, which a stream prints as a character; the int casts make
        // the trace show numbers.
        SCOPED_TRACE(testing::Message()
                     << "code " << int(row.code) << ", " << card.name << ", pack " << t.pack_size
                     << "x" << t.pack_num << ", channel " << int(t.channel));
        const std::uint32_t base = row.*card.base;
        // CSC with 12x5 packets on channel 3 stays at 0x1000B00 on a Q output card, but becomes
        // 0x2000300 + 60 + 3 = 0x200033F on a DF output card. The cast on pack_size matters: two
        // 16-bit values would otherwise be multiplied as signed int, which can overflow.
        const std::uint32_t expected =
            (row.fixed & card.fixed_bit)
                ? base
                : base + std::uint32_t(t.pack_size) * t.pack_num + row.step * t.channel;
        EXPECT_EQ(FuncAddr(card.family, card.model, row.code, t.channel, t.pack_size, t.pack_num),
                  expected);
      }
    }
  }
}

TEST(CardAddressTable, DirectQCodesAreExactlyTheListedOnes) {
  // Kept as a second list, apart from the direct_q column, so that a slip in one of them shows up
  // against the other.
  const std::set<int> kDirect = {1,  6,  9,  10, 20, 22, 23, 30, 31, 35, 36, 41, 42, 43,  52,
                                 54, 55, 56, 62, 63, 64, 73, 82, 83, 90, 93, 94, 96, 118, 119};
  // The loop runs past the table up to 255, so the UMD codes and the numbers without a rule are
  // shown not to be direct either.
  for (int c = 0; c <= 255; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(q_check_funcCode2val(static_cast<en_func_module>(c)), kDirect.count(c) == 1);
  }
  // Holds the direct_q column and the set together. Adding a direct code means changing both, and
  // count() on a set is 0 or 1, which compares cleanly with the flag.
  for (const auto &row : kCodeTable) EXPECT_EQ(row.direct_q, kDirect.count(row.code) == 1);
}

TEST(CardAddressTable, CodesWithoutARuleAreRefusedAndLeaveTheAddress) {
  std::vector<int> codes;
  // The whole gap between the two listed ranges. UMD codes in it get their addresses from
  // GetUmdCardProtoAddr, not from BUSL_FuncCodeAddress.
  for (int c = 97; c <= 115; ++c) codes.push_back(c);
  // The first two numbers past the table's last code, 121, then one far beyond it and the largest
  // one-byte value.
  for (int c : {122, 123, 200, 255}) codes.push_back(c);
  for (int c : codes) {
    for (auto family : {EN_CARD_VERSION_DF, EN_CARD_VERSION_Q}) {
      SCOPED_TRACE(testing::Message() << "code " << c << " family " << int(family));
      std::uint32_t addr = kUntouched;
      EXPECT_FALSE(BUSL_FuncCodeAddress(family, kOutputModel, static_cast<en_func_module>(c), 1, 10,
                                        10, &addr));
      // The output must keep its preset, so a caller has to look at the return value; the address
      // alone does not tell that the call was refused.
      EXPECT_EQ(addr, kUntouched);
    }
  }
}

// Zero is a valid address for these two codes, so BUSL_FuncCodeAddress must report success through
// its return value. Taking a zero base as a missing rule would refuse them.
TEST(CardAddressTable, CodesWithBaseZeroAreAddressedByTheTermsAlone) {
  for (auto code : {SUBCARD_LOG_READ, INPUT_HDR_INFO}) {
    EXPECT_EQ(FuncAddr(EN_CARD_VERSION_DF, kOutputModel, code, 0, 0, 0), 0u);
    // 1024 * 3 + 5 gives 3077: a zero base still takes the packet term and a channel step of 1.
    EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, kInputModel, code, 5, 1024, 3), 3u * 1024 + 5);
  }
}

// The sum is taken in unsigned 32-bit arithmetic, where overflow is defined and drops the high
// bits. In the first case 65535 * 65535 is 0xFFFE0001, and adding 0xF0000000 and 23 leaves
// 0xEFFE0018.
TEST(CardAddressTable, AddressesWrapModulo2To32) {
  // 0xF0000000 + 65535 * 65535 + 23: the product alone overflows a signed int.
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_DF, kOutputModel, SUBCARD_CHARACTER_CODE, 23, 0xFFFF, 0xFFFF),
            0xEFFE0018u);
  // The channel term is 23 * 0x100000 = 0x1700000, so the total wraps to 0x076E0001. The u
  // suffixes keep the expected value unsigned as well.
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, kOutputModel, ALPHA_DATA, 23, 0xFFFF, 0xFFFF),
            0x6000000u + 0xFFFE0001u + 23u * 0x100000u);
}

TEST(CardAddressTable, AFamilyOtherThanDfIsAddressedAsQ) {
  for (auto family : {EN_CARD_VERSION_DEFAULT, EN_CARD_VERSION_INVAILD}) {
    // TIMING has different bases on the two families, so 0xEF000700 + 1 can come only from the Q
    // output column.
    EXPECT_EQ(FuncAddr(family, kOutputModel, TIMING, 1, 0, 0), 0xEF000701u);
    // CSC is fixed on Q cards, so neither the 4x4 packets nor the channel changes the base. On a
    // DF card the same request would give 0x2000300 + 16 + 1.
    EXPECT_EQ(FuncAddr(family, kInputModel, CSC, 1, 4, 4), 0xEF000300u);
  }
}

// Only the lowest hex digit of the model may vary. 0x7710 and 0x7746 differ in the second digit
// from the right, while 0x76F0 and 0xF700 catch a test that looks at too few of the upper bits.
TEST(CardAddressTable, InputCardsAreThe0x770xModels) {
  const struct {
    std::uint16_t model;
    bool input;
  } kCases[] = {{0x7700, true},  {0x7701, true},  {0x770A, true},  {0x770F, true},
                {0x7710, false}, {0x7746, false}, {0x76F0, false}, {0xF700, false},
                {0x0000, false}, {0xFFFF, false}};
  for (const auto &c : kCases) EXPECT_EQ(BUSL_IsInputCard(c.model), c.input) << c.model;
}

// ---------------------------------------------------------------------------------------

TEST(CardAddressEdge, ExamplesOfTheRegisterMap) {
  // 90 * 3 is 270, or 0x10E; with two channel steps of 1 the offset is 0x110, which takes
  // 0x2001A00 to 0x2001B10.
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_DF, kOutputModel, ZOOM_PARAM, 2, 90, 3), 0x2001B10u);
  // Channel 2 adds two steps of 0x100000 and the packets add 16 * 4 = 64.
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_DF, kOutputModel, GAMMA_TALBE, 2, 16, 4), 0x4200000u + 64);
  // This and the next line use the same code and terms. TIMING is one of the codes whose base
  // depends on the family as well as on the direction of the card.
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, 0x7708, TIMING, 3, 8, 2), 0xEF010100u + 16 + 3);
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_DF, kOutputModel, TIMING, 3, 8, 2), 0x2000700u + 16 + 3);
  // The packet and channel values are there to be ignored: 900 + 7 must not appear in the result,
  // since CSC is fixed on both kinds of Q card although their bases differ.
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, 0x7701, CSC, 7, 100, 9), 0xEF000300u);
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, kOutputModel, CSC, 7, 100, 9), 0x1000B00u);
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, kOutputModel, SUB_CARD_VERSION, 5, 10, 10), 1u);
  EXPECT_EQ(FuncAddr(EN_CARD_VERSION_Q, kInputModel, SUB_CARD_VERSION, 5, 10, 10), 1u);
}

// ---------------------------------------------------------------------------------------
// UMD tables

struct UmdResult {
  bool ok;
  std::uint32_t addr;
  std::uint32_t len;
};

// Calls GetUmdCardProtoAddr and keeps its outcome together. The code is an int so that tests can
// step from UMD 0 to UMD 2 by adding k, or pass numbers that are not UMD codes.
UmdResult Umd(std::uint16_t model, int code, std::uint8_t channel, std::uint16_t pack_size = 0,
              std::uint16_t pack_num = 0) {
  // Both outputs start from known values. A length of 1234 afterwards means the call left the
  // request's length alone, and kUntouched means no address was stored.
  UmdResult r{false, kUntouched, 1234};
  r.ok = GetUmdCardProtoAddr(model, static_cast<en_func_module>(code), channel, pack_size, pack_num,
                             &r.addr, &r.len);
  return r;
}

// A group of models sharing one font layout. The expected address is base[k] for UMD k, plus the
// packet term, plus step times the channel, or times the channel pair on 0x770A.
struct FontRow {
  const char *table;
  int first_code;  // UMD 0 of the table; UMD 1 and 2 follow
  std::vector<std::uint16_t> models;
  std::uint32_t base[3];
  // Zero means the channels share one font area, as on 0x7709; there just the UMD and the packet
  // term move the address.
  std::uint32_t step;
};

// Unlisted models (0x1234, 0x0000, an unlisted input model) take the 0xFFFF row.
const FontRow kFontRows[] = {
    {"input",
     UMD0_IN_FONT_BIN,
     {0x7701, 0x7707, 0x7706, 0xFFFF, 0x1234, 0x0000, 0x7700},
     {0x190A0000, 0x190C0000, 0x190D0000},
     0x1000},
    {"input",
     UMD0_IN_FONT_BIN,
     {0x7708, 0x7705, 0x770B, 0x770C},
     {0x190A0000, 0x190A0800, 0x190A1000},
     0x2000},
    {"input", UMD0_IN_FONT_BIN, {0x7709}, {0x190A0000, 0x190C0000, 0x190D0000}, 0},
    {"input", UMD0_IN_FONT_BIN, {0x770A}, {0x190B0000, 0x190B0800, 0x190B1000}, 0x2000},
    {"PGM",
     UMD0_OUT_PGM_FONT_BIN,
     {0x7746, 0x7745, 0x774C},
     {0x190C0000, 0x190C0800, 0x190C1000},
     0x2000},
    {"PGM",
     UMD0_OUT_PGM_FONT_BIN,
     {0x7747, 0x7749, 0x774D, 0x774A, 0x774E, 0x774B, 0xFFFF, 0x1234, 0x0000, 0x7708},
     {0x1A100000, 0x1A100800, 0x1A101000},
     0x2000},
    {"PVW",
     UMD0_OUT_PVW_FONT_BIN,
     {0x7746, 0x7745, 0x774C},
     {0x190C8000, 0x190C8800, 0x190C9000},
     0x2000},
    {"PVW",
     UMD0_OUT_PVW_FONT_BIN,
     {0x7747, 0x7749, 0x774D, 0x774A, 0x774E, 0x774B, 0xFFFF, 0x1234, 0x0000, 0x7708},
     {0x1A200000, 0x1A200800, 0x1A201000},
     0x2000},
};

// Model 0x7708 with UMD 1 on channel 3 gives 0x190A0800 + 3 * 0x2000 + 40 = 0x190A6828. Input
// models are also passed to the output tables, where 0x7708 falls to the 0xFFFF row.
TEST(CardAddressUmd, FontTablesEveryModelUmdAndChannel) {
  for (const auto &row : kFontRows) {
    for (std::uint16_t model : row.models) {
      for (int k = 0; k < 3; ++k) {
        // Channel 7 is included because the font tables have no limit of four channels, unlike the
        // configuration tables, which refuse channel 4.
        for (std::uint8_t ch : {0, 1, 2, 3, 7}) {
          SCOPED_TRACE(testing::Message() << row.table << " model 0x" << std::hex << model
                                          << std::dec << " UMD " << k << " ch " << int(ch));
          const UmdResult r = Umd(model, row.first_code + k, ch, 10, 4);
          // 0x770A keeps one font area per pair of channels.
          const std::uint32_t slot = model == 0x770A ? ch / 2 : ch;
          EXPECT_TRUE(r.ok);
          // The 40 is the packet term, 10 * 4. On 0x770A channels 2 and 3 both use slot 1, and
          // channel 7 uses slot 3.
          EXPECT_EQ(r.addr, row.base[k] + 40 + row.step * slot);
          EXPECT_EQ(r.len, 1234u);  // font codes keep the request's length
        }
      }
    }
  }
}

// One UMD configuration of a model: its address on channel 0, the distance to the next channel,
// and the length that replaces the one in the request.
struct CfgEntry {
  std::uint32_t base, cstep;
  std::uint32_t len;
};
// The three entries stand for UMD 0, 1 and 2. They hold separate lengths because these differ
// within one model: 13, 13 and 9 on the output cards.
struct CfgRow {
  std::vector<std::uint16_t> models;
  CfgEntry umd[3];
};

// Model 0x770A is absent because its configuration is kept per pair of channels, which base +
// cstep * channel cannot express. It has a test of its own below.
const CfgRow kInputCfgRows[] = {
    {{0x770C, 0x7708, 0x7705, 0x770B},
     {{0x1900001D, 0x40, 9}, {0x1900002D, 0x40, 9}, {0x19000036, 0x40, 9}}},
    {{0x7701, 0x7706, 0xFFFF, 0x1234, 0x7707},
     {{0x1900001D, 0x40, 9}, {0x19000030, 0x40, 8}, {0x19000038, 0x40, 8}}},
    {{0x7709}, {{0x1900001D, 0, 9}, {0x19000030, 0, 8}, {0x19000038, 0, 8}}},
};
// These rows serve both PGM and PVW. The PVW addresses lie 4096 higher, which the test adds
// through the offset in its own table.
const CfgRow kOutputCfgRows[] = {
    {{0x7746, 0x7745, 0x774C},
     {{0x1902A044, 0x60, 13}, {0x1902A051, 0x60, 13}, {0x1902A060, 0x60, 9}}},
    {{0x774A, 0x774B, 0x774D, 0x7747, 0x774E, 0xFFFF, 0x1234, 0x7749},
     {{0x1A0A0044, 0x60, 13}, {0x1A0A0051, 0x60, 13}, {0x1A0A0060, 0x60, 9}}},
};

TEST(CardAddressUmd, ConfigurationTablesEveryModelUmdAndChannel) {
  struct Table {
    const char *name;
    int first_code;
    const CfgRow *rows;
    std::size_t n;
    // Added to each address of the table, so the PVW configurations can reuse the PGM rows.
    std::uint32_t offset;
  };
  const Table kTables[] = {
      {"input", UMD0_IN_CFG, kInputCfgRows, std::size(kInputCfgRows), 0},
      {"PGM", UMD0_OUT_PGM_CFG, kOutputCfgRows, std::size(kOutputCfgRows), 0},
      {"PVW", UMD0_OUT_PVW_CFG, kOutputCfgRows, std::size(kOutputCfgRows), 4096},
  };
  // The expected address is the entry's base plus its channel step, plus 6 * 5 = 30 for the
  // packets, plus the table's offset. Model 0x7746 with PGM UMD 2 on channel 3 gives 0x1902A060 +
  // 0x120 + 30 = 0x1902A19E.
  for (const auto &t : kTables) {
    for (std::size_t i = 0; i < t.n; ++i) {
      for (std::uint16_t model : t.rows[i].models) {
        for (int k = 0; k < 3; ++k) {
          // Channels 0 to 3 are the whole range of a configuration.
          for (std::uint8_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << t.name << " model 0x" << std::hex << model
                                            << std::dec << " UMD " << k << " ch " << int(c));
            const CfgEntry &e = t.rows[i].umd[k];
            const UmdResult r = Umd(model, t.first_code + k, c, 6, 5);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.addr, e.base + e.cstep * c + 30 + t.offset);
            // The length comes from the table and replaces the preset 1234, unlike the font codes,
            // which leave it alone.
            EXPECT_EQ(r.len, e.len);
          }
        }
      }
    }
  }
}

TEST(CardAddressUmd, Input0x770AConfigurationPairsTheChannels) {
  // Addresses for channels 0 and 1. The UMD entries lie 9 apart, which is also the length of one
  // configuration, so they follow each other without a gap.
  const std::uint32_t kLow[3] = {0x190A0043, 0x190A004C, 0x190A0055};
  // Addresses for channels 2 and 3, each 0x60 above its counterpart in kLow.
  const std::uint32_t kHigh[3] = {0x190A00A3, 0x190A00AC, 0x190A00B5};
  for (int k = 0; k < 3; ++k) {
    for (std::uint8_t c = 0; c < 4; ++c) {
      const UmdResult r = Umd(0x770A, UMD0_IN_CFG + k, c, 2, 3);
      EXPECT_TRUE(r.ok);
      // The 6 is the packet term, 2 * 3. Channels of one pair get the same address, so writing the
      // configuration of channel 0 also sets that of channel 1.
      EXPECT_EQ(r.addr, (c < 2 ? kLow[k] : kHigh[k]) + 6) << "UMD " << k << " ch " << int(c);
      EXPECT_EQ(r.len, 9u);
    }
  }
}

TEST(CardAddressUmd, Examples) {
  const UmdResult pvw = Umd(0x774B, UMD1_OUT_PVW_CFG, 1, 20, 2);
  EXPECT_TRUE(pvw.ok);
  // UMD 1 starts at 0x1A0A0051 and channel 1 adds 0x60, giving 0x1A0A00B1. The PVW offset of 4096
  // and the packet term of 40 take it to 0x1A0A10D9.
  EXPECT_EQ(pvw.addr, 0x1A0A00B1u + 4096 + 40);
  EXPECT_EQ(pvw.len, 13u);

  const UmdResult font = Umd(0x770A, UMD0_IN_FONT_BIN, 3, 20, 2);
  EXPECT_TRUE(font.ok);
  // Channel 3 belongs to the second pair, so it adds one step of 0x2000 rather than three.
  EXPECT_EQ(font.addr, 0x190B0000u + 0x2000 + 40);

  // The update code has one address for input, output and unlisted models alike. Channel 3 and the
  // 20x2 packets do not change it, and the request keeps its length.
  for (std::uint16_t model : {0x7701, 0x774B, 0x1234}) {
    const UmdResult update = Umd(model, UMD_IN_CFG_UPDATE, 3, 20, 2);
    EXPECT_TRUE(update.ok);
    EXPECT_EQ(update.addr, 0x1900FFFFu);
    EXPECT_EQ(update.len, 1234u);
  }
}

TEST(CardAddressUmd, NoEntryOrNoUmdCodeIsRefused) {
  // A configuration has four channel entries; beyond them there is no address.
  for (int code : {UMD0_IN_CFG, UMD2_IN_CFG, UMD1_OUT_PVW_CFG, UMD2_OUT_PGM_CFG}) {
    // Channel 4 is the first one without an entry. The refusal must leave both the address and the
    // length as they were.
    const UmdResult r = Umd(0x7746, code, 4, 1, 1);
    EXPECT_FALSE(r.ok) << code;
    EXPECT_EQ(r.addr, kUntouched);
    EXPECT_EQ(r.len, 1234u);
  }
  // All but 122 have a rule in BUSL_FuncCodeAddress, yet they are refused here. The two functions
  // cover separate codes, so a caller has to pick the right one or try both.
  for (int code : {0, int(TIMING), 96, 116, 121, 122}) EXPECT_FALSE(Umd(0x7746, code, 0).ok);
}

// ---------------------------------------------------------------------------------------
// The address of a request

TEST(CardAddressRequest, UmdCodesGoThroughTheirTablesAndSetTheLength) {
  pro_subcard_t r = Request(UMD1_OUT_PVW_CFG, 0x774B, 1, 20, 2);
  // A deliberately wrong length: get_subcard_busl_addr must overwrite it in the request with the
  // 13 bytes of the configuration, so the caller has to read data_len again after the call.
  r.subcard_info.data_len = 100;
  std::uint32_t addr = kUntouched;
  EXPECT_EQ(get_subcard_busl_addr(r, &addr), ACK_OK);
  EXPECT_EQ(addr, 0x1A0A00B1u + 4096 + 40);
  EXPECT_EQ(r.subcard_info.data_len, 13u);
}

TEST(CardAddressRequest, CodesWithoutAnAddressAreRefusedAndLogged) {
  LogCapture log;
  const struct {
    en_func_module code;
    std::uint8_t channel;
  } kCases[] = {{static_cast<en_func_module>(122), 0},
                {static_cast<en_func_module>(250), 0},
                {UMD0_IN_CFG, 4}};
  // The first two codes have no rule at all. The third is a valid UMD code that fails because of
  // its channel, and it must be reported in the same way.
  for (const auto &c : kCases) {
    pro_subcard_t r = Request(c.code, 0x7701, c.channel, 4, 4);
    r.subcard_info.data_len = 77;
    std::uint32_t addr = kUntouched;
    EXPECT_EQ(get_subcard_busl_addr(r, &addr), ACK_MANAGE_PARAM_INVALID) << int(c.code);
    EXPECT_EQ(addr, kUntouched);
    // The length in the request changes only when an address was found, so a refused request can
    // be corrected and used again.
    EXPECT_EQ(r.subcard_info.data_len, 77u);
    // GetSubCardProtoAddr has no separate status and returns 0 on refusal. That value is also the
    // proper address of SUBCARD_LOG_READ and INPUT_HDR_INFO without terms, so 0 alone does not
    // prove a refusal.
    EXPECT_EQ(GetSubCardProtoAddr(2, 0x7701, c.code, c.channel, 4, 4), 0u);
  }
  // The loop made two refused calls for each code, yet one message is expected, so just one of the
  // two functions may log.
  EXPECT_EQ(log.Count("FAULT: func_code 122 has no card address"), 1);
  EXPECT_EQ(log.Count("FAULT: func_code 250 has no card address"), 1);
  EXPECT_EQ(log.Count("FAULT: func_code 106 has no card address"), 1);
  // The UMD codes have no rule of their own outside the UMD tables.
  EXPECT_EQ(GetSubCardProtoAddr(2, 0x7701, UMD0_IN_FONT_BIN, 1, 4, 4), 0u);
}

TEST(CardAddressRequest, NullArgumentsAreRefused) {
  pro_subcard_t r = Request(TIMING, kOutputModel, 0, 0, 0);
  // These are valid targets, so each call below fails on account of the single null pointer it is
  // given.
  std::uint32_t addr = 0, len = 0;
  std::uint8_t work[16];
  bool rec = true;
  EXPECT_FALSE(BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, kOutputModel, TIMING, 0, 0, 0, nullptr));
  EXPECT_FALSE(GetUmdCardProtoAddr(0x7701, UMD0_IN_CFG, 0, 0, 0, nullptr, &len));
  EXPECT_EQ(get_subcard_busl_addr(r, nullptr), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(write_analyse_conv_addr_data(r, EN_CARD_VERSION_Q, nullptr, work, sizeof work),
            ACK_MANAGE_PARAM_INVALID);
  // The last argument is the length to request, and it is mandatory here. func_q_read_fpga_proc,
  // by contrast, accepts a null record flag, as a later test shows.
  EXPECT_EQ(read_analyse_conv_addr_data(r, EN_CARD_VERSION_Q, &addr, work, sizeof work, nullptr),
            ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(func_q_write_fpga_proc(r, nullptr, work, sizeof work), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(func_q_read_fpga_proc(r, nullptr, work, sizeof work, &rec), ACK_MANAGE_PARAM_INVALID);
  // The configuration length is optional.
  EXPECT_TRUE(GetUmdCardProtoAddr(0x7701, UMD0_IN_CFG, 0, 0, 0, &addr, nullptr));
  EXPECT_EQ(addr, 0x1900001Du);
}

// ---------------------------------------------------------------------------------------
// Q write and read conversions

Bytes Head(std::uint8_t fpga, std::uint32_t addr24, std::uint16_t len) {
  // Builds the expected seven-byte head: the FPGA number, a 24-bit address with the low byte
  // first, a zero byte, and a 16-bit length with the low byte first. Address 0x03101F with length
  // 4 on FPGA 0 gives 00 1F 10 03 00 04 00.
  return {fpga, std::uint8_t(addr24), std::uint8_t(addr24 >> 8), std::uint8_t(addr24 >> 16),
          0,    std::uint8_t(len),    std::uint8_t(len >> 8)};
}

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Must be negative, since 0 and 1 are both real FPGA numbers in the rows below.
constexpr int kNoRecord = -1;
struct ConvRow {
  std::uint32_t in;
  std::uint32_t out;  // the card address, or the record's entry point
  int fpga;           // the record's FPGA, or kNoRecord
};

// The top byte mostly decides. 0x02 keeps the low 24 bits under 0xEF; 0x01, 0x05 and 0x07 move
// into the third byte and keep just the low 16 bits, so 0x05123456 becomes 0xEF053456. 0x04, 0x06,
// 0x08 and 0x19 become records for FPGA 0, and 0x1A for FPGA 1. Neighbours such as 0xF600000B and
// 0xF600000C mark the exact limits.
const ConvRow kWriteRows[] = {
    {0xA0000000, 0xA0000000, kNoRecord},  {0x00001054, 0xEF101054, kNoRecord},
    {0x00003000, Q_RECORD_WRITE_ADDR, 0}, {0x00000030, 0x00000030, kNoRecord},
    {0x00FFFFFF, 0x00FFFFFF, kNoRecord},  {0x00001050, 0x00001050, kNoRecord},
    {0x01123456, 0xEF013456, kNoRecord},  {0x02123456, 0xEF123456, kNoRecord},
    {0x04123456, Q_RECORD_WRITE_ADDR, 0}, {0x06123456, Q_RECORD_WRITE_ADDR, 0},
    {0x08123456, Q_RECORD_WRITE_ADDR, 0}, {0x05123456, 0xEF053456, kNoRecord},
    {0x07123456, 0xEF073456, kNoRecord},  {0x19123456, Q_RECORD_WRITE_ADDR, 0},
    {0x1A123456, Q_RECORD_WRITE_ADDR, 1}, {0xF600000B, Q_RECORD_WRITE_ADDR, 0},
    {0xF600000C, 0xF600000C, kNoRecord},  {0x03123456, 0x03123456, kNoRecord},
    {0x18300000, 0x18300000, kNoRecord},  {0xEF000100, 0xEF000100, kNoRecord},
    {0xA0000001, 0xA0000001, kNoRecord},
};

TEST(CardAddressQWrite, EveryRowOfTheConversion) {
  for (const auto &row : kWriteRows) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << row.in);
    Bytes data = {0xA1, 0xA2, 0xA3};
    // The buffer is larger than the ten bytes a record needs here, so its 0xEE filling reveals a
    // write past the end or a write where no record is due.
    Bytes work(16, 0xEE);
    pro_subcard_t r = Request(INPUT_MVR, kOutputModel, 0, 0, 0, data.data(), 3);
    std::uint32_t addr = row.in;
    ASSERT_EQ(func_q_write_fpga_proc(r, &addr, work.data(), work.size()), ACK_OK);
    EXPECT_EQ(addr, row.out);
    if (row.fpga == kNoRecord) {
      // Without a record the request still points at the caller's bytes, and just the address may
      // have changed.
      EXPECT_EQ(r.subcard_info.pdata, data.data());
      EXPECT_EQ(r.subcard_info.data_len, 3u);
      EXPECT_EQ(work, Bytes(16, 0xEE));
    } else {
      // A record redirects the request to the work buffer, so that buffer must stay alive until
      // the request has been sent. The length grows by the seven bytes of the head, from 3 to 10.
      EXPECT_EQ(r.subcard_info.pdata, work.data());
      EXPECT_EQ(r.subcard_info.data_len, 10u);
      // The mask drops the top byte of the address; what it selected survives as the FPGA number
      // in the head.
      const Bytes expected = Concat(Head(row.fpga, row.in & 0xFFFFFF, 3), data);
      EXPECT_EQ(Bytes(work.begin(), work.begin() + 10), expected);
      EXPECT_EQ(work[10], 0xEE);  // nothing beyond the record
    }
  }
}

TEST(CardAddressQWrite, RecordLayoutIsLittleEndian) {
  // A length of 258 has two different nonzero bytes, 0x02 and 0x01, so swapped bytes in the head
  // would show. Shorter data could not prove the order.
  Bytes data(0x0102);
  // Multiplying by 7 gives 256 different values before the pattern repeats, so data copied with a
  // small shift does not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
  Bytes work(data.size() + 7);
  pro_subcard_t r = Request(PGM_CAPTURE4K1K, kOutputModel, 0, 0, 0, data.data(), 0x0102);
  std::uint32_t addr = 0x1A0B0C0D;
  ASSERT_EQ(func_q_write_fpga_proc(r, &addr, work.data(), work.size()), ACK_OK);
  // The four address digits pairs and the length appear low byte first, and 0x1A has become FPGA
  // 1. The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(Bytes(work.begin(), work.begin() + 7), (Bytes{1, 0x0D, 0x0C, 0x0B, 0, 0x02, 0x01}));
  EXPECT_EQ(Bytes(work.begin() + 7, work.end()), data);
  EXPECT_EQ(r.subcard_info.data_len, 0x0102u + 7);

  // An empty write is a bare head.
  Bytes head(7, 0xEE);
  // This request has a null data pointer with length 0, which is accepted. The next test shows
  // that null data with a length of 8 is refused.
  pro_subcard_t empty = Request(INPUT_MVR, kOutputModel, 0, 0, 0);
  addr = 0x04000010;
  ASSERT_EQ(func_q_write_fpga_proc(empty, &addr, head.data(), head.size()), ACK_OK);
  EXPECT_EQ(head, Head(0, 0x000010, 0));
}

TEST(CardAddressQWrite, RecordWithoutRoomIsRefusedAndLeavesTheRequest) {
  LogCapture log;
  Bytes data(8, 0x55);
  // Eight bytes of data and the seven-byte head: exactly the room one record needs.
  Bytes work(8 + 7, 0xEE);
  const struct {
    const char *name;
    std::uint8_t *work;
    std::size_t size;
    std::uint8_t *pdata;
  } kCases[] = {{"no work buffer", nullptr, 0, data.data()},
                {"no work buffer with a size", nullptr, 100, data.data()},
                {"one byte short", work.data(), work.size() - 1, data.data()},
                {"no data", work.data(), work.size(), nullptr}};
  // Address 0x19000100 calls for a record in all these cases. On refusal the address, data pointer
  // and length must stay as they were, so the request is not left half converted.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    pro_subcard_t r = Request(INPUT_MVR, kOutputModel, 0, 0, 0, c.pdata, 8);
    std::uint32_t addr = 0x19000100;
    EXPECT_EQ(func_q_write_fpga_proc(r, &addr, c.work, c.size), ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(addr, 0x19000100u);
    EXPECT_EQ(r.subcard_info.pdata, c.pdata);
    EXPECT_EQ(r.subcard_info.data_len, 8u);
  }
  EXPECT_EQ(work, Bytes(15, 0xEE));
  // Every refused case logs the same message once, whether the buffer is missing, too small, or
  // the data is null.
  EXPECT_EQ(log.Count("ERR: func_q_write_fpga_proc p* NULL"), 4);

  // Direct conversions need no work buffer; an exact fit is enough for a record.
  pro_subcard_t r = Request(INPUT_MVR, kOutputModel, 0, 0, 0, data.data(), 8);
  std::uint32_t addr = 0x02000100;
  EXPECT_EQ(func_q_write_fpga_proc(r, &addr, nullptr, 0), ACK_OK);
  EXPECT_EQ(addr, 0xEF000100u);
  addr = 0x19000100;
  EXPECT_EQ(func_q_write_fpga_proc(r, &addr, work.data(), work.size()), ACK_OK);
  EXPECT_EQ(addr, Q_RECORD_WRITE_ADDR);
}

// Reads do not follow the write rules. 0x1050 and 0x1060 are converted while 0x1054 is not, the
// reverse of 0x1050 and 0x1054 on a write. The rows with 0x01, 0x04, 0x05 and 0x07 pass unchanged,
// and records arise from 0x19 and 0x1A.
const ConvRow kReadRows[] = {
    {0xA0000001, 0xA0000001, kNoRecord}, {0x00001050, 0xEF101050, kNoRecord},
    {0x00001060, 0xEF101060, kNoRecord}, {0x00001054, 0x00001054, kNoRecord},
    {0x00003000, 0x00003000, kNoRecord}, {0x02123456, 0xEF123456, kNoRecord},
    {0x19123456, Q_RECORD_READ_ADDR, 0}, {0x1A123456, Q_RECORD_READ_ADDR, 1},
    {0x01123456, 0x01123456, kNoRecord}, {0x05123456, 0x05123456, kNoRecord},
    {0x07123456, 0x07123456, kNoRecord}, {0x04123456, 0x04123456, kNoRecord},
    {0xF600000B, 0xF600000B, kNoRecord}, {0xA0000000, 0xA0000000, kNoRecord},
    {0x18300000, 0x18300000, kNoRecord},
};

TEST(CardAddressQRead, EveryRowOfTheConversion) {
  for (const auto &row : kReadRows) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << row.in);
    Bytes data = {0xB1, 0xB2};
    Bytes work(12, 0xEE);
    pro_subcard_t r = Request(INPUT_MVR, kOutputModel, 0, 0, 0, data.data(), 2);
    std::uint32_t addr = row.in;
    bool is_record = row.fpga == kNoRecord;  // the opposite of what is expected
    ASSERT_EQ(func_q_read_fpga_proc(r, &addr, work.data(), work.size(), &is_record), ACK_OK);
    EXPECT_EQ(addr, row.out);
    // The flag must be written on both outcomes, since the caller cannot recognise a record from
    // the request itself, which a read does not alter.
    EXPECT_EQ(is_record, row.fpga != kNoRecord);
    // A read leaves the request as it is.
    EXPECT_EQ(r.subcard_info.pdata, data.data());
    EXPECT_EQ(r.subcard_info.data_len, 2u);
    if (row.fpga == kNoRecord) {
      EXPECT_EQ(work, Bytes(12, 0xEE));
    } else {
      // The record holds the caller's two bytes after the head, and its length field gives 2, the
      // data alone without the seven bytes of the head.
      EXPECT_EQ(Bytes(work.begin(), work.begin() + 9),
                Concat(Head(row.fpga, row.in & 0xFFFFFF, 2), data));
      EXPECT_EQ(work[9], 0xEE);
    }
  }
}

TEST(CardAddressQRead, RecordNeedsRoomAndZeroesAMissingBuffer) {
  LogCapture log;
  Bytes data(4, 0x66);
  Bytes work(4 + 7, 0xEE);
  pro_subcard_t r = Request(INPUT_MVR, kOutputModel, 0, 0, 0, data.data(), 4);
  std::uint32_t addr = 0x1A000200;
  bool is_record = true;
  // Ten bytes are offered where 4 + 7 = 11 are needed.
  EXPECT_EQ(func_q_read_fpga_proc(r, &addr, work.data(), work.size() - 1, &is_record),
            ACK_MANAGE_RAM_ERROR);
  // The flag was preset to true, so a refusal has to clear it; otherwise a caller could take the
  // work buffer for a finished record.
  EXPECT_FALSE(is_record);
  EXPECT_EQ(addr, 0x1A000200u);
  // A size of 64 does not help when the pointer is null; both are checked. The address from before
  // is still in place because the first refusal did not change it.
  EXPECT_EQ(func_q_read_fpga_proc(r, &addr, nullptr, 64, &is_record), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(work, Bytes(11, 0xEE));
  EXPECT_EQ(log.Count("ERR: func_q_read_fpga_proc"), 2);

  // A plain read has no data to send along: the record carries zeros.
  r.subcard_info.pdata = nullptr;
  // The record flag may be null. The work buffer has exactly the eleven bytes required.
  EXPECT_EQ(func_q_read_fpga_proc(r, &addr, work.data(), work.size(), nullptr), ACK_OK);
  EXPECT_EQ(addr, Q_RECORD_READ_ADDR);
  // 0x1A000200 leads to FPGA 1 with address 0x000200. The four data bytes must be zero rather than
  // the 0xEE the buffer held before.
  EXPECT_EQ(work, Concat(Head(1, 0x000200, 4), Bytes(4, 0)));
}

// ---------------------------------------------------------------------------------------
// Writes and reads of requests

TEST(CardAddressWrite, DfAndDirectQAddressesGoOutAsComputed) {
  // All requests use 4x3 packets on channel 2, hence the 12 and the 2 steps. For UMD the computed
  // address is 0x520000C; the conversion drops the 0x20 that stands for the channel, which leaves
  // 0xEF05000C.
  const struct {
    const char *name;
    en_card_sys_version family;
    en_func_module code;
    std::uint16_t model;
    std::uint32_t addr;
  } kCases[] = {
      {"DF INPUT_MVR", EN_CARD_VERSION_DF, INPUT_MVR, kOutputModel, 0x2000000 + 12 + 2},
      {"DF BORDER_FEATHER_ALPHA", EN_CARD_VERSION_DF, BORDER_FEATHER_ALPHA, kOutputModel,
       0x190B0000 + 12 + 2 * 0x4000},
      {"Q TIMING input", EN_CARD_VERSION_Q, TIMING, 0x7708, 0xEF010100 + 12 + 2},
      {"Q SUB_CARD_VERSION", EN_CARD_VERSION_Q, SUB_CARD_VERSION, kOutputModel, 1},
      // Direct codes are not converted even where the Q base is a DF-looking address.
      {"Q SDI_INTERLACE", EN_CARD_VERSION_Q, SDI_INTERLACE, kOutputModel, 0x1000700},
      {"Q HDCP input", EN_CARD_VERSION_Q, HDCPENCRYPTION, 0x7701, 0x1000400 + 12 + 2},
      {"Q INPUT_MVR", EN_CARD_VERSION_Q, INPUT_MVR, kOutputModel, 0xEF000000 + 12 + 2},
      {"default family INPUT_MVR", EN_CARD_VERSION_DEFAULT, INPUT_MVR, kOutputModel,
       0xEF000000 + 12 + 2},
      // Only the low 16 bits of a 0x05 address survive.
      {"Q UMD", EN_CARD_VERSION_Q, UMD, kOutputModel, 0xEF050000 + 12},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes data(5, 0x11);
    pro_subcard_t r = Request(c.code, c.model, 2, 4, 3, data.data(), 5);
    std::uint32_t addr = kUntouched;
    // No work buffer is passed, so the call can succeed only if it builds no record.
    EXPECT_EQ(write_analyse_conv_addr_data(r, c.family, &addr, nullptr, 0), ACK_OK);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(r.subcard_info.pdata, data.data());
    EXPECT_EQ(r.subcard_info.data_len, 5u);
  }
}

TEST(CardAddressWrite, OtherQAddressesBecomeRecords) {
  Bytes data = {1, 2, 3, 4, 5};
  // Five bytes of data plus the seven of the head: an exact fit.
  Bytes work(12, 0xEE);
  pro_subcard_t r = Request(BORDER_FEATHER_ALPHA, kOutputModel, 2, 4, 3, data.data(), 5);
  std::uint32_t addr = kUntouched;
  ASSERT_EQ(write_analyse_conv_addr_data(r, EN_CARD_VERSION_Q, &addr, work.data(), work.size()),
            ACK_OK);
  EXPECT_EQ(addr, Q_RECORD_WRITE_ADDR);
  EXPECT_EQ(r.subcard_info.pdata, work.data());
  EXPECT_EQ(r.subcard_info.data_len, 12u);
  // Channel 2 adds 2 * 0x4000 = 0x8000 and the packets add 12, so the address in the head is
  // 0x0B800C on FPGA 0.
  EXPECT_EQ(work, Concat(Head(0, 0x0B0000 + 12 + 0x8000, 5), data));

  // Too small a work buffer: refused, nothing written.
  LogCapture log;
  Bytes small(11, 0xEE);
  // A fresh request is needed, because the first one now points into the work buffer with length
  // 12 and would be wrapped a second time.
  pro_subcard_t again = Request(BORDER_FEATHER_ALPHA, kOutputModel, 2, 4, 3, data.data(), 5);
  addr = kUntouched;
  EXPECT_EQ(
      write_analyse_conv_addr_data(again, EN_CARD_VERSION_Q, &addr, small.data(), small.size()),
      ACK_MANAGE_RAM_ERROR);
  // When the conversion fails, the address computed before it is not handed out either; the
  // caller's variable keeps its preset.
  EXPECT_EQ(addr, kUntouched);
  EXPECT_EQ(small, Bytes(11, 0xEE));
  EXPECT_EQ(log.Count("ERR: func_q_write_fpga_proc p* NULL"), 1);
}

TEST(CardAddressWrite, UmdConfigurationTakesTheTableLength) {
  Bytes data(13);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(0x40 + i);

  // On a DF card the same address goes out without a record, so no work buffer is needed.
  pro_subcard_t df = Request(UMD1_OUT_PVW_CFG, 0x774B, 1, 20, 2, data.data(), 13);
  std::uint32_t addr = kUntouched;
  ASSERT_EQ(write_analyse_conv_addr_data(df, EN_CARD_VERSION_DF, &addr, nullptr, 0), ACK_OK);
  EXPECT_EQ(addr, 0x1A0A00B1u + 4096 + 40);
  EXPECT_EQ(df.subcard_info.data_len, 13u);

  Bytes work(20, 0xEE);
  // On a Q card the address starts with 0x1A, so the 13 bytes of the configuration are wrapped for
  // FPGA 1 and the length becomes 20.
  pro_subcard_t q = Request(UMD1_OUT_PVW_CFG, 0x774B, 1, 20, 2, data.data(), 13);
  ASSERT_EQ(write_analyse_conv_addr_data(q, EN_CARD_VERSION_Q, &addr, work.data(), work.size()),
            ACK_OK);
  EXPECT_EQ(addr, Q_RECORD_WRITE_ADDR);
  EXPECT_EQ(q.subcard_info.data_len, 20u);
  EXPECT_EQ(work, Concat(Head(1, 0x0A00B1 + 4096 + 40, 13), data));

  // The caller's data is shorter than the configuration: no byte past it is read.
  Bytes shorter = {9, 8, 7};
  Bytes big(32, 0xEE);
  // The request claims 3 bytes but the table sets 9 for this configuration. The original length
  // limits how much is copied, and the remaining six bytes of the record are zero.
  pro_subcard_t s = Request(UMD0_IN_CFG, 0x7701, 0, 0, 0, shorter.data(), 3);
  ASSERT_EQ(write_analyse_conv_addr_data(s, EN_CARD_VERSION_Q, &addr, big.data(), big.size()),
            ACK_OK);
  // The head counts 9 data bytes, not the caller's 3, and the request covers the whole record of
  // 16.
  EXPECT_EQ(s.subcard_info.data_len, 9u + 7);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 16),
            Concat(Head(0, 0x00001D, 9), {9, 8, 7, 0, 0, 0, 0, 0, 0}));
}

TEST(CardAddressWrite, CodesWithoutAnAddressAreRefused) {
  for (auto family : {EN_CARD_VERSION_DF, EN_CARD_VERSION_Q}) {
    // Code 130 lies past the table and is not a UMD code, so there is no address in either family
    // and the refusal comes before any conversion.
    pro_subcard_t r = Request(static_cast<en_func_module>(130), kOutputModel, 0, 0, 0);
    std::uint32_t addr = kUntouched, len = 0;
    std::uint8_t work[16];
    EXPECT_EQ(write_analyse_conv_addr_data(r, family, &addr, work, sizeof work),
              ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(read_analyse_conv_addr_data(r, family, &addr, work, sizeof work, &len),
              ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(addr, kUntouched);
  }
}

TEST(CardAddressRead, EachFamilyAndKindOfCode) {
  const Bytes data = {0xC1, 0xC2, 0xC3, 0xC4};
  const struct {
    const char *name;
    en_card_sys_version family;
    en_func_module code;
    // Length a direct Q code reads. The first two Q cases differ just in this value: 2 copies part
    // of the data, while 6 copies all four bytes and pads with two zeros.
    std::uint32_t q_read_len;
    std::uint32_t addr;
    // Expected length to request. DF takes data_len, a direct Q code takes q_read_len, and the
    // other Q codes give 7, the size of a record's head, even where the address needed no record.
    std::uint32_t request_len;
    Bytes work;  // the start of the work buffer afterwards
  } kCases[] = {
      {"DF", EN_CARD_VERSION_DF, INPUT_MVR, 2, 0x2000000 + 8 + 1, 4, data},
      {"Q direct",
       EN_CARD_VERSION_Q,
       ZOOM_PARAM,
       2,
       0xEF001A00 + 8 + 1,
       2,
       {0xC1, 0xC2, 0xEE, 0xEE}},
      {"Q direct asking more than the data",
       EN_CARD_VERSION_Q,
       ZOOM_PARAM,
       6,
       0xEF001A00 + 8 + 1,
       6,
       {0xC1, 0xC2, 0xC3, 0xC4, 0, 0, 0xEE}},
      {"Q record", EN_CARD_VERSION_Q, BORDER_FEATHER_ENABLE, 2, Q_RECORD_READ_ADDR, 7,
       Concat(Head(0, 0x030017 + 8 + 0x1000, 4), data)},
      {"Q converted", EN_CARD_VERSION_Q, INPUT_MVR, 2, 0xEF000000 + 8 + 1, 7, {0xEE, 0xEE}},
      {"Q unchanged", EN_CARD_VERSION_Q, ALPHA_DATA, 2, 0x6000000 + 8 + 0x100000, 7, {0xEE, 0xEE}},
      // Only 0x1050 itself is the direct log-size address.
      {"Q log size with terms",
       EN_CARD_VERSION_Q,
       SUBCARD_LOG_SIZE,
       2,
       0x1050 + 8 + 1,
       7,
       {0xEE, 0xEE}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes caller = data;
    Bytes work(16, 0xEE);
    // The packets add 2 * 4 = 8 and the channel adds one step, which explains the terms in the
    // expected addresses.
    pro_subcard_t r = Request(c.code, kOutputModel, 1, 2, 4, caller.data(), 4);
    r.subcard_info.q_read_len = c.q_read_len;
    std::uint32_t addr = kUntouched, len = kUntouched;
    ASSERT_EQ(read_analyse_conv_addr_data(r, c.family, &addr, work.data(), work.size(), &len),
              ACK_OK);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(len, c.request_len);
    // Compares as many bytes as the row lists. The trailing 0xEE entries prove that the copy
    // stopped where it should, or that nothing was written at all.
    EXPECT_EQ(Bytes(work.begin(), work.begin() + c.work.size()), c.work);
    // Unlike a write, a read does not redirect the request to the work buffer; the caller has to
    // pass that buffer on itself.
    EXPECT_EQ(r.subcard_info.pdata, caller.data());
    EXPECT_EQ(r.subcard_info.data_len, 4u);
  }
}

TEST(CardAddressRead, PlainReadsAndTooSmallBuffers) {
  // A DF read without data fills the work buffer with zeros.
  Bytes work(8, 0xEE);
  // Null data with a length of 6 is a valid read, in contrast to a write that needs a record,
  // where it is refused.
  pro_subcard_t plain = Request(SUB_CARD_VERSION, kOutputModel, 0, 0, 0, nullptr, 6);
  std::uint32_t addr = 0, len = 0;
  ASSERT_EQ(
      read_analyse_conv_addr_data(plain, EN_CARD_VERSION_DF, &addr, work.data(), work.size(), &len),
      ACK_OK);
  EXPECT_EQ(addr, 0x18300000u);
  EXPECT_EQ(len, 6u);
  // Six bytes are cleared and the last two keep their filling, so the length bounds the clearing,
  // not the size of the buffer.
  EXPECT_EQ(work, (Bytes{0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));

  // Nothing to read: no buffer needed.
  pro_subcard_t none = Request(SUB_CARD_VERSION, kOutputModel, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(read_analyse_conv_addr_data(none, EN_CARD_VERSION_DF, &addr, nullptr, 0, &len), ACK_OK);
  EXPECT_EQ(len, 0u);

  // Each size below is one byte short of its need: 8 data bytes for DF, the q_read_len of 4 for a
  // direct Q code, and 8 + 7 = 15 for a record.
  Bytes data(8, 0x33);
  const struct {
    const char *name;
    en_card_sys_version family;
    en_func_module code;
    std::size_t size;
  } kShort[] = {{"DF", EN_CARD_VERSION_DF, INPUT_MVR, 7},
                {"Q direct", EN_CARD_VERSION_Q, TIMING, 3},
                {"Q record", EN_CARD_VERSION_Q, PGM_CAPTURE, 14}};
  for (const auto &c : kShort) {
    SCOPED_TRACE(c.name);
    Bytes w(c.size, 0xEE);
    pro_subcard_t r = Request(c.code, kOutputModel, 0, 0, 0, data.data(), 8);
    r.subcard_info.q_read_len = 4;
    addr = kUntouched;
    len = kUntouched;
    EXPECT_EQ(read_analyse_conv_addr_data(r, c.family, &addr, w.data(), w.size(), &len),
              ACK_MANAGE_RAM_ERROR);
    // The address was computed before the room ran out, yet neither it nor the length may reach
    // the caller on a refusal.
    EXPECT_EQ(addr, kUntouched);
    EXPECT_EQ(len, kUntouched);
    EXPECT_EQ(w, Bytes(c.size, 0xEE));
    // A null buffer is refused in the same way, since all three cases have bytes to place in it.
    EXPECT_EQ(read_analyse_conv_addr_data(r, c.family, &addr, nullptr, 0, &len),
              ACK_MANAGE_RAM_ERROR);
  }
}

// ---------------------------------------------------------------------------------------
// Families of slots and requests

class CardAddressFamily : public ::testing::Test {
 protected:
  // The family of a slot is looked up through the global box structure, so it must exist before a
  // test asks for one. A protocol version of 1 marks slot 3 as Q; slot 2 keeps the value it was
  // created with and counts as DF.
  void SetUp() override {
    gpBoxManage = BUSL_CreateBoxManageStruct();
    gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
    gpBoxManage->DeviceManage->protocol_version[kQSlot] = 1;
  }
  // The pointer is cleared last because both steps before it go through it, and it must not go on
  // pointing at a disposed structure after the test.
  void TearDown() override {
    gpBoxManage->DeviceManage.reset();
    gpBoxManage->Dispose();
    gpBoxManage = nullptr;
  }
  // The same slot number that Request fills in by default.
  static constexpr std::uint8_t kDfSlot = 2;
  static constexpr std::uint8_t kQSlot = 3;
};

// Three rules meet here. An ordinary request follows its slot; TLV_SET_FILE_ATTRIBUTE follows the
// flag it carries, even against the slot; and slot 255, the broadcast, has no single card to ask
// and so follows the flag too.
TEST_F(CardAddressFamily, FamilyOfARequest) {
  LogCapture log;
  const struct {
    const char *name;
    std::uint8_t slot;
    en_func_module code;
    std::uint8_t flag;
    en_card_sys_version expected;
  } kCases[] = {
      {"Q slot, flag ignored", kQSlot, INPUT_MVR, 1, EN_CARD_VERSION_Q},
      {"DF slot, flag ignored", kDfSlot, INPUT_MVR, 2, EN_CARD_VERSION_DF},
      {"file attribute on a Q slot, flag DF", kQSlot, TLV_SET_FILE_ATTRIBUTE, 1,
       EN_CARD_VERSION_DF},
      {"file attribute on a DF slot, flag Q", kDfSlot, TLV_SET_FILE_ATTRIBUTE, 2,
       EN_CARD_VERSION_Q},
      {"broadcast, flag DF", 255, INPUT_MVR, 1, EN_CARD_VERSION_DF},
      {"broadcast, flag Q", 255, INPUT_MVR, 2, EN_CARD_VERSION_Q},
      {"broadcast, flag unset counts as Q", 255, INPUT_MVR, 0, EN_CARD_VERSION_Q},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    pro_subcard_t r = Request(c.code, kOutputModel, 0, 0, 0);
    r.subcard_info.slot_id = c.slot;
    r.subcard_info.df_q_flag = c.flag;
    EXPECT_EQ(get_subcard_sys_version(r), c.expected);
  }
  // One broadcast resolved to DF and two to Q, the second of these from an unset flag. The logged
  // number is the resolved family, not the flag, as the flag 0 case is counted under 2.
  EXPECT_EQ(log.Count("Qmcu: slot=255,en_card_sys=1"), 1);
  EXPECT_EQ(log.Count("Qmcu: slot=255,en_card_sys=2"), 2);
}

TEST_F(CardAddressFamily, SlotAddressesUseTheSlotsFamily) {
  // This and the next line differ just in the slot, so the change from 0xEF010100 to 0x1000100
  // comes from the slot's family.
  EXPECT_EQ(GetSubCardProtoAddr(kQSlot, 0x7708, TIMING, 3, 8, 2), 0xEF010100u + 16 + 3);
  EXPECT_EQ(GetSubCardProtoAddr(kDfSlot, 0x7708, TIMING, 3, 8, 2), 0x1000100u + 16 + 3);
  EXPECT_EQ(GetSubCardProtoAddr(kQSlot, 0x7701, CSC, 3, 8, 2), 0xEF000300u);
  EXPECT_EQ(GetSubCardProtoAddr(kDfSlot, kOutputModel, ZOOM_PARAM, 2, 90, 3), 0x2001B10u);

  pro_subcard_t r = Request(SUB_CARD_VERSION, kOutputModel, 4, 4, 4);
  std::uint32_t addr = kUntouched;
  // One request is used for both slots. The address call leaves its code and terms alone, so
  // changing the slot is enough to move it to the other family.
  r.subcard_info.slot_id = kQSlot;
  EXPECT_EQ(get_subcard_busl_addr(r, &addr), ACK_OK);
  EXPECT_EQ(addr, 1u);
  r.subcard_info.slot_id = kDfSlot;
  EXPECT_EQ(get_subcard_busl_addr(r, &addr), ACK_OK);
  // On DF the code takes the terms, 4 * 4 and channel 4, while on Q it is fixed at 1.
  EXPECT_EQ(addr, 0x18300000u + 16 + 4);
}

TEST_F(CardAddressFamily, ABroadcastIsAddressedInTheFamilyItCarries) {
  pro_subcard_t r = Request(TIMING, kOutputModel, 1, 0, 0);
  r.subcard_info.slot_id = 255;
  r.subcard_info.df_q_flag = 2;
  std::uint32_t addr = kUntouched;
  // The usual order of calls: the family is resolved from the request first and then decides how
  // it is addressed. TIMING is a direct Q code, so no work buffer is required.
  EXPECT_EQ(write_analyse_conv_addr_data(r, get_subcard_sys_version(r), &addr, nullptr, 0), ACK_OK);
  // The Q output base 0xEF000700 plus one channel step. If the flag were ignored and DF assumed,
  // the result would be 0x2000701.
  EXPECT_EQ(addr, 0xEF000701u);
}

}  // namespace
