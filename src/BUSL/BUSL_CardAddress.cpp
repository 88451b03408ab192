// The card register map: function-code rules, the UMD tables, and the conversions that
// turn a DF card address into what a Q card understands.
#include "BUSL_CardAddress.h"

#include <array>
#include <cstring>

#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

namespace {

// ---------------------------------------------------------------------------------------
// Function codes

struct Base {
  // Address of packet 0 on channel 0; a fixed base is the whole address.
  std::uint32_t addr;
  bool fixed;  // returned as it stands, without the packet and channel terms
};

// One row of the register map. The family and the input-card test pick one of the four bases. A
// value-initialised row has known == false, so RuleOf refuses any code that MakeRules leaves out.
struct CodeRule {
  bool known;
  Base df, df_input, q, q_input;
  // Address distance between neighbouring channels; 0 puts every channel on the same address.
  std::uint32_t step;
  bool direct_q;  // the Q address goes out without conversion
};

constexpr Base V(std::uint32_t addr) { return {addr, false}; }
constexpr Base FX(std::uint32_t addr) { return {addr, true}; }

// Same base on both families and on input cards.
constexpr CodeRule Same(Base base, std::uint32_t step, bool direct = false) {
  // With direct left false, a Q card starts from the DF-style base and relies on QWriteRule or
  // ConvertQRead to translate it.
  return {true, base, base, base, base, step, direct};
}
// A Q base of its own.
constexpr CodeRule DfQ(Base df, Base q, std::uint32_t step, bool direct) {
  // Input cards get the same base as the others here, so a code whose input base differs needs
  // DfQIn.
  return {true, df, df, q, q, step, direct};
}
// Input cards have their own bases too.
constexpr CodeRule DfQIn(Base df, Base df_in, Base q, Base q_in, std::uint32_t step, bool direct) {
  return {true, df, df_in, q, q_in, step, direct};
}

constexpr bool kDirect = true;

// Rows are stored by enumerator, so their order here is free. The table is a constant expression,
// which makes an index beyond FUNC_MODULE_NUM a compile error.
constexpr std::array<CodeRule, FUNC_MODULE_NUM> MakeRules() {
  std::array<CodeRule, FUNC_MODULE_NUM> r{};  // the UMD codes stay unknown here
  r[RES] = Same(V(0x1000000), 1);
  // The same code lands in different blocks: an input card of the DF family gets 0x1000100, any
  // other DF card 0x2000700. The Q bases already carry the 0xEF prefix, hence kDirect.
  r[TIMING] = DfQIn(V(0x2000700), V(0x1000100), V(0xEF000700), V(0xEF010100), 1, kDirect);
  r[SOURCE_INFO] = Same(V(0x1000200), 1);
  r[INPUT_MVR] = Same(V(0x2000000), 1);
  r[PGM_MVR] = Same(V(0x2000000), 1);
  r[PVW_MVR] = Same(V(0x2000004), 1);
  r[MVR_RES] = DfQ(V(0x2000100), V(0xEF000100), 1, kDirect);
  r[MVR_FRAME] = Same(V(0x2001B00), 1);
  r[ALPHA_CMD] = Same(V(0x2000200), 1);
  r[CSC] = DfQIn(V(0x2000300), V(0x2000300), FX(0x1000B00), FX(0xEF000300), 1, kDirect);
  r[TEST_PATTERN] = DfQ(V(0x2000400), V(0xEF000400), 1, kDirect);
  r[YCBCR] = Same(V(0x2000500), 1);
  r[GAMMA_CMD] = Same(V(0x2000600), 1);
  // The channel sits in bits 20 and up: channel 2 gives 0x4200000. Channel 16 would carry into
  // 0x5000000, which is the UMD block.
  r[GAMMA_TALBE] = Same(V(0x4000000), 0x100000);
  r[UMD] = Same(V(0x5000000), 0x100000);
  r[ALPHA_DATA] = Same(V(0x6000000), 0x100000);
  r[PGM_BLENDER] = Same(V(0x2000800), 1);
  r[PVW_BLENDER] = Same(V(0x2000804), 1);
  r[ZORDER] = Same(V(0x2000A00), 1);
  r[LAYER_CSC] = Same(V(0x2000900), 1);
  r[PVW2PGM] = DfQ(V(0x2000B00), V(0xEF000B00), 1, kDirect);
  r[LYAER_COLORKEY] = Same(V(0x2000C00), 1);
  r[BLEND_OUT_CH] = DfQ(V(0x2000D00), V(0xEF000D00), 1, kDirect);
  r[PGM_PVW_BG_COLOR] = DfQ(V(0x2000E00), V(0xEF000E00), 1, kDirect);
  r[CROP] = Same(V(0x2000700), 1);
  r[SPEC_CMD] = Same(V(0x2000F00), 1);
  r[SUBCARD_SENSOR] = Same(V(0x30), 1);
  r[BLENDER_OP] = Same(V(0x2001000), 1);
  r[BKG_PGM_BLENDER] = Same(V(0x7000000), 1);
  r[BKG_PVW_BLENDER] = Same(V(0x7000001), 1);
  r[LOGO_PGM_BLENDER] = DfQ(V(0x7000100), V(0xEF070100), 1, kDirect);
  r[LOGO_PVW_BLENDER] = DfQ(V(0x7000101), V(0xEF070101), 1, kDirect);
  // With a step of 0 the channel has no effect; only the packet term moves the address.
  r[IMAGE_DATA] = Same(V(0x7000200), 0);
  r[BKG_BASE] = Same(V(0x7000400), 1);
  r[LOGO_BASE] = Same(V(0x7000500), 1);
  r[SCREEN_FTB] = DfQ(V(0x2001100), V(0xEF001100), 1, kDirect);
  r[GEN_FTB] = DfQ(V(0x2002700), V(0xEF002700), 1, kDirect);
  r[SETIMAGE] = Same(V(0x2001200), 1);
  r[FREEZE] = Same(V(0x2001300), 1);
  r[CUTOUT_VIDEO] = Same(V(0x2000800), 1);
  r[GET_PIXEL_RGB] = Same(V(0x2000900), 1);
  r[SLOT_FUNCTION] = DfQ(V(0x1000300), FX(0xEF010300), 1, kDirect);
  r[HDCPENCRYPTION] = DfQIn(V(0x2002300), V(0x1000400), V(0xEF002300), V(0x1000400), 1, kDirect);
  // On Q cards the address is the literal 1 for any channel and packet, and direct keeps the
  // conversion away from it.
  r[SUB_CARD_VERSION] = DfQ(V(0x18300000), FX(1), 1, kDirect);
  r[PGM_CAPTURE] = Same(V(0x1902A200), 0x20);
  r[PGM_CAPTURE4K1K] = Same(V(0x1A0A0200), 0x20);
  r[FPGA_DMA_CTRL] = Same(V(0x8000300), 1);
  r[FPGA_DMA_EDN] = Same(V(0x8000400), 1);
  r[BORDER_FEATHER_ENABLE] = Same(V(0x19030017), 0x1000);
  r[BORDER_FEATHER_ALPHA] = Same(V(0x190B0000), 0x4000);
  r[BORDER_FEATHER_ALPHA_TARN] = Same(V(0x19B00000), 0x40000);
  r[BKG_SCALER_PARA] = Same(V(0x2001600), 1);
  r[BKG_SCALER_CONFIG] = DfQ(V(0x2001700), V(0xEF001700), 1, kDirect);
  r[PGM_BORDER] = Same(V(0x1902A174), 1);
  r[SHRINK_PARAM] = DfQ(V(0x2001900), V(0xEF001900), 1, kDirect);
  r[ZOOM_PARAM] = DfQ(V(0x2001A00), V(0xEF001A00), 1, kDirect);
  r[SUBCARD_CHARACTER_CODE] = DfQ(V(0xF0000000), FX(1), 1, kDirect);
  r[INPUT_FPGA_SELFTEST] = Same(V(0x191B0000), 1);
  r[INPUT_MCU_SELFTEST] = Same(V(0xE0), 1);
  r[AUX_CARD_FPGA_SELFTEST] = Same(V(0x190D0000), 1);
  r[OUTPUT_FPGA_A_SELFTEST] = Same(V(0x19000170), 1);
  r[OUTPUT_FPGA_B_SELFTEST] = Same(V(0x1A0C0110), 1);
  r[OUTPUT_MCU_SELFTEST] = DfQ(V(0xE0), FX(1), 1, kDirect);
  r[OUTPUT_INTERFACE_CONNECT] = DfQ(V(0x2000D00), FX(0xEF000D00), 1, kDirect);
  r[MVR_BLENDER_MODE] = DfQ(V(0x2001C00), V(0xEF001C00), 1, kDirect);
  r[INPUT_TEMP_GET] = Same(V(0x191B0000), 1);
  r[OUTPUT_TEMP_GET] = Same(V(0x19000170), 1);
  r[PGM_SERDES_TIMING] = Same(V(0x2001D00), 1);
  r[OUTPUT_TIMING_POSE] = Same(V(0x2001E00), 1);
  r[FIBEROPTIC_PARAM] = Same(V(0x2001F00), 1);
  r[OUTPUT_GENLOCK_STATUS] = Same(V(0xC0), 1);
  r[GET_PIXEL_RGB_FPGA] = Same(V(0x1922000C), 0x20);
  r[GET_PIXEL_RGB_FPGA_2x4K2KINPUT] = Same(V(0x19080000), 0x1000);
  r[OUTPUT_INTERFACE_MODE] = DfQ(V(0x1000301), FX(0xEF010301), 1, kDirect);
  r[AUXLAYER_FREEZE] = Same(V(0x19000080), 1);
  r[FIBEROPTIC_MODE_PARAM] = Same(V(0x2002000), 1);
  r[INPUT_SOURCE_TEST] = Same(V(0x2001600), 1);
  r[INPUT_LIVECAPTURE] = Same(V(0x7000100), 1);
  r[INPUT_LIVECAPTURE_DATA] = Same(V(0x7000200), 1);
  r[SUBCARD_LOG_SIZE] = Same(V(0x1050), 1);
  r[SUBCARD_LOG_READ] = Same(V(0), 1);  // the logs are read by offset alone
  r[AUX_SECREN_FTB] = Same(V(0x19080024), 0x1000);
  r[RELEASE_SCALER] = DfQ(V(0x2002100), V(0xEF002100), 0x1000, kDirect);
  r[PVW2PGM_CARD] = DfQ(V(0x2000C00), V(0xEF000C00), 1, kDirect);
  r[SET3GSDILEVEL] = Same(V(0x2002200), 1);
  r[NOVS_RESET_IC] = Same(V(0x2002600), 1);
  r[EDID_IMPORT] = Same(V(0x1000500), 1);
  r[EDID_EXPORT] = DfQIn(V(0x2000), V(0x1000300), V(0x2000), V(0x1000300), 1, false);
  r[Q_BORDER_FEATHER_ALPHA_TARN] = Same(V(0x19B00000), 0x40000);
  r[Q_BORDER_FEATHER_ALPHA] = Same(V(0x190B0000), 0x4000);
  // Fixed and direct together: both families get exactly 0x1000700, and a Q card does not see it
  // rewritten to the 0xEF form.
  r[SDI_INTERLACE] = Same(FX(0x1000700), 0, kDirect);
  // The base is already in Q form. It needs no direct flag, because neither conversion has a rule
  // for top byte 0xEF and both pass it through.
  r[Q_NOVS_RESET_IC] = Same(V(0xEF002600), 1);
  r[Q_LAYER_CSC] = Same(V(0xEF000900), 1);
  r[TLV_GENLOCK_SET] = Same(FX(0x1010000), 0, kDirect);
  r[TLV_SET_FILE_ATTRIBUTE] = Same(FX(0x2000100), 0, kDirect);
  // Fixed but not direct, so a Q write still goes through the conversion and leaves as 0xEF000400.
  r[Q_FILE_SEND] = Same(FX(0x2000400), 0);
  r[TLV_OUTPUT_GENLOCK_STATUS] = Same(FX(0x1010100), 0, kDirect);
  r[INPUT_COLOR_DEPTH] = Same(V(0x2000A00), 1);
  r[INPUT_HDR_INFO] = Same(V(0), 1);  // addressed by packet alone
  r[OUTPUT_HDR_GAMUT] = DfQ(V(0x2002400), V(0xEF002400), 1, kDirect);
  r[OUTPUT_HDR_DRM] = DfQ(V(0x2002500), V(0xEF002500), 1, kDirect);
  r[INPUT_COLOR_RANGE] = Same(V(0x2001700), 1);
  r[OUTPUT_COLOR_RANGE] = Same(V(0x2002700), 1);
  return r;
}

constexpr std::array<CodeRule, FUNC_MODULE_NUM> kRules = MakeRules();

// The range test must come before the index. UMD codes have no row and yield nullptr, so they have
// to be resolved by GetUmdCardProtoAddr instead.
const CodeRule *RuleOf(en_func_module code) {
  if (code >= FUNC_MODULE_NUM || !kRules[code].known) return nullptr;
  return &kRules[code];
}

// The largest product, 0xFFFF * 0xFFFF = 0xFFFE0001, still fits 32 bits.
std::uint32_t PackTerm(std::uint16_t pack_size, std::uint16_t pack_num) {
  // u16 * u16 would be an int product and can overflow it.
  return static_cast<std::uint32_t>(pack_size) * pack_num;
}

// Relies on the UMD enumerators being contiguous: a code inserted between these two is sent to the
// UMD tables and never reaches kRules.
bool IsUmdCode(en_func_module code) {
  return code >= UMD0_IN_FONT_BIN && code <= UMD_IN_CFG_UPDATE;
}

// ---------------------------------------------------------------------------------------
// UMD tables

struct umd_addr_info_t {
  std::uint16_t cardModelId;
  std::uint32_t baseAddr;
  // Added once per channel, or once per pair of channels on model 0x770A.
  std::uint32_t slotStep;
};

struct umd_cfg_addr_t {
  // Length of the entry in bytes; GetUmdCardProtoAddr hands it out in place of the caller's data
  // length.
  std::uint16_t paraLen;
  std::uint32_t baseAddr;
};

struct card_umd_cfg_para_t {
  // Channel number the entry belongs to; the lookup compares this field and does not index by
  // channel.
  std::uint8_t inedx;
  umd_cfg_addr_t umd_addr[3];
};

struct umd_cfg_addr_info_t {
  std::uint16_t cardModelId;
  card_umd_cfg_para_t umd_para[4];
};

// Matches every model, so its row has to come last: the searches stop at the first hit and would
// never see a row behind it.
constexpr std::uint16_t kAnyModel = 0xFFFF;
// Capacity rather than row count: each font list has 10 rows, and the remaining two stay zeroed.
constexpr int kFontRows = 12;
constexpr int kCfgRows = 9;

using FontTable = umd_addr_info_t[3][kFontRows];

// Bases of UMD 0, 1, 2 for one model, in the order the rows are searched.
struct FontBases {
  std::uint16_t model;
  std::uint32_t base[3];
  std::uint32_t step;
};

// Two layouts occur. With bases 0x800 apart and a step of 0x2000, the three UMDs of a channel lie
// side by side: UMD 1 of channel 1 on 0x7708 is at 0x190A2800. There the packet offset has to stay
// below 0x800 or it reaches the next UMD. In the other layout each UMD has a distant block of its
// own. Model 0x7709 has step 0, so its channels share one area.
constexpr FontBases kInputFont[] = {
    {0x7701, {0x190A0000, 0x190C0000, 0x190D0000}, 0x1000},
    {0x7707, {0x190A0000, 0x190C0000, 0x190D0000}, 0x1000},
    {0x7706, {0x190A0000, 0x190C0000, 0x190D0000}, 0x1000},
    {0x7708, {0x190A0000, 0x190A0800, 0x190A1000}, 0x2000},
    {0x7705, {0x190A0000, 0x190A0800, 0x190A1000}, 0x2000},
    {0x770B, {0x190A0000, 0x190A0800, 0x190A1000}, 0x2000},
    {0x7709, {0x190A0000, 0x190C0000, 0x190D0000}, 0},
    {0x770A, {0x190B0000, 0x190B0800, 0x190B1000}, 0x2000},
    {0x770C, {0x190A0000, 0x190A0800, 0x190A1000}, 0x2000},
    {kAnyModel, {0x190A0000, 0x190C0000, 0x190D0000}, 0x1000},
};

constexpr FontBases kOutputPgmFont[] = {
    {0x7746, {0x190C0000, 0x190C0800, 0x190C1000}, 0x2000},
    {0x7745, {0x190C0000, 0x190C0800, 0x190C1000}, 0x2000},
    {0x774C, {0x190C0000, 0x190C0800, 0x190C1000}, 0x2000},
    {0x7747, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
    {0x7749, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
    {0x774D, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
    {0x774A, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
    {0x774E, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
    {0x774B, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
    {kAnyModel, {0x1A100000, 0x1A100800, 0x1A101000}, 0x2000},
};

// Lists the same models as the PGM table. In the 0x190C block PVW starts 0x8000 above PGM, which
// is room for exactly four channels of 0x2000; a PGM channel 4 would land on PVW channel 0.
constexpr FontBases kOutputPvwFont[] = {
    {0x7746, {0x190C8000, 0x190C8800, 0x190C9000}, 0x2000},
    {0x7745, {0x190C8000, 0x190C8800, 0x190C9000}, 0x2000},
    {0x774C, {0x190C8000, 0x190C8800, 0x190C9000}, 0x2000},
    {0x7747, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
    {0x7749, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
    {0x774D, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
    {0x774A, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
    {0x774E, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
    {0x774B, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
    {kAnyModel, {0x1A200000, 0x1A200800, 0x1A201000}, 0x2000},
};

// One table per UMD; the rows past the listed ones stay empty.
template <std::size_t N>
struct FontTableHolder {
  // Zeroed rows carry model 0. They are not reached while the kAnyModel row stands before them.
  FontTable t{};
  constexpr explicit FontTableHolder(const FontBases (&rows)[N]) {
    // Stops the build when a list outgrows the table, rather than writing past its end.
    static_assert(N <= kFontRows);
    // Turns rows of three bases into three tables, one per UMD: the first input row yields t[1][0]
    // = {0x7701, 0x190C0000, 0x1000}.
    for (int k = 0; k < 3; ++k)
      for (std::size_t i = 0; i < N; ++i) t[k][i] = {rows[i].model, rows[i].base[k], rows[i].step};
  }
};

// N is deduced from the array, so adding a row to a list needs no change here.
constexpr FontTableHolder input_umd_file_addr(kInputFont);
constexpr FontTableHolder output_pvw_umd_file_addr(kOutputPvwFont);
constexpr FontTableHolder output_pgm_umd_file_addr(kOutputPgmFont);

// Configuration entries of channel c: base + cstep * c, paraLen bytes, for UMD 0, 1, 2.
struct CfgRule {
  std::uint32_t base;
  std::uint32_t cstep;
  std::uint16_t len;
};

// Expands three rules into the entries of four channels. For kInA1 and channel 2 the address is
// 0x1900002D + 0x40 * 2 = 0x190000AD, with length 9.
constexpr umd_cfg_addr_info_t CfgRow(std::uint16_t model, CfgRule u0, CfgRule u1, CfgRule u2) {
  umd_cfg_addr_info_t row{};
  row.cardModelId = model;
  const CfgRule umd[3] = {u0, u1, u2};
  for (int c = 0; c < 4; ++c) {
    row.umd_para[c].inedx = static_cast<std::uint8_t>(c);
    for (int k = 0; k < 3; ++k)
      row.umd_para[c].umd_addr[k] = {umd[k].len,
                                     umd[k].base + umd[k].cstep * static_cast<std::uint32_t>(c)};
  }
  return row;
}

// 0x770A: channels 0 and 1 share one entry, 2 and 3 another.
constexpr umd_cfg_addr_info_t CfgRowPaired(std::uint16_t model, std::uint16_t len,
                                           const std::uint32_t (&low)[3],
                                           const std::uint32_t (&high)[3]) {
  umd_cfg_addr_info_t row{};
  row.cardModelId = model;
  for (int c = 0; c < 4; ++c) {
    row.umd_para[c].inedx = static_cast<std::uint8_t>(c);
    // Channel 3 of UMD 1 takes high[1], 0x190A00AC, the same entry as channel 2, so writing one
    // channel of a pair also changes the other.
    for (int k = 0; k < 3; ++k) row.umd_para[c].umd_addr[k] = {len, c < 2 ? low[k] : high[k]};
  }
  return row;
}

// UMD 1 and 2 start 9 apart, exactly the entry length, so a longer entry for UMD 1 would run into
// UMD 2.
constexpr CfgRule kInA0{0x1900001D, 0x40, 9}, kInA1{0x1900002D, 0x40, 9},
    kInA2{0x19000036, 0x40, 9};
constexpr CfgRule kInB0{0x1900001D, 0x40, 9}, kInB1{0x19000030, 0x40, 8},
    kInB2{0x19000038, 0x40, 8};
// A cstep of 0 gives all four channels the same entry.
constexpr CfgRule kIn9_0{0x1900001D, 0, 9}, kIn9_1{0x19000030, 0, 8}, kIn9_2{0x19000038, 0, 8};
constexpr CfgRule kOutA0{0x1902A044, 0x60, 13}, kOutA1{0x1902A051, 0x60, 13},
    kOutA2{0x1902A060, 0x60, 9};
constexpr CfgRule kOutB0{0x1A0A0044, 0x60, 13}, kOutB1{0x1A0A0051, 0x60, 13},
    kOutB2{0x1A0A0060, 0x60, 9};

// A model without a row of its own, such as 0x7707, takes the kAnyModel row and with it the kInB
// rules. Exactly kCfgRows rows are listed; a tenth would not compile until that constant is
// raised.
constexpr umd_cfg_addr_info_t input_umd_cfg_addr[kCfgRows] = {
    CfgRow(0x770C, kInA0, kInA1, kInA2),
    CfgRowPaired(0x770A, 9, {0x190A0043, 0x190A004C, 0x190A0055},
                 {0x190A00A3, 0x190A00AC, 0x190A00B5}),
    CfgRow(0x7708, kInA0, kInA1, kInA2),
    CfgRow(0x7705, kInA0, kInA1, kInA2),
    CfgRow(0x770B, kInA0, kInA1, kInA2),
    CfgRow(0x7701, kInB0, kInB1, kInB2),
    CfgRow(0x7709, kIn9_0, kIn9_1, kIn9_2),
    CfgRow(0x7706, kInB0, kInB1, kInB2),
    CfgRow(kAnyModel, kInB0, kInB1, kInB2),
};

// Serves PGM and, 4096 bytes further on, PVW.
// clang-format off
constexpr umd_cfg_addr_info_t output_pgm_umd_cfg_addr[kCfgRows] = {
    CfgRow(0x7746, kOutA0, kOutA1, kOutA2),
    CfgRow(0x7745, kOutA0, kOutA1, kOutA2),
    CfgRow(0x774C, kOutA0, kOutA1, kOutA2),
    CfgRow(0x774A, kOutB0, kOutB1, kOutB2),
    CfgRow(0x774B, kOutB0, kOutB1, kOutB2),
    CfgRow(0x774D, kOutB0, kOutB1, kOutB2),
    CfgRow(0x7747, kOutB0, kOutB1, kOutB2),
    CfgRow(0x774E, kOutB0, kOutB1, kOutB2),
    CfgRow(kAnyModel, kOutB0, kOutB1, kOutB2),
};
// clang-format on

constexpr std::uint32_t kPvwCfgOffset = 4096;
// Its top byte is 0x19, so on a Q card a write here is wrapped in a record for FPGA 0.
constexpr std::uint32_t kUmdCfgUpdateAddr = 0x1900FFFF;

// The first match wins. Each present table holds a kAnyModel row, so nullptr would only come from
// a table that lacks one.
const umd_addr_info_t *FindFontRow(const umd_addr_info_t (&rows)[kFontRows], std::uint16_t model) {
  for (const auto &row : rows)
    if (row.cardModelId == model || row.cardModelId == kAnyModel) return &row;
  return nullptr;
}

const umd_cfg_addr_info_t *FindCfgRow(const umd_cfg_addr_info_t (&rows)[kCfgRows],
                                      std::uint16_t model) {
  for (const auto &row : rows)
    if (row.cardModelId == model || row.cardModelId == kAnyModel) return &row;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Q records

bool RequestAddress(pro_subcard_t &request, en_card_sys_version family, std::uint32_t *addr) {
  const auto &info = request.subcard_info;
  bool ok;
  if (IsUmdCode(request.func_code)) {
    // Side effect: for a configuration code this overwrites the request's data_len with the
    // table's length. A caller that still needs the real size of pdata must save it before coming
    // here.
    ok = GetUmdCardProtoAddr(info.model_id, request.func_code, info.channel, request.pack_size,
                             request.pack_num, addr, &request.subcard_info.data_len);
  } else {
    ok = BUSL_FuncCodeAddress(family, info.model_id, request.func_code, info.channel,
                              request.pack_size, request.pack_num, addr);
  }
  if (!ok)
    MLOG_ERROR("FAULT: func_code %d has no card address (model 0x%x, channel %d)",
               static_cast<int>(request.func_code), info.model_id, static_cast<int>(info.channel));
  return ok;
}

// n bytes into dst: what src holds of them (src_len bytes, src may be null), zeros after.
void CopyOrZero(std::uint8_t *dst, std::size_t n, const std::uint8_t *src, std::size_t src_len) {
  std::size_t copied = 0;
  if (src != nullptr) {
    // With n = 13 and src_len = 9, nine bytes are copied and four zeros follow; with src_len above
    // n the surplus is ignored.
    copied = n < src_len ? n : src_len;
    if (copied > 0) std::memmove(dst, src, copied);  // the caller's buffers may overlap
  }
  if (n > copied) std::memset(dst + copied, 0, n - copied);
}

// Fills bytes 0 to 6 of work; the caller must have checked the room with RecordFits.
void WriteRecordHead(std::uint8_t *work, std::uint8_t fpga, std::uint32_t addr,
                     std::uint32_t data_len) {
  // The top byte is dropped because the FPGA number stands in for it. 0x1902A044 becomes FPGA 0
  // with register bytes 44 A0 02, low byte first, and 0x1A0A0044 becomes FPGA 1 with 44 00 0A.
  const std::uint32_t reg = addr & 0xFFFFFF;
  work[0] = fpga;
  work[1] = static_cast<std::uint8_t>(reg);
  work[2] = static_cast<std::uint8_t>(reg >> 8);
  work[3] = static_cast<std::uint8_t>(reg >> 16);
  work[4] = 0;
  // Two bytes is all the head has; the link splits long records and restates it.
  work[5] = static_cast<std::uint8_t>(data_len);
  work[6] = static_cast<std::uint8_t>(data_len >> 8);
}

// The length is widened before the head is added, so where size_t is 64 bits a length near the
// 32-bit limit cannot wrap to a small sum and pass.
bool RecordFits(const std::uint8_t *work, std::size_t work_size, std::uint32_t data_len) {
  return work != nullptr && work_size >= static_cast<std::size_t>(data_len) + Q_RECORD_HEAD;
}

// kKeep means the address alone is enough, possibly rewritten. The record kinds mean the data must
// be wrapped behind a head that names FPGA 0 or 1.
enum class QWriteKind { kKeep, kRecord0, kRecord1 };

// The address a Q card takes for a DF write address, or the FPGA whose record it needs.
QWriteKind QWriteRule(std::uint32_t *addr) {
  const std::uint32_t a = *addr;
  const std::uint32_t top = a >> 24;
  // An address that already stands for a record is passed on, so a record is not wrapped a second
  // time.
  if (a == Q_RECORD_WRITE_ADDR) return QWriteKind::kKeep;
  // The exact addresses are tested before the switch: 0x1054 and 0x3000 have top byte 0x00 and
  // would otherwise be kept unchanged, and 0xF600000B would fall to the default.
  if (a == 0x1054) {
    *addr = 0xEF101054;
    return QWriteKind::kKeep;
  }
  if (a == 0x3000) return QWriteKind::kRecord0;
  if (a == 0xF600000B) return QWriteKind::kRecord0;
  switch (top) {
    case 0x00:
      return QWriteKind::kKeep;
    // The block number moves down one byte and the low 16 bits stay: 0x1000200 becomes 0xEF010200.
    case 0x01:
      *addr = 0xEF010000 + (a & 0xFFFF);
      return QWriteKind::kKeep;
    // Unlike the other blocks, this one keeps 24 bits and gets no block number of its own:
    // 0x2001B00 becomes 0xEF001B00.
    case 0x02:
      *addr = 0xEF000000 + (a & 0xFFFFFF);
      return QWriteKind::kKeep;
    // These blocks have no 0xEF equivalent here; the full register address travels inside the
    // record head instead.
    case 0x04:
    case 0x06:
    case 0x08:
    case 0x19:
      return QWriteKind::kRecord0;
    case 0x05:
      *addr = 0xEF050000 + (a & 0xFFFF);
      return QWriteKind::kKeep;
    case 0x07:
      *addr = 0xEF070000 + (a & 0xFFFF);
      return QWriteKind::kKeep;
    // The only block that goes to FPGA 1.
    case 0x1A:
      return QWriteKind::kRecord1;
    default:
      return QWriteKind::kKeep;
  }
}

// src_len: how many bytes the request's data really holds (a UMD length may exceed it).
en_err_code ConvertQWrite(pro_subcard_t &request, std::uint32_t *addr, std::uint8_t *work,
                          std::size_t work_size, std::uint32_t src_len) {
  if (addr == nullptr) return ACK_MANAGE_PARAM_INVALID;
  // Works on a copy: the record head needs the original address, and *addr must stay as it was if
  // the conversion fails.
  std::uint32_t converted = *addr;
  const QWriteKind rule = QWriteRule(&converted);
  if (rule == QWriteKind::kKeep) {
    *addr = converted;
    return ACK_OK;
  }
  auto &info = request.subcard_info;
  // A null pdata is accepted only with length 0, which yields a record consisting of the head
  // alone.
  if (!RecordFits(work, work_size, info.data_len) || (info.pdata == nullptr && info.data_len > 0)) {
    MLOG_ERROR("ERR: func_q_write_fpga_proc p* NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The data must move before the head is written. If pdata already points into work, writing the
  // head first would destroy the first data bytes.
  CopyOrZero(work + Q_RECORD_HEAD, info.data_len, info.pdata, src_len);
  WriteRecordHead(work, rule == QWriteKind::kRecord1 ? 1 : 0, *addr, info.data_len);
  // From here on the request refers to the work buffer, which must therefore outlive the sending
  // of the request.
  info.pdata = work;
  // Only now may the length grow: the head written above states the data without itself, while the
  // request must count both.
  info.data_len += Q_RECORD_HEAD;
  *addr = Q_RECORD_WRITE_ADDR;
  return ACK_OK;
}

en_err_code ConvertQRead(pro_subcard_t &request, std::uint32_t *addr, std::uint8_t *work,
                         std::size_t work_size, bool *is_record, std::uint32_t src_len) {
  // Cleared ahead of every return, so the caller never sees a stale value, even on an error.
  if (is_record != nullptr) *is_record = false;
  if (addr == nullptr) return ACK_MANAGE_PARAM_INVALID;
  const std::uint32_t a = *addr;
  const std::uint32_t top = a >> 24;
  // 0x1050 becomes 0xEF101050. This must precede the general rule below, which would leave both
  // addresses unchanged.
  if (a == 0x1050 || a == 0x1060) {
    *addr = 0xEF100000 + a;
    return ACK_OK;
  }
  // Reads translate just this block. A 0x01 address, which a write would rewrite, is passed on as
  // it is.
  if (top == 0x02) {
    *addr = 0xEF000000 + (a & 0xFFFFFF);
    return ACK_OK;
  }
  // 0xA0000001, other 0x00 addresses and everything without a rule are read as they are.
  if (top != 0x19 && top != 0x1A) return ACK_OK;

  // The request itself is not modified, unlike in ConvertQWrite: the record exists only in work.
  const auto &info = request.subcard_info;
  // Room is demanded for the data as well as the head, although the caller sends the head alone. A
  // null pdata is allowed and leaves zeros behind the head.
  if (!RecordFits(work, work_size, info.data_len)) {
    MLOG_ERROR("ERR: func_q_read_fpga_proc p* NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  CopyOrZero(work + Q_RECORD_HEAD, info.data_len, info.pdata, src_len);
  WriteRecordHead(work, top == 0x1A ? 1 : 0, a, info.data_len);
  *addr = Q_RECORD_READ_ADDR;
  if (is_record != nullptr) *is_record = true;
  return ACK_OK;
}

}  // namespace

// Accepts 0x7700 to 0x770F. An output model such as 0x7746 masks to 0x7740 and fails.
bool BUSL_IsInputCard(std::uint16_t model_id) { return (model_id & 0xFFF0) == 0x7700; }

// Base plus packet offset plus channel offset: GAMMA_TALBE, channel 2, packet 3 of size 512 gives
// 0x4000000 + 0x600 + 0x200000 = 0x4200600. The result is not yet converted for Q cards. On false,
// *addr is left untouched.
bool BUSL_FuncCodeAddress(en_card_sys_version family, std::uint16_t model_id, en_func_module code,
                          std::uint8_t channel, std::uint16_t pack_size, std::uint16_t pack_num,
                          std::uint32_t *addr) {
  const CodeRule *rule = RuleOf(code);
  if (rule == nullptr || addr == nullptr) return false;
  const bool input = BUSL_IsInputCard(model_id);
  // Only DF cards take the DF map; a card of any other family is addressed as Q.
  const Base &base = family == EN_CARD_VERSION_DF ? (input ? rule->df_input : rule->df)
                                                  : (input ? rule->q_input : rule->q);
  if (base.fixed) {
    *addr = base.addr;
  } else {
    *addr = base.addr + PackTerm(pack_size, pack_num) + rule->step * channel;
  }
  return true;
}

// Returns 0 on failure, but 0 is also a real address, for instance for the first packet of
// SUBCARD_LOG_READ on channel 0. Use BUSL_FuncCodeAddress where the two must be told apart. UMD
// codes yield 0 here as well.
std::uint32_t GetSubCardProtoAddr(std::uint8_t slot, std::uint16_t model_id, en_func_module code,
                                  std::uint8_t channel, std::uint16_t pack_size,
                                  std::uint16_t pack_num) {
  std::uint32_t addr = 0;
  if (!BUSL_FuncCodeAddress(func_check_card_sys_version(slot), model_id, code, channel, pack_size,
                            pack_num, &addr))
    return 0;
  return addr;
}

// Handles three ranges of codes: fonts, configuration entries and the update register. data_len
// may be null and is written only for configuration codes. On false neither output has been
// changed.
bool GetUmdCardProtoAddr(std::uint16_t model_id, en_func_module code, std::uint8_t channel,
                         std::uint16_t pack_size, std::uint16_t pack_num, std::uint32_t *addr,
                         std::uint32_t *data_len) {
  if (addr == nullptr) return false;
  const std::uint32_t pack = PackTerm(pack_size, pack_num);

  if (code >= UMD0_IN_FONT_BIN && code <= UMD2_OUT_PGM_FONT_BIN) {
    // The arithmetic depends on the enum order: input, PVW, PGM, each with UMD 0, 1, 2. Offset 4
    // gives group 1 and k 1, the PVW font of UMD 1.
    const int group = (code - UMD0_IN_FONT_BIN) / 3;
    const int k = (code - UMD0_IN_FONT_BIN) % 3;
    const FontTable &table = group == 0   ? input_umd_file_addr.t
                             : group == 1 ? output_pvw_umd_file_addr.t
                                          : output_pgm_umd_file_addr.t;
    const umd_addr_info_t *row = FindFontRow(table[k], model_id);
    if (row == nullptr) return false;
    // 0x770A keeps one font area per pair of channels.
    const std::uint32_t slot = model_id == 0x770A ? channel / 2u : channel;
    *addr = row->baseAddr + pack + row->slotStep * slot;
    return true;
  }

  if (code >= UMD0_IN_CFG && code <= UMD2_OUT_PGM_CFG) {
    const int group = (code - UMD0_IN_CFG) / 3;
    const int k = (code - UMD0_IN_CFG) % 3;
    // Groups 1 and 2 search the same table; PVW differs only by the offset added below. UMD 1,
    // channel 1, PVW on 0x7746 gives 0x1902A051 + 0x60 + 0x1000 = 0x1902B0B1.
    const umd_cfg_addr_info_t *row =
        FindCfgRow(group == 0 ? input_umd_cfg_addr : output_pgm_umd_cfg_addr, model_id);
    if (row == nullptr) return false;
    for (const auto &para : row->umd_para) {
      // The rows hold channels 0 to 3, so a higher channel matches nothing and the function
      // returns false. Fonts have no such limit.
      if (para.inedx != channel) continue;
      const umd_cfg_addr_t &entry = para.umd_addr[k];
      if (data_len != nullptr) *data_len = entry.paraLen;
      *addr = entry.baseAddr + pack + (group == 1 ? kPvwCfgOffset : 0);
      return true;
    }
    return false;  // no entry for this channel
  }

  // One register for all: model, channel and packet are ignored.
  if (code == UMD_IN_CFG_UPDATE) {
    *addr = kUmdCfgUpdateAddr;
    return true;
  }
  return false;
}

en_card_sys_version get_subcard_sys_version(const pro_subcard_t &request) {
  const auto &info = request.subcard_info;
  // Any flag value other than DF counts as Q.
  const auto from_flag = [&info] {
    return info.df_q_flag == EN_CARD_VERSION_DF ? EN_CARD_VERSION_DF : EN_CARD_VERSION_Q;
  };
  // For this code the request's flag decides even when the slot is an ordinary one.
  if (request.func_code == TLV_SET_FILE_ATTRIBUTE) return from_flag();
  // Slot 255 is not looked up; the family has to come from the flag in the request.
  if (info.slot_id == 255) {
    const en_card_sys_version family = from_flag();
    MLOG_INFO("Qmcu: slot=255,en_card_sys=%d", static_cast<int>(family));
    return family;
  }
  return func_check_card_sys_version(info.slot_id);
}

// False for unknown and UMD codes too, so on Q cards the UMD addresses go through the conversion.
bool q_check_funcCode2val(en_func_module code) {
  const CodeRule *rule = RuleOf(code);
  return rule != nullptr && rule->direct_q;
}

// Gives the address before any Q conversion. The family comes from the slot alone, ignoring
// df_q_flag, and a UMD configuration code changes the request's data_len.
en_err_code get_subcard_busl_addr(pro_subcard_t &request, std::uint32_t *addr) {
  if (addr == nullptr) return ACK_MANAGE_PARAM_INVALID;
  const en_card_sys_version family = func_check_card_sys_version(request.subcard_info.slot_id);
  return RequestAddress(request, family, addr) ? ACK_OK : ACK_MANAGE_PARAM_INVALID;
}

en_err_code func_q_write_fpga_proc(pro_subcard_t &request, std::uint32_t *addr, std::uint8_t *work,
                                   std::size_t work_size) {
  // The current data_len is taken as the true size of pdata, so it must not have been replaced by
  // a table length beforehand.
  return ConvertQWrite(request, addr, work, work_size, request.subcard_info.data_len);
}

en_err_code write_analyse_conv_addr_data(pro_subcard_t &request, en_card_sys_version family,
                                         std::uint32_t *addr, std::uint8_t *work,
                                         std::size_t work_size) {
  if (addr == nullptr) return ACK_MANAGE_PARAM_INVALID;
  // Saved before RequestAddress can replace data_len. If the table says 13 bytes and the caller
  // supplied 10, a record gets those 10 and three zeros.
  const std::uint32_t src_len = request.subcard_info.data_len;
  std::uint32_t computed = 0;
  if (!RequestAddress(request, family, &computed)) return ACK_MANAGE_PARAM_INVALID;
  // DF and direct Q requests keep their own pdata, and work is not used for them.
  if (family != EN_CARD_VERSION_DF && !q_check_funcCode2val(request.func_code)) {
    const en_err_code err = ConvertQWrite(request, &computed, work, work_size, src_len);
    if (err != ACK_OK) return err;
  }
  *addr = computed;
  return ACK_OK;
}

en_err_code func_q_read_fpga_proc(pro_subcard_t &request, std::uint32_t *addr, std::uint8_t *work,
                                  std::size_t work_size, bool *is_record) {
  return ConvertQRead(request, addr, work, work_size, is_record, request.subcard_info.data_len);
}

en_err_code read_analyse_conv_addr_data(pro_subcard_t &request, en_card_sys_version family,
                                        std::uint32_t *addr, std::uint8_t *work,
                                        std::size_t work_size, std::uint32_t *request_len) {
  if (addr == nullptr || request_len == nullptr) return ACK_MANAGE_PARAM_INVALID;
  const auto &info = request.subcard_info;
  // This must be a copy: info refers to the request, so info.data_len shows the table's length
  // once RequestAddress has run.
  const std::uint32_t src_len = info.data_len;
  std::uint32_t computed = 0;
  if (!RequestAddress(request, family, &computed)) return ACK_MANAGE_PARAM_INVALID;

  const bool direct = family != EN_CARD_VERSION_DF && q_check_funcCode2val(request.func_code);
  if (family == EN_CARD_VERSION_DF || direct) {
    // The reply lands in the work buffer too, so it must hold what is requested.
    const std::uint32_t len = direct ? info.q_read_len : info.data_len;
    // A length of 0 needs no buffer, so work may then be null.
    if (len > 0 && (work == nullptr || work_size < len)) {
      MLOG_ERROR("ERR: read_analyse_conv_addr_data work buffer %zu < %u", work_size, len);
      return ACK_MANAGE_RAM_ERROR;
    }
    if (len > 0) CopyOrZero(work, len, info.pdata, src_len);
    *addr = computed;
    *request_len = len;
    return ACK_OK;
  }

  bool is_record = false;
  // Whether or not a record was built, the request length set below is Q_RECORD_HEAD; is_record is
  // not passed on to the caller.
  const en_err_code err = ConvertQRead(request, &computed, work, work_size, &is_record, src_len);
  if (err != ACK_OK) return err;
  *addr = computed;
  *request_len = Q_RECORD_HEAD;
  return ACK_OK;
}
