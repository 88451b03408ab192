// The multiviewer card against the in-process chassis: its switch to the multiviewer and
// back as whole traces of card and back-board writes, a Q card's in the DF form (DF and Q
// cards, the models that stay plain outputs), the genlock primitives' masks, blocks and
// refusals, the background colour's channels and its reset, and the masks marked from
// several threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_CrossManage.h"
#include "BUSL_ScreenManage.h"
#include "CardFrame.h"
#include "FakeFpga.h"
#include "InterfaceOnChassis.h"
#include "MIO_M21167.h"
#include "ScreenOnChassis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::CardWrite;
using testsupport::InProcessChassis;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::TestScreen;

// A slot is taken for online in these tests because Place puts one of these models in it;
// kInputModel stands for the input cards and kOutputModel for the plain outputs beside the
// multiviewer card.
constexpr std::uint16_t kInputModel = 0x7701;
constexpr std::uint16_t kOutputModel = 0x7746;
// A channel id is slot * 4 + channel, so id / 4 gives back the slot and id % 4 the channel's bit
// in the genlock masks.
constexpr std::uint8_t kMvrId = MVR_SLOT * 4;  // the card's first output channel
constexpr long kEnableAddr = 0x1900000E;
constexpr long kMaskAddr = 0x190003F0;
constexpr long kResetAddr = 0x1900000B;
constexpr long kDfGenlockAddr = 0x3000;
// The card's four output ports follow its first, port p: p's reference and own number go
// to the auxiliary FPGA's registers 0x23 + p and 0x43 + p.
constexpr bool kC17 = CHASSIS_ID == 17;
// The register numbers below follow from this port: 0x23 + 28 = 63 and 0x43 + 28 = 95 on chassis
// 17, 0x23 + 20 = 55 and 0x43 + 20 = 87 otherwise. Change the port and both registers have to move
// with it.
constexpr int kFirstPort = kC17 ? 28 : 20;
constexpr int kMvrRefCode = kC17 ? 37 : 29;
constexpr int kFirstRefReg = kC17 ? 63 : 55;
constexpr int kFirstIndexReg = kC17 ? 95 : 87;

// The blocks, field by field.
Bytes Res(int h, int v, int init) {
  // The block is built in wire order and compared byte for byte, so the width of a field matters
  // as much as its value: two 16-bit sizes, one byte and a 32-bit zero make 9 bytes.
  Bytes b;
  Put16(b, h);
  Put16(b, v);
  b.push_back(static_cast<std::uint8_t>(init));
  Put32(b, 0);
  return b;
}
Bytes Blend(int transparency) {
  // Transparency is the third byte; the rest is the same for the three blend channels, so the
  // expectations differ in that byte alone.
  Bytes b = {1, 0, static_cast<std::uint8_t>(transparency)};
  for (int v : {0, 1928, 0, 1088, 0, 0, 0, 0}) Put16(b, v);
  b.push_back(0);
  return b;
}
Bytes ShrinkBlock(int w, int h, std::uint32_t addr) {
  // The fields add up to 42 bytes (16 + 16 + 1 + 2 + 4 + 3), the length of the Zeros(42) block
  // that clears a scaler. A field added here has to be added there too.
  Bytes b;
  for (std::uint32_t v : {0x10000u, 0x10000u, 0u, 0u}) Put32(b, v);
  for (int v : {w, h, w, h, 0, 0, w, h}) Put16(b, v);
  b.push_back(0);  // lut
  Put16(b, 1920);
  Put32(b, addr);
  for (int i = 0; i < 3; ++i) b.push_back(0);
  return b;
}
Bytes ZoomBlock(std::uint32_t addr, int priority) {
  // This comes to 90 bytes, matching the Zeros(90) that clears a layer. The address has to be the
  // one the shrink block of the same picture got, or lie inside that canvas, since it ties the
  // layer to the picture.
  Bytes b;
  for (std::uint32_t v : {0x10000u, 0x10000u, 0u, 0u}) Put32(b, v);
  for (int v : {1920, 1080, 1920, 1080, 4, 4, 1920, 0}) Put16(b, v);
  Put32(b, addr);
  Put32(b, 0);  // image colour
  for (int v : {0, 1, 128, priority}) b.push_back(static_cast<std::uint8_t>(v));
  for (int v : {0, 0, 1920, 1080}) Put16(b, v);
  Put32(b, 0);
  Put32(b, 0);
  for (int v : {4, 4, 1924, 1084}) Put16(b, v);
  for (int i = 0; i < 5; ++i) Put32(b, 0);  // four phases, colour
  b.push_back(1);
  b.push_back(1);
  return b;
}
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
Bytes Csc13() {
  // Two leading zeros, nine bytes of 50 and a 16-bit zero make the 13 bytes. The layer colour
  // blocks of both card families use this form, while the Q card's output channels take QCsc.
  Bytes b = {0, 0};
  for (int i = 0; i < 9; ++i) b.push_back(50);
  Put16(b, 0);
  return b;
}
Bytes QCsc(int channel) {
  // Unlike Csc13, the Q form carries its channel inside the block as well, in the first byte, and
  // is 19 bytes long.
  Bytes b = {static_cast<std::uint8_t>(channel), 0, 6};
  for (int i = 0; i < 9; ++i) b.push_back(50);
  Put16(b, 0);  // hue
  Put16(b, 0);  // colour temperature
  for (int i = 0; i < 3; ++i) b.push_back(0);
  return b;
}
Bytes QGenlock(int channel, int enable, int sync, int h, int v, int freq, int adjust) {
  // The connector is named by the first byte, because the block goes to channel 0 of
  // TLV_GENLOCK_SET whichever connector it is for.
  Bytes b = {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(enable),
             static_cast<std::uint8_t>(sync)};
  Put32(b, 0);
  Put16(b, h);
  Put16(b, v);
  Put16(b, freq);
  b.push_back(static_cast<std::uint8_t>(adjust));
  return b;
}
Bytes U32(std::uint32_t v) {
  Bytes b;
  Put32(b, v);
  return b;
}
Bytes Byte(int v) { return {static_cast<std::uint8_t>(v)}; }

bool IsModel(std::uint16_t model, std::initializer_list<std::uint16_t> models) {
  for (std::uint16_t m : models)
    if (m == model) return true;
  return false;
}
bool Mixing(std::uint16_t model) {
  // These models differ from the others in two expected values: blend channel 1 gets 0x80 when the
  // multiviewer is switched on, and background group 0 goes to colour channel 4 instead of 0.
  return IsModel(model, {0x774B, 0x774A, 0x774E, 0x7747, 0x774D, 0x774F});
}

// The chassis of a test: the multiviewer card and the online input and output cards.
struct Chassis {
  std::uint16_t mvr_model;
  // Chooses the Q address table, the longer colour and genlock blocks and the omission of the
  // reset byte for the multiviewer card; the other slots are treated as DF.
  bool q;
  std::vector<std::uint8_t> inputs;
  std::vector<std::uint8_t> outputs;  // beside the multiviewer card, in slot order
};

// Fixture that places a chassis and builds the expected writes from it. Build has to run before
// Mvr, Genlock, Enabled or Disabled, because they read the model, family and slot lists it stores.
class MvrCard : public testsupport::InterfaceOnChassis {
 protected:
  // The base set-up comes first, since root_ is used right after it; the auxiliary manager is
  // added because the switch reads its test pattern settings.
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
  }
  // Requests the chassis counts as bad are checked here, so each test of this fixture fails on one
  // without a check of its own. The manager goes before the base tears down what it was attached
  // to.
  void TearDown() override {
    ExpectNoBadRequests();
    root_->AuxiliaryManage.reset();
    InterfaceOnChassis::TearDown();
  }

  // Called once per case in the table tests, so it replaces the stored chassis, the placed cards
  // and the crosspoint manager together. The multiviewer card is added last and is the one entry
  // that can be a Q card.
  void Build(const Chassis &c) {
    chassis = c;
    std::vector<Placed> cards;
    for (std::uint8_t slot : c.inputs) cards.push_back({slot, kInputModel});
    for (std::uint8_t slot : c.outputs) cards.push_back({slot, kOutputModel});
    cards.push_back({MVR_SLOT, c.mvr_model, c.q});
    Place(cards);
    root_->CrossManage = BUSL_CreateCrossManageStruct();
    root_->CrossManage->M21167 = MIO_M21167ClassCreate();
    // Each connector's own preset totals, to show whose the Q genlock block carries.
    for (std::uint8_t k = 0; k < 4; ++k) {
      // The totals become 2200 + k and 1125 + k, so connector 2 has 2202 and 1127 and a block that
      // carried another connector's values would not match. The hold ends with each pass of the
      // loop.
      BUSL_InterfaceHold hold(im(), MVR_SLOT, k);
      ASSERT_TRUE(hold.data().presetTimingData->SetObjectInt("horizontal", "totalTime", 2200 + k));
      ASSERT_TRUE(hold.data().presetTimingData->SetObjectInt("vertical", "totalTime", 1125 + k));
    }
  }

  // What the expected traces are made of.
  bool Q(std::uint8_t slot) const { return slot == MVR_SLOT && chassis.q; }
  // Finds the register address with the table of the card's own family, then passes it through the
  // Q-to-DF conversion, so that one expected trace form serves both. A failed lookup fails the
  // test at this point rather than as an unexplained difference in the trace.
  CardWrite Card(std::uint8_t slot, en_func_module code, int channel, Bytes data) {
    std::uint32_t addr = 0;
    EXPECT_TRUE(BUSL_FuncCodeAddress(Q(slot) ? EN_CARD_VERSION_Q : EN_CARD_VERSION_DF, Model(slot),
                                     code, static_cast<std::uint8_t>(channel), 0, 0, &addr));
    return {slot, static_cast<long>(vchassis::DfAddressOfQDirect(addr)), std::move(data)};
  }
  CardWrite Mvr(en_func_module code, int channel, Bytes data) {
    return Card(MVR_SLOT, code, channel, std::move(data));
  }
  bool Online(std::uint8_t slot) const {
    for (std::uint8_t s : chassis.outputs)
      if (s == slot) return true;
    return false;
  }
  // The output slots beside the multiviewer card's with their picture number k from 1.
  static std::vector<std::pair<std::uint8_t, int>> OtherOutputs() {
    // k comes from the slot's position, not from a running count, so leaving out the multiviewer
    // slot or an offline card does not renumber the rest: the first output slot is 1, the third is
    // 3.
    std::vector<std::pair<std::uint8_t, int>> out;
    for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
      if (slot != MVR_SLOT)
        out.push_back({static_cast<std::uint8_t>(slot), slot - OUTPUT_SLOT_FIRST + 1});
    return out;
  }

  // One channel's genlock marked (1) or released (0) from the masks before it, and its
  // sync-type block.
  void Genlock(std::vector<CardWrite> &t, int k, int status, int sync, std::uint8_t *mask,
               std::uint8_t *reset) {
    // Bit k of the mask and bit k + 4 of the reset byte belong to channel k. The changes go
    // through the pointers, so four calls from zero yield masks 0x01, 0x03, 0x07, 0x0F and reset
    // bytes 0x10, 0x30, 0x70, 0xF0.
    if (status == 1) {
      *mask |= 1 << k;
      *reset |= 1 << (k + 4);
    } else {
      *mask &= ~(1 << k);
      *reset &= ~(1 << (k + 4));
    }
    // For these two models the stored mask still changes, but no mask byte is expected on the
    // link.
    if (!IsModel(chassis.mvr_model, {0x774C, 0x774D}))
      t.push_back(Fpga(MVR_SLOT, kMaskAddr, Byte(*mask)));
    // A release clears the stored reset bit without sending it, so the reset byte is expected when
    // marking, and not at all from a Q card.
    if (status == 1 && !chassis.q) t.push_back(Fpga(MVR_SLOT, kResetAddr, Byte(*reset)));
    if (!chassis.q) {
      t.push_back(Fpga(MVR_SLOT, kDfGenlockAddr,
                       {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(status),
                        static_cast<std::uint8_t>(sync), 1}));
    } else {
      t.push_back(Mvr(TLV_GENLOCK_SET, 0, QGenlock(k, status, sync, 2200 + k, 1125 + k, 6000, 1)));
    }
  }

  // The multiviewer switched on, in the order its set-up runs, without the copy mode's
  // writes; `mask` and `reset` are the masks of the card before.
  std::vector<CardWrite> Enabled(std::uint8_t mask, std::uint8_t reset) {
    std::vector<CardWrite> t;
    // With two inputs and two outputs online this gives 5 + 5 + 2 = 12 writes: groups 0 and 1 send
    // input channel 0 and output channel 0 or 1, group 2 sends input channel 1 alone.
    for (int group = 0; group < 3; ++group) {
      // Set again for each group, so the first input card of each group carries 1 and the later
      // ones 0.
      int init = 1;
      for (std::uint8_t slot : chassis.inputs) {
        t.push_back(Card(slot, MVR_RES, group > 1 ? 1 : 0, Res(1920, 2160, init)));
        init = 0;
      }
      if (group > 1) continue;
      for (std::uint8_t slot : chassis.outputs)
        t.push_back(Card(slot, MVR_RES, group, Res(1920, 1080, 0)));
      t.push_back(Mvr(MVR_RES, group, Res(1920, 1080, 0)));  // still an output card
    }
    t.push_back(Mvr(PVW2PGM, 0, Blend(0x80)));
    t.push_back(Mvr(PVW2PGM, 1, Blend(Mixing(chassis.mvr_model) ? 0x80 : 0)));
    t.push_back(Mvr(PVW2PGM, 2, Blend(0)));
    t.push_back(Mvr(MVR_BLENDER_MODE, 1, Byte(1)));

    // Picture 0 is the input cards' canvas. Scalers 0 and 8 are given the same address, and the
    // other pictures follow the same pairing of k with k + 8.
    t.push_back(Mvr(SHRINK_PARAM, 0, ShrinkBlock(1920, 2160, 0x1000000)));
    t.push_back(Mvr(SHRINK_PARAM, 8, ShrinkBlock(1920, 2160, 0x1000000)));
    for (auto [slot, k] : OtherOutputs()) {
      if (!Online(slot)) continue;
      // Canvases lie 0x900000 apart after the input one: k = 1 starts at 0x1900000 and k = 3 at
      // 0x2B00000. Offline slots are passed over here and cleared in the second loop, an order the
      // comparison depends on.
      t.push_back(Mvr(SHRINK_PARAM, k, ShrinkBlock(1920, 1080, 0x1000000 + k * 0x900000)));
      t.push_back(Mvr(SHRINK_PARAM, k + 8, ShrinkBlock(1920, 1080, 0x1000000 + k * 0x900000)));
    }
    // A layer's channel is scaler * 16 + output, so the third of these is 8 * 16 + 2 = 130. The
    // second starts 0xFD200 into the same canvas, which is 1036800 or 1920 * 1080 / 2.
    t.push_back(Mvr(ZOOM_PARAM, 0 * 16 + 0, ZoomBlock(0x1000000, 7)));
    t.push_back(Mvr(ZOOM_PARAM, 0 * 16 + 1, ZoomBlock(0x10FD200, 7)));
    t.push_back(Mvr(ZOOM_PARAM, 8 * 16 + 2, ZoomBlock(0x1000000, 7)));
    for (auto [slot, k] : OtherOutputs()) {
      if (Online(slot)) {
        // Priority falls as k rises, from 7 for the input picture to 6 for k = 1 and 4 for k = 3.
        t.push_back(Mvr(ZOOM_PARAM, k * 16, ZoomBlock(0x1000000 + k * 0x900000, 7 - k)));
        t.push_back(Mvr(ZOOM_PARAM, (k + 8) * 16 + 1, ZoomBlock(0x1000000 + k * 0x900000, 7 - k)));
      } else {
        // A slot without an online card has both its scalers and both its layers zeroed, four
        // writes in place of the two zoom blocks.
        t.push_back(Mvr(SHRINK_PARAM, k, Zeros(42)));
        t.push_back(Mvr(SHRINK_PARAM, k + 8, Zeros(42)));
        t.push_back(Mvr(ZOOM_PARAM, k * 16, Zeros(90)));
        t.push_back(Mvr(ZOOM_PARAM, (k + 8) * 16 + 1, Zeros(90)));
      }
    }
    Bytes pattern;
    Put16(pattern, 0x200);
    pattern.resize(11, 0);
    for (int ch = 0; ch < 4; ++ch) t.push_back(Mvr(TEST_PATTERN, ch, pattern));
    // The Q card changes the block here, 19 bytes for 13, but in the layer loop below it changes
    // the function code and keeps the 13 bytes.
    for (int ch = 0; ch < 3; ++ch) t.push_back(Mvr(CSC, ch, chassis.q ? QCsc(ch) : Csc13()));
    for (int layer = 0; layer < 16; ++layer)
      t.push_back(Mvr(chassis.q ? Q_LAYER_CSC : LAYER_CSC, layer * 4, Csc13()));
    for (int ch = 0; ch < 3; ++ch) t.push_back(Mvr(GAMMA_CMD, ch, {0, 0, 100, 0}));

    for (int k = 0; k < 4; ++k) {
      // The reference and index writes alternate port by port. Off chassis 17 the first pair is 29
      // to register 55 and 20 to register 87, the last 29 to 58 and 23 to 90.
      t.push_back(Board(kFirstRefReg + k, Byte(kMvrRefCode)));
      t.push_back(Board(kFirstIndexReg + k, Byte(kFirstPort + k)));
    }
    t.push_back(Board(0x02, Byte(1)));
    // Channel 0 is marked with sync type 0 and the other three with 1. mask and reset are by-value
    // parameters, so they build up here without touching the caller's.
    for (int k = 0; k < 4; ++k) Genlock(t, k, 1, k == 0 ? 0 : 1, &mask, &reset);

    // 0x323232 is 50, 50, 50, the grey the switch also stores in the screen's background colour.
    // Group 2, channel 6, gets no write when switching on, though Disabled clears it.
    t.push_back(Mvr(PGM_PVW_BG_COLOR, Mixing(chassis.mvr_model) ? 4 : 0, U32(0x323232)));
    t.push_back(Mvr(PGM_PVW_BG_COLOR, 5, U32(0x323232)));
    // The enable byte closes the set-up, after the scalers, layers, references and colours are in
    // place; what remains of the switch is the copy mode.
    t.push_back(Fpga(MVR_SLOT, kEnableAddr, Byte(1)));
    return t;
  }

  // Plain output, likewise.
  std::vector<CardWrite> Disabled(std::uint8_t mask, std::uint8_t reset) {
    std::vector<CardWrite> t;
    // Releasing comes first, the reverse of Enabled, where genlock is near the end. From 0x0F the
    // masks sent are 0x0E, 0x0C, 0x08 and 0x00.
    for (int k = 0; k < 4; ++k) Genlock(t, k, 0, 0, &mask, &reset);
    Bytes timing;
    // Some of the values derive from others: 1920 + 148 = 2068 and 1080 + 36 = 1116, so a change
    // to an active size or to those offsets has to be carried through.
    for (int v : {2200, 1920, 44, 148, 2068, 1125, 1080, 5, 36, 1116}) Put16(timing, v);
    t.push_back(Board(0x100, timing));
    // The 16 scalers are zeroed whether or not their slots are online, so this trace does not
    // depend on the output list.
    for (int s = 0; s < 16; ++s) t.push_back(Mvr(SHRINK_PARAM, s, Zeros(42)));
    t.push_back(Mvr(ZOOM_PARAM, 0, Zeros(90)));
    // Layers are cleared output by output: those of output 0, then of output 1, then channel 130.
    // Enabled instead goes picture by picture, so the two loops cannot be shared.
    for (auto [slot, k] : OtherOutputs()) t.push_back(Mvr(ZOOM_PARAM, k * 16, Zeros(90)));
    t.push_back(Mvr(ZOOM_PARAM, 1, Zeros(90)));
    for (auto [slot, k] : OtherOutputs()) t.push_back(Mvr(ZOOM_PARAM, (k + 8) * 16 + 1, Zeros(90)));
    t.push_back(Mvr(ZOOM_PARAM, 8 * 16 + 2, Zeros(90)));
    t.push_back(Mvr(PGM_PVW_BG_COLOR, Mixing(chassis.mvr_model) ? 4 : 0, U32(0)));
    t.push_back(Mvr(PGM_PVW_BG_COLOR, 5, U32(0)));
    t.push_back(Mvr(PGM_PVW_BG_COLOR, 6, U32(0)));
    t.push_back(Mvr(PVW2PGM, 0, Blend(0x80)));
    // Blend channel 1 returns to 0 even on the mixing models, and channel 2 takes the 0x80 it
    // lacks while the multiviewer is on.
    t.push_back(Mvr(PVW2PGM, 1, Blend(0)));
    t.push_back(Mvr(PVW2PGM, 2, Blend(0x80)));
    t.push_back(Mvr(MVR_BLENDER_MODE, 1, Byte(0)));
    t.push_back(Fpga(MVR_SLOT, kEnableAddr, Byte(0)));
    return t;
  }
  // What the copy mode the switch ends with writes, run once more on its own.
  std::vector<CardWrite> CopyMode() {
    // The expected tail is recorded from the device instead of written out, so these tests check
    // that the copy mode ends the switch, not what it contains. Call it after the switch has been
    // traced, with the card in its new state.
    return TraceOf([&] { device().BUSL_SetSlotInterfaceCopyMode(MVR_SLOT, 1); });
  }
  static std::vector<CardWrite> Join(std::vector<CardWrite> a, const std::vector<CardWrite> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Returned by reference so that a test can preset the byte as well as read it. The arrays are
  // indexed from the first output slot, not by slot number.
  std::uint8_t &MvrMask() { return root_->subCard_genlockEnsta[MVR_SLOT - OUTPUT_SLOT_FIRST]; }
  std::uint8_t &MvrReset() { return root_->subCard_OutputRestEn[MVR_SLOT - OUTPUT_SLOT_FIRST]; }
  en_slot_card_type CardType() {
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(MVR_SLOT, &record);
    return record.cardType;
  }
  // The crosspoint writes `run` makes.
  std::vector<InProcessChassis::PlatRequest> CrosspointWrites(const std::function<void()> &run) {
    // Remembers how many requests there were before `run` and filters those added since, so set-up
    // writes and earlier calls do not count.
    const std::size_t from = chassis_->PlatRequests().size();
    run();
    std::vector<InProcessChassis::PlatRequest> out;
    const std::vector<InProcessChassis::PlatRequest> all = chassis_->PlatRequests();
    for (std::size_t n = from; n < all.size(); ++n)
      if (all[n].kind == "crosspoint" && all[n].cmd == "write") out.push_back(all[n]);
    return out;
  }

  Chassis chassis{};
};

// Inputs in the first and third input slots, outputs in the first and third output slots:
// the gaps get no canvas and zero scaler blocks.
const std::vector<std::uint8_t> kInputs = {INPUT_SLOT_FIRST, INPUT_SLOT_FIRST + 2};
const std::vector<std::uint8_t> kOutputs = {OUTPUT_SLOT_FIRST, OUTPUT_SLOT_FIRST + 2};

// ---------------------------------------------------------------------------------------
// The switch

TEST_F(MvrCard, EnableAndDisableSendTheirWholeSetInOrder) {
  const struct {
    const char *what;
    std::uint16_t model;
    bool q;
  } cases[] = {
      {"DF card", 0x7746, false},
      {"DF card that mixes its second blend channel", 0x774B, false},
      {"Q card: its colour forms and genlock block", 0x774B, true},
  };
  // One screen goes through on and off in each case. The off half starts from the masks 0x0F and
  // 0xF0 that the on half left, and ends at zero, where the next case's Enabled(0, 0) begins.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Build({c.model, c.q, kInputs, kOutputs});
    TestScreen s(MvrScreenType);
    const std::vector<CardWrite> on =
        TraceOf([&] { EXPECT_EQ(MVR_SetEnable(s.screen, 1), ACK_OK); });
    EXPECT_EQ(on, Join(Enabled(0, 0), CopyMode()));
    EXPECT_EQ(CardType(), EN_CARD_MVR);
    EXPECT_EQ(MvrMask(), 0x0F);
    EXPECT_EQ(MvrReset(), 0xF0);
    EXPECT_EQ(data(MVR_SLOT, 0).refVS_sta, 1);
    EXPECT_EQ(data(MVR_SLOT, 0).refVS_value, kMvrRefCode);
    EXPECT_EQ(testsupport::Stored(s.screen->pScreenBKgroundColorData), R"({"R":50,"G":50,"B":50})");

    const std::vector<CardWrite> off =
        TraceOf([&] { EXPECT_EQ(MVR_SetEnable(s.screen, 0), ACK_OK); });
    EXPECT_EQ(off, Join(Disabled(0x0F, 0xF0), CopyMode()));
    EXPECT_EQ(CardType(), EN_CARD_OUTPUT);
    EXPECT_EQ(MvrMask(), 0);
    EXPECT_EQ(MvrReset(), 0);
  }
}

TEST_F(MvrCard, EnableChainsTheOnlineInputCardsToTheCard) {
  Build({0x774B, false, kInputs, kOutputs});
  TestScreen s(MvrScreenType);
  const auto made = CrosspointWrites([&] { MVR_SetEnable(s.screen, 1); });
  // The same two manager calls are made directly, inputs before outputs, and must give the
  // crosspoint writes that the switch made, register, value and page alike.
  const auto replay = CrosspointWrites([&] {
    root_->CrossManage->InputCard_Mvr_Channel_Switch(kInputs.data(),
                                                     static_cast<std::uint8_t>(kInputs.size()));
    root_->CrossManage->OutputCard_Mvr_Channel_Switch();
  });
  // Two empty lists would agree, so the first check makes sure that something was written; the
  // size check keeps replay[i] within range.
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(made.size(), replay.size());
  for (std::size_t i = 0; i < made.size(); ++i)
    EXPECT_TRUE(made[i].reg == replay[i].reg && made[i].value == replay[i].value &&
                made[i].page == replay[i].page)
        << i;
}

TEST_F(MvrCard, ModelsWithoutAMultiviewerStayPlainOutputs) {
  const struct {
    std::uint16_t model;
    bool reached;  // the link sends nothing to a card of the "no model" id
  } cases[] = {{0x774C, true}, {0x774D, true}, {0x7747, true}, {CARD_MODEL_NONE, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    Build({c.model, false, kInputs, kOutputs});
    TestScreen s(MvrScreenType);
    // Enabling such a model answers ACK_OK, yet the trace is that of switching off from zero
    // masks, and the card type stays output.
    const std::vector<CardWrite> on =
        TraceOf([&] { EXPECT_EQ(MVR_SetEnable(s.screen, 1), ACK_OK); });
    std::vector<CardWrite> plain = Join(Disabled(0, 0), CopyMode());
    // The full trace is built first and the card writes are then dropped, which leaves what goes
    // to the back board, such as the timing block at 0x100.
    if (!c.reached) std::erase_if(plain, [](const CardWrite &w) { return w.slot != kBoard; });
    EXPECT_EQ(on, plain);
    EXPECT_EQ(CardType(), EN_CARD_OUTPUT);
  }
}

TEST_F(MvrCard, TheTestPatternOverlayFollowsTheSwitch) {
  Build({0x774B, false, kInputs, kOutputs});
  TestScreen s(MvrScreenType);
  MVR_SetEnable(s.screen, 1);
  MVR_SetEnable(s.screen, 0);
  // The zero count also makes the counts below exact: with the pattern on, one switch on and one
  // off log a single call with enable=0 and a single one with enable=2.
  EXPECT_EQ(log_.Count("Func_SlotMapping("), 0) << "no overlay drawn";
  root_->AuxiliaryManage->set_interface_test_pattern_stru.test_pattern_stru.enable = 1;
  MVR_SetEnable(s.screen, 1);
  MVR_SetEnable(s.screen, 0);
  const std::string slot = std::to_string(MVR_SLOT);
  EXPECT_EQ(log_.Count("Func_SlotMapping(slot=" + slot + ",enable=0)"), 1);
  EXPECT_EQ(log_.Count("Func_SlotMapping(slot=" + slot + ",enable=2)"), 1);
}

TEST_F(MvrCard, WithoutAScreenNothingIsSent) {
  Build({0x774B, false, kInputs, kOutputs});
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(MVR_SetEnable(nullptr, 1), ACK_PROTOCOL_JSON_INCOMPLETE); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(log_.Count("FAULT: BUSL_ScreenManage is NULL"), 1);
}

// ---------------------------------------------------------------------------------------
// The genlock primitives

TEST_F(MvrCard, MarkingAChannelSendsItsSlotsMaskAndOnDfCardsTheResetByte) {
  const struct {
    const char *what;
    std::uint16_t model;
    bool q;
    bool mask_sent, reset_sent;
  } cases[] = {
      {"DF", 0x774B, false, true, true},
      {"Q: no reset byte", 0x774B, true, true, false},
      {"a model without a mask", 0x774C, false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Build({c.model, c.q, {}, {}});
    // Channel 3 is marked beforehand to show that its bits survive: 0x08 | 0x02 = 0x0A and 0x80 |
    // 0x20 = 0xA0, and the release brings back 0x08 and 0x80.
    MvrMask() = 0x08;
    MvrReset() = 0x80;
    std::vector<CardWrite> want;
    if (c.mask_sent) want.push_back(Fpga(MVR_SLOT, kMaskAddr, Byte(0x0A)));
    if (c.reset_sent) want.push_back(Fpga(MVR_SLOT, kResetAddr, Byte(0xA0)));
    EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Func_SubOutput_GenlockENSta(kMvrId + 1, 1), ACK_OK); }),
              want);
    EXPECT_EQ(MvrMask(), 0x0A) << "bit 1";
    EXPECT_EQ(MvrReset(), 0xA0) << "bit 5";

    want.clear();
    // No reset byte is expected on release even from a DF card, although its stored bit is
    // cleared.
    if (c.mask_sent) want.push_back(Fpga(MVR_SLOT, kMaskAddr, Byte(0x08)));
    EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Func_SubOutput_GenlockENSta(kMvrId + 1, 0), ACK_OK); }),
              want);
    EXPECT_EQ(MvrMask(), 0x08);
    EXPECT_EQ(MvrReset(), 0x80);
  }
}

TEST_F(MvrCard, TheAuxCardsChannelsHaveMasksOfTheirOwn) {
  Place({{AUX_SLOT, 0x7748}});
  // Channel 2 of the slot, hence bit 2 of the mask (0x04) and bit 6 of the reset byte (0x40).
  const auto id = static_cast<std::uint8_t>(AUX_SLOT * 4 + 2);
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(Func_SubOutput_GenlockENSta(id, 1), ACK_OK); }),
            (std::vector<CardWrite>{Fpga(AUX_SLOT, kMaskAddr, Byte(0x04)),
                                    Fpga(AUX_SLOT, kResetAddr, Byte(0x40))}));
  EXPECT_EQ(root_->auxCard_genlockEnsta, 0x04);
  EXPECT_EQ(root_->auxCard_OutputRestEn, 0x40);
  for (int i = 0; i < OUTPUT_SLOT_NUM; ++i) EXPECT_EQ(root_->subCard_genlockEnsta[i], 0) << i;
}

// The channels of the AUX card and of the output cards are taken, at both ends of each
// range; ids of input slots, between the ranges and beyond the chassis have no mask.
TEST_F(MvrCard, PrimitivesTakeOnlyTheChannelsOfTheAuxAndOutputCards) {
  Build({0x774B, false, {INPUT_SLOT_FIRST}, {}});
  // On chassis 17 the ids 36 and 67 are slot 9 channel 0 and slot 16 channel 3, with 0 and 3 in
  // the AUX slot 0; otherwise 32 and 55 are in slots 8 and 13, with 56 and 59 in the AUX slot 14.
  const std::vector<int> taken =
      kC17 ? std::vector<int>{0, 3, 36, 67} : std::vector<int>{32, 55, 56, 59};
  const std::vector<int> refused =
      kC17 ? std::vector<int>{4, 20, 35, 68, 255} : std::vector<int>{0, 20, 31, 60, 255};
  for (int id : taken) {
    SCOPED_TRACE(id);
    const auto u = static_cast<std::uint8_t>(id);
    // Build placed no output card but the multiviewer's, so the test does not ask for ACK_OK, just
    // for an answer other than the refusal; the bit must be stored all the same.
    EXPECT_NE(Func_SubOutput_GenlockENSta(u, 1), ACK_MANAGE_PARAM_INVALID);
    EXPECT_NE(Func_SubOutput_genlock_synctype(u, 1, 1, EN_GENLOCK_SIGNAL_SYNCED),
              ACK_MANAGE_PARAM_INVALID);
    const std::uint8_t mask = id / 4 == AUX_SLOT
                                  ? root_->auxCard_genlockEnsta
                                  : root_->subCard_genlockEnsta[id / 4 - OUTPUT_SLOT_FIRST];
    EXPECT_EQ(mask >> (id % 4) & 1, 1);
  }
  EXPECT_EQ(log_.Count("FAULT: output_id ERROR"), 0);
  for (int id : refused) {
    SCOPED_TRACE(id);
    // Each store gets a non-zero pattern of its own, so a refused id that cleared one or copied
    // another over it would show.
    for (std::uint8_t &b : root_->subCard_genlockEnsta) b = 0xA5;
    for (std::uint8_t &b : root_->subCard_OutputRestEn) b = 0x5A;
    root_->auxCard_genlockEnsta = 0x3C;
    root_->auxCard_OutputRestEn = 0xC3;
    const auto u = static_cast<std::uint8_t>(id);
    const std::vector<CardWrite> sent = TraceOf([&] {
      EXPECT_EQ(Func_SubOutput_GenlockENSta(u, 1), ACK_MANAGE_PARAM_INVALID);
      EXPECT_EQ(Func_SubOutput_GenlockENSta(u, 0), ACK_MANAGE_PARAM_INVALID);
      EXPECT_EQ(Func_SubOutput_genlock_synctype(u, 1, 1, EN_GENLOCK_SIGNAL_SYNCED),
                ACK_MANAGE_PARAM_INVALID);
    });
    EXPECT_EQ(sent, std::vector<CardWrite>{});
    for (std::uint8_t b : root_->subCard_genlockEnsta) EXPECT_EQ(b, 0xA5);
    for (std::uint8_t b : root_->subCard_OutputRestEn) EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(root_->auxCard_genlockEnsta, 0x3C);
    EXPECT_EQ(root_->auxCard_OutputRestEn, 0xC3);
  }
  // Three refused calls for each of the five ids make 15 log lines, one per call.
  EXPECT_EQ(log_.Count("FAULT: output_id ERROR"), 3 * static_cast<int>(refused.size()));
}

TEST_F(MvrCard, SyncTypeBlocksOfBothFamilies) {
  const struct {
    const char *what;
    std::uint16_t model;
    bool q;
    en_extSignalIn_status signal;
    int h, v, adjust;
  } cases[] = {
      {"Q: the preset totals", 0x774B, true, EN_GENLOCK_SIGNAL_SYNCED, 2202, 1127, 1},
      {"0x774F: the active sizes", 0x774F, true, EN_GENLOCK_SIGNAL_SYNCING, 1280, 720, 1},
      {"a failed reference adjusts nothing", 0x774B, true, EN_GENLOCK_SIGNAL_FAILED, 2202, 1127, 0},
      {"DF: the short block", 0x774B, false, EN_GENLOCK_SIGNAL_OFF, 0, 0, 1},
      {"DF, failed", 0x774B, false, EN_GENLOCK_SIGNAL_FAILED, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Build({c.model, c.q, {}, {}});
    // The active size is made unlike the preset totals of connector 2, so the block shows which
    // pair it carries: 2202 x 1127, or 1280 x 720 on 0x774F.
    Size(MVR_SLOT, 2, 1280, 720);
    ASSERT_TRUE(data(MVR_SLOT, 2).presetTimingData->SetInt("refresh", 5994));
    // The last byte is 0 for a failed reference and 1 for the other signal states in the table.
    // The DF block has no room for sizes, so h and v are left at 0 in those rows.
    const CardWrite want =
        c.q ? Mvr(TLV_GENLOCK_SET, 0, QGenlock(2, 1, 3, c.h, c.v, 5994, c.adjust))
            : Fpga(MVR_SLOT, kDfGenlockAddr, {2, 1, 3, static_cast<std::uint8_t>(c.adjust)});
    EXPECT_EQ(TraceOf([&] {
                EXPECT_EQ(Func_SubOutput_genlock_synctype(kMvrId + 2, 1, 3, c.signal), ACK_OK);
              }),
              std::vector<CardWrite>{want});
  }
}

TEST_F(MvrCard, GenlockSettingTakesOnlyOnAndOff) {
  Build({0x774B, false, {}, {}});
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(_SetMVRGenlockSetting(2), ACK_MANAGE_PARAM_INVALID); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(log_.Count("FAULT: genlockEn > 1"), 1);
  // Shows that the value was refused before a channel was marked, not after.
  EXPECT_EQ(MvrMask(), 0);
}

// ---------------------------------------------------------------------------------------
// Background colour

TEST_F(MvrCard, BackgroundColourChannelsByGroupAndModel) {
  const struct {
    std::uint16_t model;
    std::uint8_t group;
    int channel;  // -1: refused
  } cases[] = {
      {0x7746, 0, 0}, {0x774B, 0, 4}, {0x774F, 0, 4}, {0x774E, 0, 4},  {0x7746, 1, 5},
      {0x774B, 1, 5}, {0x7746, 2, 6}, {0x774B, 2, 6}, {0x774B, 3, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " group " + std::to_string(c.group));
    Build({c.model, false, {}, {}});
    // The fourth field is set to all ones to show that it does not leak into the packed value,
    // 0x12 << 16 | 0x34 << 8 | 0x56 = 0x123456.
    const rgb_val_t colour{0x12, 0x34, 0x56, 0xFFFFFFFF};
    const std::uint32_t rgb = color_convet(&colour);
    EXPECT_EQ(rgb, 0x123456u);
    std::vector<CardWrite> want;
    // For the refused group 3 the expected trace stays empty, so a write sent along with the
    // refusal would fail the test.
    if (c.channel >= 0) want.push_back(Mvr(PGM_PVW_BG_COLOR, c.channel, U32(rgb)));
    EXPECT_EQ(TraceOf([&] {
                EXPECT_EQ(func_SetMVRBgColor(c.group, rgb),
                          c.channel >= 0 ? ACK_OK : ACK_MANAGE_PARAM_INVALID);
              }),
              want);
  }
}

TEST_F(MvrCard, BackgroundResetStoresGreyAndSendsIt) {
  Build({0x774B, false, {}, {}});
  TestScreen s(MvrScreenType);
  DAT_DataClass *colour = s.screen->pScreenBKgroundColorData;
  ASSERT_TRUE(colour->JsonToData(testsupport::Json(R"({"R":1,"G":2,"B":3})").get()));
  // Groups outside 0 to 2, tried here with 3 and -1, return -1 and leave the stored colour as it
  // was.
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(ResetBackgroundColor(s.screen, 3), -1); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(testsupport::Render(colour), R"({"R":1,"G":2,"B":3})");
  EXPECT_EQ(ResetBackgroundColor(s.screen, -1), -1);

  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(ResetBackgroundColor(s.screen, 2), 0); }),
            (std::vector<CardWrite>{Mvr(PGM_PVW_BG_COLOR, 6, U32(0x323232))}));
  EXPECT_EQ(testsupport::Stored(colour), R"({"R":50,"G":50,"B":50})");

  s.screen->pScreenBKgroundColorData = nullptr;
  EXPECT_EQ(ResetBackgroundColor(s.screen, 0), -1);
  EXPECT_EQ(log_.Count("FAULT: DAT_DataClass data is NULL"), 1);
  // Put back before the test ends, so that the screen is whole again when s is destroyed.
  s.screen->pScreenBKgroundColorData = colour;
}

// ---------------------------------------------------------------------------------------
// Threads

// Request threads of several ports and the genlock threads mark channels of one card at
// once: the masks keep every channel, and the byte the card got last holds them all.
class MvrGenlockThreads : public MvrCard {};

TEST_F(MvrGenlockThreads, ChannelsMarkedAtOnceAllReachTheCard) {
  Build({0x774B, false, {}, {}});
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([k] {
      // Odd rounds mark and even ones release, so round 19, the last, leaves each thread's channel
      // marked. A lost update from another thread would leave a bit missing in the final masks.
      for (int round = 0; round < kRounds; ++round)
        Func_SubOutput_GenlockENSta(static_cast<std::uint8_t>(kMvrId + k), round % 2 == 0 ? 0 : 1);
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(MvrMask(), 0x0F);
  EXPECT_EQ(MvrReset(), 0xF0);
  // -1 cannot equal a byte, so an address that was not written fails the checks. The last call
  // overall is some thread's final mark, made when the other three channels are marked for good,
  // so both last bytes must hold four bits.
  long last_mask = -1, last_reset = -1;
  for (const CardWrite &w : Trace(1)) {
    if (w.slot != MVR_SLOT || w.data.size() != 1) continue;
    if (w.addr == kMaskAddr) last_mask = w.data[0];
    if (w.addr == kResetAddr) last_reset = w.data[0];
  }
  EXPECT_EQ(last_mask, 0x0F);
  EXPECT_EQ(last_reset, 0xF0);
}

}  // namespace
