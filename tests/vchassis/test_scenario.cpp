// Scenario files: defaults for every missing key, model ids in either notation, refusals
// that name the key, and the shipped scenarios.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CardCapture.h"
#include "Chassis.h"
#include "Scenario.h"

namespace {

using vchassis::ChassisKind;
using vchassis::Family;
using vchassis::ParseScenario;
using vchassis::Scenario;

// No key is given, so each value checked is a default. A scenario file that leaves a key out gets
// the same value, and changing one here changes those files' chassis too.
TEST(Scenario, EmptyObjectGivesAWorkingDefaultChassis) {
  std::string error;
  auto s = ParseScenario("{}", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->chassis, ChassisKind::kC17);
  EXPECT_EQ(s->auxVersion, (std::array<uint8_t, 7>{3, 3, 1, 1, 0x20, 0x03, 0x25}));
  EXPECT_EQ(s->genlock.stable, 1);
  EXPECT_EQ(s->genlock.count, 2083333u);
  EXPECT_FALSE(s->mcu.needsFirmware);
  EXPECT_TRUE(s->power[0].present && s->power[1].present);
  EXPECT_EQ(s->power[0].volIn, 220);
  EXPECT_TRUE(s->cards.empty());
  EXPECT_FALSE(s->readsApplied);
  EXPECT_EQ(s->cardReplyAddress, 0x20000u);
  EXPECT_EQ(s->captureNotReady, 0u);
  EXPECT_EQ(s->otherFamily, vchassis::OtherFamily::kAck);
}

TEST(Scenario, CardModelIsANumberOrAHexString) {
  // All three spellings mean the same model, since 0x7706 is 30470. A string is read as
  // hexadecimal when it has the 0x prefix and as decimal otherwise.
  const char *cases[] = {R"(30470)", R"("0x7706")", R"("30470")"};
  for (const char *model : cases) {
    SCOPED_TRACE(model);
    std::string error;
    auto s = ParseScenario(std::string(R"({"cards":[{"slot":2,"model":)") + model + "}]}", &error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->cards.size(), 1u);
    EXPECT_EQ(s->cards[0].model, 0x7706);
    // With no family given the card is a DF card, and its board id is taken from its slot, 2.
    EXPECT_EQ(s->cards[0].family, Family::kDF);
    EXPECT_EQ(s->cards[0].boardId, 2);
  }
}

TEST(Scenario, UnusableValuesAreRefusedNamingTheKey) {
  struct Case {
    const char *json;
    const char *names;
  };
  // Several cases sit one step past a limit: 256 for a byte, 65536 for 16 bits, 4294967296 for 32
  // bits, and nine locks where eight are allowed. Others are valid alone but wrong for the card:
  // "modelHigh" without a family is refused because the card is then DF. Where a list has a good
  // entry before the bad one, the index in the message must point to the bad one.
  const Case cases[] = {
      {R"([1,2])", "not a JSON object"},
      {R"({"chassis":"C16"})", "chassis"},
      {R"({"chassis":"C15","cards":[{"slot":15,"model":1}]})", "cards[0].slot"},
      {R"({"cards":[{"model":1}]})", "cards[0].slot"},
      {R"({"cards":[{"slot":1}]})", "cards[0].model"},
      {R"({"cards":[{"slot":1,"model":1},{"slot":1,"model":2}]})", "used twice"},
      {R"({"cards":[{"slot":1,"model":"0xZZ"}]})", "cards[0].model"},
      {R"({"cards":[{"slot":1,"model":1,"family":"X"}]})", "cards[0].family"},
      {R"({"auxFpga":{"version":[1,2,3]}})", "auxFpga.version"},
      {R"({"power":[{},{},{}]})", "power"},
      {R"({"power":[{"mfrId":"fifteen letters"}]})", "power[0].mfrId"},
      {R"({"genlock":{"count":"lots"}})", "genlock.count"},
      {R"({"mcu":"none"})", "mcu"},
      {R"({"cards":[{"slot":1,"model":1,"reportsSlot":256}]})", "cards[0].reportsSlot"},
      {R"({"cards":[{"slot":1,"model":1,"identitySlot":-1}]})", "cards[0].identitySlot"},
      {R"({"cards":[{"slot":1,"model":1,"family":"Q","modelHigh":65536}]})", "cards[0].modelHigh"},
      {R"({"cards":[{"slot":1,"model":1,"modelHigh":1}]})", "cards[0].modelHigh: applies to Q"},
      {R"({"readsApplied":"yes"})", "readsApplied"},
      {R"({"cardReplyAddress":"0x30000"})", "cardReplyAddress"},
      {R"({"captureNotReady":-1})", "captureNotReady"},
      {R"({"otherFamily":"loud"})", "otherFamily"},
      {R"({"latencyUs":-1})", "latencyUs"},
      {R"({"powerUpMs":"soon"})", "powerUpMs"},
      {R"({"cards":[{"slot":1,"model":1,"erasePolls":-1}]})", "cards[0].erasePolls"},
      {R"({"cards":[{"slot":9,"model":"0x7746","bkgPolls":-1}]})", "cards[0].bkgPolls"},
      {R"({"cards":[{"slot":9,"model":"0x7746","bkgDone":"no"}]})",
       "cards[0].bkgDone: not a boolean"},
      {R"({"cards":[{"slot":1,"model":"0x7706","bkgPolls":2}]})",
       "cards[0].bkgPolls: applies to output cards"},
      {R"({"cards":[{"slot":0,"model":"0x7749","bkgDone":false}]})",
       "cards[0].bkgDone: applies to output cards"},
      {R"({"cards":[{"slot":1,"model":1,"logSize":4294967296}]})", "cards[0].logSize"},
      {R"({"cards":[{"slot":1,"model":1,"log":"ab","logSize":2}]})", "cards[0].logSize"},
      {R"({"faults":{"mode":"drop"}})", "faults"},
      {R"({"faults":[{"link":"eth","mode":"drop"},"drop"]})", "faults[1]"},
      {R"({"faults":{"link":"serial"}})", "faults"},
      {R"({"faults":[{"link":"serial","mode":"split"},7]})", "faults[1]"},
      {R"({"cards":[{"slot":9,"model":"0x7746","signals":[{"connector":0}]}]})",
       "cards[0].signals: apply to input cards"},
      {R"({"cards":[{"slot":1,"model":"0x7706","signals":{"connector":0}}]})",
       "cards[0].signals: not an array"},
      {R"({"cards":[{"slot":1,"model":"0x7706","signals":[{"width":1920}]}]})",
       "cards[0].signals[0]: connector missing"},
      {R"({"cards":[{"slot":1,"model":"0x7706","signals":[{"connector":0,"slot":1}]}]})",
       "cards[0].signals[0]: unknown member slot"},
      {R"({"cards":[{"slot":1,"model":"0x7706","locks":[1]}]})",
       "cards[0].locks: apply to output cards"},
      {R"({"cards":[{"slot":9,"model":"0x7746","locks":[1,2]}]})", "cards[0].locks[1]: must be"},
      {R"({"cards":[{"slot":9,"model":"0x7746","locks":[0,0,0,0,0,0,0,0,0]}]})",
       "cards[0].locks: at most 8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(ParseScenario(c.json, &error));
    // A part of the message is enough, so its wording may grow as long as the key, with its index,
    // stays in it.
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
  }
}

// A function that returns a value cannot use a fatal assertion, so a load failure is noted here
// and an empty result returned. Callers have to assert on it before they use the scenario.
std::optional<Scenario> Shipped(const char *file) {
  std::string error;
  auto s = vchassis::LoadScenarioFile(std::string(VCHASSIS_SCENARIO_DIR) + "/" + file, &error);
  EXPECT_TRUE(s) << error;
  return s;
}

// Each file must hold the AUX card, a card in the multiviewer slot, and at least one input and one
// output card of each family.
TEST(Scenario, ShippedScenariosFillBothChassis) {
  struct Case {
    const char *file;
    ChassisKind kind;
    int aux, first_output, multiviewer;
  };
  const Case cases[] = {{"c17-default.json", ChassisKind::kC17, 0, 9, 16},
                        {"c15-default.json", ChassisKind::kC15, 14, 8, 13},
                        {"c17-fibre.json", ChassisKind::kC17, 0, 9, 16},
                        {"c15-fibre.json", ChassisKind::kC15, 14, 8, 13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    auto s = Shipped(c.file);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chassis, c.kind);
    bool aux = false, mvr = false;
    int inputs[2] = {0, 0}, outputs[2] = {0, 0};  // by family
    for (const auto &card : s->cards) {
      // The comparison serves as an index: 0 for DF, 1 for Q.
      int f = card.family == Family::kQ;
      aux |= card.slot == c.aux;
      mvr |= card.slot == c.multiviewer;
      // The AUX card is left out before the split by slot. On C15 it sits in slot 14, above the
      // first output slot 8, and would otherwise count as an output.
      if (card.slot == c.aux) continue;
      (card.slot < c.first_output ? inputs : outputs)[f]++;
    }
    EXPECT_TRUE(aux);
    EXPECT_TRUE(mvr);
    EXPECT_GT(inputs[0], 0);
    EXPECT_GT(inputs[1], 0);
    EXPECT_GT(outputs[0], 0);
    EXPECT_GT(outputs[1], 0);
    EXPECT_TRUE(s->power[0].present && s->power[1].present);
    EXPECT_EQ(s->genlock.stable, 1);
  }
}

// The three-card start on each chassis: the AUX card, one input and one output card, in
// the same presence bits (C15 slot n - 1 holds what C17 slot n does).
TEST(Scenario, ThreeCardScenariosHoldTheAuxAnInputAndAnOutputCard) {
  struct Case {
    const char *file;
    ChassisKind kind;
    int slots[3];
  };
  const Case cases[] = {{"c17-three-cards.json", ChassisKind::kC17, {0, 3, 12}},
                        {"c15-three-cards.json", ChassisKind::kC15, {2, 11, 14}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    auto s = Shipped(c.file);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chassis, c.kind);
    ASSERT_EQ(s->cards.size(), 3u);
    // Cards are compared by position, so the order in which the scenario lists them matters as
    // well as their slots.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->cards[i].slot, c.slots[i]);
  }
}

// The HDR start on each chassis: every HDR-capable and copy-rule model in a slot of its
// kind (the DF and Q input cards as the HDR test expects them), an output card in the
// multiviewer position and the AUX card.
TEST(Scenario, HdrScenariosHoldEveryHdrAndCopyRuleModel) {
  struct Case {
    const char *file;
    ChassisKind kind;
    int aux, first_output, multiviewer;
  };
  const Case cases[] = {{"c17-hdr.json", ChassisKind::kC17, 0, 9, 16},
                        {"c15-hdr.json", ChassisKind::kC15, 14, 8, 13}};
  // The same list serves twice: each of these models must be in the scenario, and the card in the
  // multiviewer slot must be one of them.
  const uint16_t outputs[] = {0x774C, 0x774D, 0x774F, 0x7745, 0x7747, 0x774E};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    auto s = Shipped(c.file);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chassis, c.kind);
    // The map holds pointers into the scenario's card list, so that list must not change while the
    // map is in use.
    std::map<uint16_t, std::vector<const vchassis::CardConfig *>> by_model;
    for (const auto &card : s->cards) by_model[card.model].push_back(&card);
    // If a model occurs more than once, the first card in file order is returned; if it is
    // missing, the result is null, which callers check before reading the card.
    auto one = [&](uint16_t model) -> const vchassis::CardConfig * {
      auto it = by_model.find(model);
      return it == by_model.end() ? nullptr : it->second.front();
    };
    for (uint16_t model : outputs) {
      SCOPED_TRACE(model);
      const vchassis::CardConfig *card = one(model);
      ASSERT_NE(card, nullptr);
      EXPECT_GE(card->slot, c.first_output);
      // The lower bound alone would accept the AUX slot on C15, because 14 is not below 8.
      EXPECT_NE(card->slot, c.aux);
    }
    const vchassis::CardConfig *df = one(0x7709), *q = one(0x770A);
    // Both pointers are checked first, because the lines below read through them.
    ASSERT_TRUE(df && q);
    EXPECT_EQ(df->family, Family::kDF);
    EXPECT_EQ(q->family, Family::kQ);
    EXPECT_LT(df->slot, c.first_output);
    EXPECT_LT(q->slot, c.first_output);
    bool aux = false, mvr = false;
    for (const auto &card : s->cards) {
      // Either AUX model is accepted, but it has to be in the AUX slot.
      aux |= card.slot == c.aux && (card.model == 0x7748 || card.model == 0x7749);
      mvr |= card.slot == c.multiviewer &&
             std::find(std::begin(outputs), std::end(outputs), card.model) != std::end(outputs);
    }
    EXPECT_TRUE(aux);
    EXPECT_TRUE(mvr);
  }
}

// The multiviewer and fibre start on each chassis: the multiviewer card 0x774B (its first
// layout single-link, so the program makes the multiviewer screens) in the multiviewer
// slot, a DF 0x774C and a Q 0x774D in output slots beside it, and the fibre models of both
// families wherever the slots allow.
TEST(Scenario, FibreScenariosHoldTheMultiviewerAndTheFibreCards) {
  struct Case {
    const char *file;
    int first_output, multiviewer;
  };
  const Case cases[] = {{"c17-fibre.json", 9, 16}, {"c15-fibre.json", 8, 13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    auto s = Shipped(c.file);
    ASSERT_TRUE(s);
    // Whole combinations are stored, so a right model in the wrong slot or family is not found.
    std::set<std::tuple<int, uint16_t, Family>> cards;
    std::set<std::pair<uint16_t, Family>> outputs;
    for (const auto &card : s->cards) {
      cards.emplace(card.slot, card.model, card.family);
      // The upper bound keeps the multiviewer card out of the output set. On C15 it also keeps out
      // the AUX card in slot 14.
      if (card.slot >= c.first_output && card.slot < c.multiviewer)
        outputs.emplace(card.model, card.family);
    }
    EXPECT_TRUE(cards.count({c.multiviewer, 0x774B, Family::kDF}));
    EXPECT_TRUE(outputs.count({0x774C, Family::kDF}));
    EXPECT_TRUE(outputs.count({0x774D, Family::kQ}));
    // This model is needed in both families within one file. The last test in this file is looser
    // and accepts the two families from different files of the same chassis.
    EXPECT_TRUE(outputs.count({0x7747, Family::kDF}));
    EXPECT_TRUE(outputs.count({0x7747, Family::kQ}));
  }
}

// The genlock start on each chassis: the AUX card, a DF and a Q input card with 1920 x 1080
// at 60 Hz in BT.709 on every connector, and a DF 0x7746 and a Q 0x774C output card not locked.
TEST(Scenario, GenlockScenariosHoldSignalledInputsAndUnlockedOutputsOfBothFamilies) {
  struct Case {
    const char *file;
    int aux, first_output;
  };
  for (const Case &c : {Case{"c17-genlock.json", 0, 9}, Case{"c15-genlock.json", 14, 8}}) {
    SCOPED_TRACE(c.file);
    auto s = Shipped(c.file);
    ASSERT_TRUE(s);
    // A chassis is built from the scenario because locks and signals are checked as a card's
    // memory shows them, not as the configuration states them.
    vchassis::Chassis chassis(*s);
    std::set<std::pair<Family, bool>> kinds;  // (family, output)
    std::set<std::pair<uint16_t, Family>> outputs;
    for (const auto &card : s->cards) {
      if (card.slot == c.aux) continue;
      const bool output = card.slot >= c.first_output;
      kinds.emplace(card.family, output);
      if (output) outputs.emplace(card.model, card.family);
      // The card objects are reached through the callback, and the reads are made while it runs.
      chassis.Edit([&](vchassis::ChassisModel &m) {
        const vchassis::Card &played = m.cards.at(card.slot);
        for (uint32_t k = 0; k < 4; ++k) {
          SCOPED_TRACE(testing::Message() << "slot " << card.slot << " connector " << k);
          if (output) {
            // A lock byte of 0 means not locked, and it is checked for all four connectors.
            EXPECT_EQ(played.ReadMemory(vchassis::kOutputLock + k, 1, std::nullopt)[0], 0);
          } else {
            // The six bytes are three 16-bit values, low byte first: 80 07 is 1920, 38 04 is 1080,
            // and 70 17 is 6000, the refresh rate in hundredths of a hertz. The address grows by
            // one per connector although six bytes are read, so it selects a connector's record
            // and is not a byte offset.
            EXPECT_EQ(played.ReadMemory(vchassis::kInputRes + k, 6, std::nullopt),
                      (std::vector<uint8_t>{0x80, 0x07, 0x38, 0x04, 0x70, 0x17}));
            // BT.709, the gamut an input's HDR record starts with: the first poll finds no change.
            const std::vector<uint8_t> source =
                played.ReadMemory(vchassis::kInputSourceInfo + k, 8, std::nullopt);
            // Just the last two of the eight bytes are compared; the first six are left open.
            EXPECT_EQ(std::vector<uint8_t>(source.begin() + 6, source.end()),
                      (std::vector<uint8_t>{2, 0}));
          }
        }
      });
    }
    // Two families times input or output gives four possible pairs, so a size of 4 means that none
    // is missing.
    EXPECT_EQ(kinds.size(), 4u) << "a DF and a Q card among the inputs and the outputs";
    EXPECT_TRUE(outputs.count({0x7746, Family::kDF}));
    EXPECT_TRUE(outputs.count({0x774C, Family::kQ}));
  }
}

// The program-capture start on each chassis: the AUX card and, in the first four output
// slots, a DF and a Q card of each capture side (first FPGA, then second), nothing else.
TEST(Scenario, CaptureScenariosHoldADfAndAQCardOfEachCaptureSide) {
  struct Case {
    const char *file;
    int aux, first_output;
  };
  // The order is that of the slots: on C17 slots 9 and 10 hold the DF cards and 11 and 12 the Q
  // cards, with the first FPGA before the second in each pair.
  const std::vector<std::pair<Family, bool>> want = {
      {Family::kDF, false}, {Family::kDF, true}, {Family::kQ, false}, {Family::kQ, true}};
  for (const Case &c : {Case{"c17-capture.json", 0, 9}, Case{"c15-capture.json", 14, 8}}) {
    SCOPED_TRACE(c.file);
    auto s = Shipped(c.file);
    ASSERT_TRUE(s);
    // Keying by slot makes the check independent of the order in which the file lists its cards.
    std::map<int, std::pair<Family, bool>> outputs;  // slot: family, second FPGA
    bool aux = false;
    for (const auto &card : s->cards) {
      if (card.slot == c.aux)
        aux = true;
      else
        outputs[card.slot] = {card.family, vchassis::CaptureOnSecondFpga(card.model)};
    }
    EXPECT_TRUE(aux);
    // The exact count rules out further cards: anything outside the AUX slot lands in this map,
    // input cards included.
    ASSERT_EQ(outputs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "slot " << c.first_output + static_cast<int>(i));
      EXPECT_EQ(outputs[c.first_output + static_cast<int>(i)], want[i]);
    }
  }
}

// Across each chassis's scenarios, every fibre model sits in an output slot in both families.
TEST(Scenario, EachFibreModelComesInBothFamiliesOnEachChassis) {
  struct Case {
    const char *prefix;
    int first_output, last_output;
  };
  // Both bounds are inclusive, so the multiviewer slot counts here. C15 ends at 13 because its AUX
  // card is in slot 14.
  for (const Case &c : {Case{"c17-", 9, 16}, Case{"c15-", 8, 13}}) {
    SCOPED_TRACE(c.prefix);
    std::set<std::pair<uint16_t, Family>> found;
    // The folder is searched rather than a list of names, so a new scenario with the prefix is
    // taken in by itself. The order of the entries is unspecified, which does not matter because
    // the results go into a set.
    for (const auto &entry : std::filesystem::directory_iterator(VCHASSIS_SCENARIO_DIR)) {
      const std::string name = entry.path().filename().string();
      // Searching backwards from position 0 can match at the start alone, which makes this a
      // prefix test.
      if (name.rfind(c.prefix, 0) != 0 || entry.path().extension() != ".json") continue;
      auto s = Shipped(name.c_str());
      // A file that does not load ends the test, so a broken scenario cannot pass unnoticed
      // because others hold the same models.
      ASSERT_TRUE(s);
      for (const auto &card : s->cards)
        if (card.slot >= c.first_output && card.slot <= c.last_output)
          found.emplace(card.model, card.family);
    }
    // Both families are looked up separately for each model, so one found in DF alone still fails.
    // The model is printed in hexadecimal to match the scenario files' notation.
    for (uint16_t model : {0x7747, 0x774C, 0x774D}) {
      EXPECT_TRUE(found.count({model, Family::kDF})) << std::hex << model;
      EXPECT_TRUE(found.count({model, Family::kQ})) << std::hex << model;
    }
  }
}

}  // namespace
