// Interface setting classes: what Init leaves in every record, the id checks of every
// operation, the converters, the cutout block, deletion and the resets, the updates'
// common steps, the capture stop; and against the in-process chassis the colour updates'
// card requests, the AOI and feather reset's, and one record shared by several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_SlotCatalogue.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "MIO_Paths.h"
#include "QueuedEvents.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::LogCapture;
using testsupport::Render;
using testsupport::Stored;
using testsupport::TempDir;
using testsupport::WriteFile;
using Event = testsupport::QueuedEvent;
using ClassFile = BUSL_InterfaceManage::ClassFile;

// The settings fixture places no cards, so these two slots serve there as plain record indices.
// Tests whose operation looks at an interface's type set it first with SetType.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;
constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;

// Narrows the int values of loops and tables to the byte the manager takes. A value above 255
// would wrap onto a real slot, so the deliberately bad ids stop at 0xFF.
std::uint8_t U8(int v) { return static_cast<std::uint8_t>(v); }
// Packs an interface id with the slot in bits 16 to 23, the connector in 8 to 15 and the split in
// 0 to 7, leaving the device byte at 0. Slot 1, connector 2 gives 0x00010200, the digits its
// directory name carries. A part above 0xFF would spill into the next one.
std::uint32_t Id(int slot, int connector, int split = 0) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8 |
         static_cast<std::uint32_t>(split);
}
// Finds a class's table entry by comparing member pointers, so a test names a class by its field
// and gets the template and file name from the table itself.
const ClassFile &FileOf(BUSL_InterfaceClass field) {
  for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles)
    if (c.field == field) return c;
  // ADD_FAILURE marks the test failed but does not return, so the first entry is handed back to
  // give the reference something valid to bind to.
  ADD_FAILURE() << "no such class";
  return BUSL_InterfaceManage::kClassFiles[0];
}
// A class's template values, changed by `adjust`, as one line of JSON.
std::string Template(BUSL_InterfaceClass field,
                     const std::function<void(DAT_DataClass &)> &adjust = nullptr) {
  // Builds a fresh object straight from the node file, so the expected text does not depend on
  // what the manager has done to its records. The object belongs to this function: adjust works on
  // it in place, and it is disposed once its rendering has been copied out.
  DAT_DataClass *fresh = DAT_DataClassCreateFromNode(FileOf(field).node);
  // The marker is not JSON, so a template that cannot be read shows up as a failed comparison
  // instead of a null dereference.
  if (fresh == nullptr) return "<no template>";
  if (adjust) adjust(*fresh);
  const std::string out = Render(fresh);
  fresh->Dispose();
  return out;
}

// The event a preset timing update is expected to queue. The id has device byte 0 and split 0, and
// the whole event is compared, so a change to one of its four values breaks the tests that use it.
Event TimingChanged(int slot, int connector) {
  return {EVENT_REPORT_TIMING_CHANGED, 0x1204, Id(slot, connector), 0x18};
}

// The keys an output's signal moves from the preset timing into the actual one.
const char *const kSignalTop[] = {"interlaced", "refresh"};
const char *const kSignalSides[] = {"horizontal", "vertical"};
// These five keys sit inside each of the two side objects, which with the two top keys makes
// twelve values. compatMode is left out on purpose: it stays behind in the preset, and the preset
// timing test checks that separately.
const char *const kSignalSideKeys[] = {"totalTime", "sync", "addTime", "frontPorch",
                                       "syncPolarity"};
// Flattens the nested timing into one map, with side keys joined by a dot as in "horizontal.sync".
// A missing key reads as -1, so it cannot be mistaken for a timing that was cleared to 0.
std::map<std::string, int> SignalValues(DAT_DataClass *d) {
  std::map<std::string, int> out;
  for (const char *k : kSignalTop) out[k] = d->GetInt(k, -1);
  for (const char *side : kSignalSides)
    for (const char *k : kSignalSideKeys)
      out[std::string(side) + "." + k] = d->GetObjectInt(side, k, -1);
  return out;
}

// The root with an interface manager (no device manager) and a protocol manager whose
// event queue nobody drains.
class InterfaceSettingsTest : public ::testing::Test {
 protected:
  // The node files and the path root have to be in place before Init, which builds the class
  // objects from those templates. The root is published through gpBoxManage before the managers
  // are created.
  void SetUp() override {
    testsupport::InstallNodeFiles(dir_.path());
    MIO_SetPathRoot(dir_.path() + "/root");
    // The capture timing is a global that the capture test shortens and then stretches. It is
    // saved here and put back in TearDown so that later tests do not inherit those values.
    saved_capture_ = g_capture_timing;
    root_ = BUSL_CreateBoxManageStruct();
    root_->pDataList = ZListClassCreateSimple();
    gpBoxManage = root_;
    root_->ProtocolManage = testsupport::UndrainedProtocolManage();
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
  }
  // Takes the set-up down in reverse: the managers go while the root still exists, and gpBoxManage
  // is cleared before Dispose so the global does not point at a disposed root. ScreenListManage is
  // filled by one test only; resetting it when empty does nothing.
  void TearDown() override {
    root_->InterfaceManage.reset();
    root_->ScreenListManage.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    g_capture_timing = saved_capture_;
    MIO_SetPathRoot("");
  }

  // Looks the manager up at each call, so it follows a test that puts a new manager in the root. A
  // reference into the old manager must not be kept across such a swap.
  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }
  // Four connectors to a slot: slot 1, connector 2 is record 1 * 4 + 2 = 6. There is no range
  // check, so this is for good ids; bad ones go through the manager's own operations.
  BUSL_ConnectorData &record(int slot, int connector) {
    return im().ConnectorData[slot * 4 + connector];
  }
  // Hands out the live data of split 0 without taking the record's hold. That is fine while one
  // thread runs; code that shares the record with other threads uses BUSL_InterfaceHold instead.
  BUSL_InterfaceData &data(int slot, int connector) {
    return record(slot, connector).InterfaceData[0];
  }
  // The path comes back with its closing slash, so callers append a file name directly, as in
  // Directory(kOut, 1) + "presetTiming.json".
  std::string Directory(int slot, int connector) {
    char out[320];
    im().InterfaceDirectory(U8(slot), U8(connector), 0, out, sizeof out);
    return out;
  }
  // Takes the queued events out, so a second call returns just what was posted since. Tests that
  // loop over cases rely on this to see one case's events at a time.
  std::vector<Event> Events() { return testsupport::TakeQueuedEvents(*root_->ProtocolManage); }
  // The assertion ends this helper only, not the test that called it, and needs the function to
  // return void. The type is set in the object in memory; no file is written by it.
  void SetType(int slot, int connector, int type) {
    ASSERT_TRUE(data(slot, connector).generalData->SetInt("type", type));
  }
  // The record's fourteen objects, rendered.
  std::vector<std::string> Classes(int slot, int connector) {
    // The hold lasts to the end of the function, so the renderings belong to one state of the
    // record even if something else wants to change it.
    BUSL_InterfaceHold hold(im(), U8(slot), U8(connector));
    std::vector<std::string> out;
    for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles)
      out.push_back(Render(hold.Class(c.field)));
    return out;
  }
  // Every record's objects and own fields, one line each.
  std::vector<std::string> Snapshot() {
    // A full picture of the manager's records for before and after comparison. It takes one
    // record's hold at a time, so it is consistent within a record but not across records.
    std::vector<std::string> out;
    for (int r = 0; r < INTERFACE_CONNECTOR_NUM; ++r) {
      BUSL_InterfaceHold hold(im(), U8(r / 4), U8(r % 4));
      std::string line;
      for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles)
        line += Render(hold.Class(c.field));
      const BUSL_ConnectorData &rec = hold.record();
      const inputCapture_info_t &cap = hold.data().captureInfo;
      // These fields live outside the fourteen class objects, so the renderings alone would miss a
      // stray write to them.
      line += " " + std::to_string(rec.IsCreate) + " " + std::to_string(rec.modelID) + " " +
              std::to_string(rec.crop_info.cropEn) + " " +
              std::to_string(rec.crop_info.cropXRatio) + " " +
              std::to_string(rec.crop_info.cropWRatio) + " " + std::to_string(cap.enable) + " " +
              std::to_string(cap.status) + " " + std::to_string(cap.percent) + " " + cap.path +
              " " + std::to_string(rec.inputbackup_status);
      out.push_back(line);
    }
    return out;
  }

  // Members are destroyed in reverse order of declaration, so the directory goes last, after
  // TearDown has released the managers and the log capture has ended.
  TempDir dir_{true};
  LogCapture log_;
  BUSL_BoxManage *root_ = nullptr;
  BUSL_CaptureTiming saved_capture_;
};

TEST_F(InterfaceSettingsTest, InitGivesEveryRecordItsFourteenObjectsAtTemplateValues) {
  // 17 slots of 4 connectors make 68 records. Any other slot count is expected to give 60, which
  // is 15 slots; a chassis of another size needs this line changed.
  ASSERT_EQ(INTERFACE_CONNECTOR_NUM, SLOT_NUM == 17 ? 68 : 60);
  std::map<const ClassFile *, std::string> templates;
  // The templates are rendered once, ahead of the loop, and keyed by the address of the table
  // entry, which is stable because the table is static.
  for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles) templates[&c] = Template(c.field);
  for (int r = 0; r < INTERFACE_CONNECTOR_NUM; ++r) {
    SCOPED_TRACE(r);
    const BUSL_ConnectorData &rec = im().ConnectorData[r];
    const BUSL_InterfaceData &i = rec.InterfaceData[0];
    EXPECT_EQ(rec.IsCreate, 0);
    EXPECT_EQ(i.slotID, r / 4);
    EXPECT_EQ(i.connectorID, r % 4);
    EXPECT_EQ(i.splitID, 0);
    for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles) {
      SCOPED_TRACE(c.file);
      DAT_DataClass *d = i.*c.field;
      // A fatal assertion, because the next lines dereference the object.
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(std::string(d->dataFileName), Directory(r / 4, r % 4) + c.file);
      // The id object differs from its template, as Init writes the record's own slot, connector
      // and split into it. Those three values are checked after this loop.
      if (c.field != &BUSL_InterfaceData::idData) {
        EXPECT_EQ(Render(d), templates[&c]);
      }
    }
    EXPECT_EQ(i.idData->GetInt("slotId", -1), r / 4);
    EXPECT_EQ(i.idData->GetInt("connectorId", -1), r % 4);
    EXPECT_EQ(i.idData->GetInt("splitId", -1), 0);
    // The crop structure follows the crop object: the full frame.
    EXPECT_EQ(rec.crop_info.cropEn, 0);
    EXPECT_EQ(rec.crop_info.cropXRatio, 0u);
    EXPECT_EQ(rec.crop_info.cropYRatio, 0u);
    EXPECT_EQ(rec.crop_info.cropWRatio, CROP_RATIO_FULL);
    EXPECT_EQ(rec.crop_info.cropHRatio, CROP_RATIO_FULL);
  }
  // Record 6 is slot 1, connector 2.
  EXPECT_EQ(im().ConnectorData[6].InterfaceData[0].slotID, 1);
  // The index splits by division and remainder: 6 / 4 = 1 is the slot and 6 % 4 = 2 the connector.
  // The same numbers must reach the directory name below.
  EXPECT_EQ(im().ConnectorData[6].InterfaceData[0].connectorID, 2);
  EXPECT_STREQ(im().ConnectorData[6].InterfaceData[0].generalData->dataFileName,
               "./data/Interfaces/Interface00010200/general.json");
  // The ids are set in memory only: nothing is written.
  EXPECT_FALSE(fs::exists("data/Interfaces"));
}

// A template that is missing or broken leaves its class out: its operations answer 19 and
// write nothing, instead of saving an object with no keys as a success.
TEST_F(InterfaceSettingsTest, AClassWhoseTemplateCannotBeReadIsLeftOutAndAnswers19) {
  for (const char *broken : {"missing", "torn"}) {
    SCOPED_TRACE(broken);
    // Both passes spoil the same node file: the first removes it, the second puts an unfinished
    // JSON text in its place.
    const std::string node = dir_.path() + "/" + FileOf(&BUSL_InterfaceData::cropData).node;
    if (std::string(broken) == "missing")
      fs::remove(node);
    else
      WriteFile(node, R"({"cropEnable":)");
    // Templates are read during Init, and the manager from SetUp already holds its crop objects.
    // Only a new manager meets the spoiled file.
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    im().Init("./data/Interfaces/");
    EXPECT_EQ(data(kIn, 0).cropData, nullptr);
    // The crop update passes over interfaces that are not inputs and answers 0. Without this type
    // the missing object would not be reached and the answer 19 not seen.
    SetType(kIn, 0, INTERFACE_INPUT);
    MIO_JSONPtr crop = Json(R"({"cropEnable":1})");
    EXPECT_EQ(im().DAT_UpdateInterfaceCrop(kIn, 0, 0, crop.get()), ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(im().BUSL_ResetInterfaceCrop(kIn, 0, 0), ACK_MANAGE_RAM_ERROR);
    EXPECT_FALSE(fs::exists(Directory(kIn, 0) + "crop.json"));
  }
}

// Every operation that takes an interface id, given one outside the chassis.
TEST_F(InterfaceSettingsTest, AnIdOutsideTheChassisIsRefusedByEveryOperationAndChangesNothing) {
  // Records a missing check would reach: the neighbours of the bad ids, set up so that
  // each operation would change them.
  for (int k = 0; k < 4; ++k) {
    // An unchecked connector 4 of slot kIn would land on record kIn * 4 + 4, which is connector 0
    // of slot kIn + 1. That is why the next slot is made an input too: the crop and cutout
    // operations would leave it alone otherwise.
    SetType(kIn, k, INTERFACE_INPUT);
    SetType(kIn + 1, k, INTERFACE_INPUT);
    SetType(kOut, k, INTERFACE_OUTPUT);
    SetType(0, k, INTERFACE_OUTPUT);
  }
  // One item serves the updates of several classes, so that an update whose id slipped through
  // would find a key of its own and leave a trace in the snapshot. The format mapping update takes
  // a bare number instead, hence the separate "2" below.
  const std::string item =
      R"({"type":1,"enable":1,"presetColorDepth":10,"presetColorSpace":1,"presetColorRange":1,)"
      R"("gamma":100,"refresh":3000,"xRatio":5,"presetType":2,"colorGamut":{"presetColorGamut":3}})";
  MIO_JSONPtr json = Json(item);
  MIO_JSONPtr mapping = Json("2");
  const MIO_JSON *j = json.get();

  using Op = std::function<long(std::uint8_t, std::uint8_t, std::uint8_t)>;
  using M = BUSL_InterfaceManage;
  // Turns a member function into the common three-byte form of the table. The member pointer and
  // the JSON pointer are captured by value because they are parameters of this lambda, gone by the
  // time the returned Op runs; the fixture is reached by reference.
  auto update = [&](en_err_code (M::*u)(std::uint8_t, std::uint8_t, std::uint8_t, const MIO_JSON *),
                    const MIO_JSON *with) -> Op {
    return [&, u, with](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
      return (im().*u)(s, k, p, with);
    };
  };
  auto plain = [&](en_err_code (M::*f)(std::uint8_t, std::uint8_t, std::uint8_t)) -> Op {
    return [&, f](std::uint8_t s, std::uint8_t k, std::uint8_t p) { return (im().*f)(s, k, p); };
  };
  // For operations that take a packed id. The three bytes fill their own fields even at 0xFF, so a
  // bad part reaches the operation as given.
  auto by_id = [&](const std::function<long(std::uint32_t)> &f) -> Op {
    return [f](std::uint8_t s, std::uint8_t k, std::uint8_t p) { return f(Id(s, k, p)); };
  };
  // Copies: the bad id as destination, then as source, the other one good.
  auto copy = [&](const std::function<long(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                           std::uint8_t, std::uint8_t)> &f,
                  bool bad_source) -> Op {
    // The good partner is output slot kOut, connector 1, split 0. With one side known to be good,
    // a refusal has to come from the other, so both id checks of a copy are tried separately.
    return [f, bad_source](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
      return bad_source ? f(kOut, 1, 0, s, k, p) : f(s, k, p, kOut, 1, 0);
    };
  };
  // Targets for the getters, zeroed. The HDCP and test pattern structures carry values because the
  // setters further down read them as input.
  video_timing_t timing{};
  input_crop_info_t crop{};
  cutout_info_t cutout{};
  inputCapture_info_t capture{};
  interface_hdcp_para_t hdcp{0, 2, 1};
  output_test_pattern_info_t pattern{0x101, 1, 2, 3, 0, 0, 4};
  std::uint8_t gamma_changed = 0;
  const struct {
    const char *name;
    Op op;
    // Error codes, an interface type and a null test share this column, so they are brought to one
    // integer type.
    long refused;
  } ops[] = {
      {"DAT_UpdateInterfaceGeneral", update(&M::DAT_UpdateInterfaceGeneral, j), 1},
      {"DAT_UpdateInterfaceTestPattern", update(&M::DAT_UpdateInterfaceTestPattern, j), 1},
      {"DAT_UpdateInterfacePresetTiming", update(&M::DAT_UpdateInterfacePresetTiming, j), 1},
      {"DAT_UpdateInterfaceImageQuality", update(&M::DAT_UpdateInterfaceImageQuality, j), 1},
      {"DAT_UpdateInterfaceCrop", update(&M::DAT_UpdateInterfaceCrop, j), 1},
      {"DAT_UpdateInterfaceCutoutGeneral", update(&M::DAT_UpdateInterfaceCutoutGeneral, j), 1},
      {"DAT_UpdateInterfaceHDCP", update(&M::DAT_UpdateInterfaceHDCP, j), 1},
      {"DAT_UpdateInterfaceColorDepth", update(&M::DAT_UpdateInterfaceColorDepth, j), 1},
      {"DAT_UpdateInterfaceColorSpace", update(&M::DAT_UpdateInterfaceColorSpace, j), 1},
      {"DAT_UpdateInterfaceColorRange", update(&M::DAT_UpdateInterfaceColorRange, j), 1},
      {"DAT_UpdateInterfaceFormatMapping",
       update(&M::DAT_UpdateInterfaceFormatMapping, mapping.get()), 1},
      {"DAT_UpdateInterfaceHDR",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().DAT_UpdateInterfaceHDR(s, k, p, j);
       },
       1},
      {"BUSL_ResetInterfaceImageInfo", plain(&M::BUSL_ResetInterfaceImageInfo), 1},
      {"BUSL_ResetInterfaceTestPattern", plain(&M::BUSL_ResetInterfaceTestPattern), 1},
      {"BUSL_ResetInterfacePresetTiming", plain(&M::BUSL_ResetInterfacePresetTiming), 1},
      {"BUSL_ResetInterfaceActualTiming", plain(&M::BUSL_ResetInterfaceActualTiming), 1},
      {"BUSL_ResetInterfaceImageQuality", plain(&M::BUSL_ResetInterfaceImageQuality), 1},
      {"BUSL_ResetInterfaceCrop", plain(&M::BUSL_ResetInterfaceCrop), 1},
      {"BUSL_ResetInterfaceCutoutGeneral", plain(&M::BUSL_ResetInterfaceCutoutGeneral), 1},
      {"BUSL_ResetInterfaceAOIAndFeather", plain(&M::BUSL_ResetInterfaceAOIAndFeather), 1},
      {"BUSL_ResetInterfaceHDCP", plain(&M::BUSL_ResetInterfaceHDCP), 1},
      {"BUSL_ResetInterfaceHDR", plain(&M::BUSL_ResetInterfaceHDR), 1},
      {"BUSL_GetInterfaceType",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return static_cast<long>(im().BUSL_GetInterfaceType(s, k, p));
       },
       1},
      {"BUSL_GetInterfaceCropInfo",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().BUSL_GetInterfaceCropInfo(s, k, p, &crop);
       },
       1},
      {"busl_interface_getcropstruct_ptr (null)",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         // This getter has no error code: it answers a bad id with a null pointer, turned into 1
         // here to fit the table.
         return im().busl_interface_getcropstruct_ptr(s, k, p) == nullptr ? 1L : 0L;
       },
       1},
      {"BUSL_SetInterfaceCutoutColorInfo",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().BUSL_SetInterfaceCutoutColorInfo(s, k, p, MattingColor_t{1, 2, 3});
       },
       1},
      {"BUSL_GetInterfaceCutoutInfoForSubcard",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().BUSL_GetInterfaceCutoutInfoForSubcard(s, k, p, &cutout);
       },
       1},
      {"BUSL_GetInterfaceRealTiming",
       by_id([&](std::uint32_t id) { return im().BUSL_GetInterfaceRealTiming(id, &timing); }), 1},
      {"BUSL_GetInterfacePreTiming",
       by_id([&](std::uint32_t id) { return im().BUSL_GetInterfacePreTiming(id, &timing); }), 1},
      {"BUSL_GetInterfaceCaptureInfo",
       by_id([&](std::uint32_t id) { return im().BUSL_GetInterfaceCaptureInfo(id, &capture); }), 1},
      {"BUSL_SetInterfaceCapturePath",
       by_id([&](std::uint32_t id) { return im().BUSL_SetInterfaceCapturePath(id, "/x"); }), 1},
      {"BUSL_SetInterfaceCaptureStatus",
       by_id([&](std::uint32_t id) { return im().BUSL_SetInterfaceCaptureStatus(id, 1, 50); }), 1},
      {"BUSL_SetInterfaceCaptureEnable",
       by_id([&](std::uint32_t id) { return im().BUSL_SetInterfaceCaptureEnable(id, 1); }), 1},
      {"func_send_intf_interfaceRelation (first)", by_id([&](std::uint32_t id) {
         // An operation on two ids gets the bad one in first place here and in second place in the
         // next entry, with input kIn, connector 0 as the good one.
         return im().func_send_intf_interfaceRelation(id, Id(kIn, 0), 1);
       }),
       1},
      {"func_send_intf_interfaceRelation (second)", by_id([&](std::uint32_t id) {
         return im().func_send_intf_interfaceRelation(Id(kIn, 0), id, 1);
       }),
       1},
      {"Func_GetInterfaceHdcpPara",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_GetInterfaceHdcpPara(s, k, p, &hdcp);
       },
       1},
      {"Func_SetInterfaceHdcpParaAndUpdate",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_SetInterfaceHdcpParaAndUpdate(s, k, p, &hdcp);
       },
       1},
      {"Func_GetInterfaceTestPatternPara",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_GetInterfaceTestPatternPara(s, k, p, &pattern);
       },
       1},
      {"Func_SetInterfaceTestPatternParaAndUpdate",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_SetInterfaceTestPatternParaAndUpdate(s, k, p, &pattern);
       },
       1},
      {"DAT_CopyInterfaceColorPara (destination)",
       copy([&](auto... a) { return im().DAT_CopyInterfaceColorPara(a...); }, false), 1},
      {"DAT_CopyInterfaceColorPara (source)",
       copy([&](auto... a) { return im().DAT_CopyInterfaceColorPara(a...); }, true), 1},
      {"Func_CopyInterfaceImageQualityPara (destination)",
       copy(
           [&](auto... a) { return im().Func_CopyInterfaceImageQualityPara(a..., &gamma_changed); },
           false),
       1},
      {"Func_CopyInterfaceImageQualityPara (source)",
       copy(
           [&](auto... a) { return im().Func_CopyInterfaceImageQualityPara(a..., &gamma_changed); },
           true),
       1},
      {"dat_copy_interface_hdr_Para (destination)",
       copy([&](auto... a) { return im().dat_copy_interface_hdr_Para(a...); }, false), 1},
      {"dat_copy_interface_hdr_Para (source)",
       copy([&](auto... a) { return im().dat_copy_interface_hdr_Para(a...); }, true), 1},
      {"Func_SetInterface3GSDILevel", plain(&M::Func_SetInterface3GSDILevel), 1},
      {"Func_SetInterfaceImageInfo", plain(&M::Func_SetInterfaceImageInfo), 1},
      {"func_set_interface_color_range", plain(&M::func_set_interface_color_range), 1},
      {"Func_SetInterfacePresetTiming", plain(&M::Func_SetInterfacePresetTiming), 1},
      {"Func_SetInterfaceCutoutGeneral", plain(&M::Func_SetInterfaceCutoutGeneral), 1},
      {"Func_SetInterfaceHDCP", plain(&M::Func_SetInterfaceHDCP), 1},
      {"Func_SetInterfaceImageQuality",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_SetInterfaceImageQuality(s, k, p, 1);
       },
       1},
      {"Func_SetInterfaceTestPattern",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_SetInterfaceTestPattern(s, k, p, 0);
       },
       1},
      {"Func_SetInterfaceHDR",
       [&](std::uint8_t s, std::uint8_t k, std::uint8_t p) {
         return im().Func_SetInterfaceHDR(s, k, p, nullptr);
       },
       1},
  };
  const struct {
    // The first value past the end for slot and for connector, split 1 on an input and on an
    // output, and the largest byte in all three places. The values just past the end catch a
    // comparison that is off by one.
    int slot, connector, split;
  } ids[] = {{SLOT_NUM, 0, 0}, {kIn, 4, 0}, {kIn, 1, 1}, {kOut, 1, 1}, {0xFF, 0xFF, 0xFF}};
  // Taken after the types were set, so those changes count as the starting state. The comparison
  // comes once, after all operations ran with all ids; the answers are checked one by one.
  const std::vector<std::string> before = Snapshot();
  for (const auto &id : ids) {
    for (const auto &op : ops) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(id.slot) + "/" +
                   std::to_string(id.connector) + "/" + std::to_string(id.split));
      EXPECT_EQ(op.op(U8(id.slot), U8(id.connector), U8(id.split)), op.refused);
    }
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists("data/Interfaces"));
  EXPECT_TRUE(Events().empty());
  // The capture began before SetUp, so this count covers the manager's Init as well as the refused
  // calls.
  EXPECT_EQ(log_.Count("FUNCTION:"), 0);
}

// The mode holds a category in its high byte and an index in its low byte. The expected codes are
// built as a map so that valid modes and modes without a code go through one loop.
TEST_F(InterfaceSettingsTest, TestModeCodesFollowTheCategoryAndIndexTable) {
  std::map<int, int> expected;
  for (int i = 0; i < 8; ++i) expected[i] = i;
  // Category 1 continues at 0x20: mode 0x103 gives 0x23.
  for (int i = 0; i < 8; ++i) expected[0x100 | i] = 0x20 + i;
  // The codes at index 2 and 3 are swapped against counting order: 0x202 gives 0x13 and 0x203
  // gives 0x12. Adding the index to 0x10 would be wrong for these two, so the table has to spell
  // them out.
  const int category2[] = {0x10, 0x11, 0x13, 0x12, 0x14, 0x15};
  for (int i = 0; i < 6; ++i) expected[0x200 | i] = category2[i];
  // Modes without a code: the first index past each category's end (8, 8 and 6), the largest
  // index, and categories from 3 on. Their answer 0x200 is larger than a byte, so it cannot be
  // taken for one of the codes above.
  for (int none : {0x0008, 0x00FF, 0x0108, 0x01FF, 0x0206, 0x02FF, 0x0300, 0x0303, 0x0400, 0x8000,
                   0xFF00, 0xFFFF})
    expected[none] = 0x200;
  for (const auto &[mode, code] : expected)
    EXPECT_EQ(BUSL_InterfaceManage::_output_test_mode_convert(static_cast<std::uint16_t>(mode)),
              code)
        << std::hex << "0x" << mode;
}

TEST_F(InterfaceSettingsTest, CropStructureTakesTheKeysAndTheFullFrameWhereOneIsMissing) {
  // A crop object whose template lacks the size ratios.
  WriteFile("node/cropWithoutSize.json",
            R"({"enable": {"type": 0, "min": 0, "max": 1, "default": 1},)"
            R"("xRatio": {"type": 0, "min": 0, "max": 100000, "default": 10},)"
            R"("yRatio": {"type": 0, "min": 0, "max": 100000, "default": 20}})");
  DAT_DataClass *partial = DAT_DataClassCreateFromNode("./node/cropWithoutSize.json");
  ASSERT_NE(partial, nullptr);
  // Filled with 9 so that a field the converter fails to write stands out from both 0 and the full
  // frame.
  input_crop_info_t info{9, 9, 9, 9, 9};
  EXPECT_EQ(BUSL_InterfaceManage::interface_crop_datatostruct(partial, &info), ACK_OK);
  // These three values are the defaults in the node file just written: enable 1, xRatio 10, yRatio
  // 20. The two ratios the template lacks must come out as the full frame, since a width or height
  // of 0 would be an empty crop.
  EXPECT_EQ(info.cropEn, 1);
  EXPECT_EQ(info.cropXRatio, 10u);
  EXPECT_EQ(info.cropYRatio, 20u);
  EXPECT_EQ(info.cropWRatio, CROP_RATIO_FULL);
  EXPECT_EQ(info.cropHRatio, CROP_RATIO_FULL);
  partial->Dispose();

  DAT_DataClass *crop = data(kIn, 0).cropData;
  // Just the two sizes are set. The structure still holds 1, 10 and 20 from the partial object, so
  // the zeros expected below also show that a conversion overwrites what was there.
  ASSERT_TRUE(crop->SetInt("widthRatio", 40000));
  ASSERT_TRUE(crop->SetInt("heightRatio", 30000));
  EXPECT_EQ(BUSL_InterfaceManage::interface_crop_datatostruct(crop, &info), ACK_OK);
  EXPECT_EQ(info.cropEn, 0);
  EXPECT_EQ(info.cropXRatio, 0u);
  EXPECT_EQ(info.cropWRatio, 40000u);
  EXPECT_EQ(info.cropHRatio, 30000u);
  // Either pointer may be null: the converter answers 19 for a missing object as well as for a
  // missing target.
  EXPECT_EQ(BUSL_InterfaceManage::interface_crop_datatostruct(nullptr, &info),
            ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(BUSL_InterfaceManage::interface_crop_datatostruct(crop, nullptr), ACK_MANAGE_RAM_ERROR);
}

TEST_F(InterfaceSettingsTest, TimingSurvivesStructObjectFileAndBack) {
  // Zeroed first, because the whole structure is compared byte by byte at the end and unset bytes
  // must match as well.
  video_timing_t t{};
  t.interlaced = 1;
  // 65535 is the largest value 16 bits hold, and 255 for CompatMode below the largest of 8 bits,
  // so a step that narrows or sign-extends a value on the way breaks the comparison.
  t.HTotal = 65535;
  t.HSync = 44;
  t.HActive = 3840;
  t.HFrontporch = 176;
  t.HPolarity = NEGATIVE;
  t.VTotal = 2250;
  t.VSync = 10;
  t.VActive = 2160;
  t.VFrontporch = 8;
  t.VPolarity = NEGATIVE;
  t.freq = 5994;
  t.CompatMode = 255;
  DAT_DataClass *preset = data(kOut, 1).presetTimingData;
  // The copy into the object also saves it, which is why the file exists straight afterwards
  // without a separate save.
  ASSERT_EQ(im().func_copy_timing_struct_2_data(&t, preset), ACK_OK);
  ASSERT_TRUE(fs::exists(Directory(kOut, 1) + "presetTiming.json"));

  // Read back through the loader into a fresh object, then into a record again.
  DAT_DataClass *fresh = im()._initDataClassInInterface(
      Id(kOut, 1), "./node/interfacePresetTiming.json", "presetTiming.json");
  ASSERT_NE(fresh, nullptr);
  // A fresh object must differ from the preset at first; otherwise the equality after the load
  // would prove nothing. It also shows that creating the object does not read the file that
  // already exists under its name.
  EXPECT_NE(Render(fresh), Render(preset));
  EXPECT_TRUE(BUSL_InterfaceManage::_LoadDataClassInInterface("./data/Interfaces/", kOut, 1, 0,
                                                              fresh, "presetTiming.json"));
  EXPECT_EQ(Render(fresh), Render(preset));
  video_timing_t back{};
  ASSERT_EQ(im().func_timingDataToStruct(fresh, &back), ACK_OK);
  EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);

  // A file that is missing or does not parse leaves the object as it was.
  const std::string loaded = Render(fresh);
  // Connector 2 gets a file that breaks off after a key, and connector 3 has no file, so the loop
  // below tries both ways a load can fail.
  WriteFile(Directory(kOut, 2) + "presetTiming.json", "{\"refresh\":");
  for (int k : {2, 3})
    EXPECT_FALSE(BUSL_InterfaceManage::_LoadDataClassInInterface("./data/Interfaces/", kOut, U8(k),
                                                                 0, fresh, "presetTiming.json"))
        << k;
  EXPECT_FALSE(BUSL_InterfaceManage::_LoadDataClassInInterface(nullptr, kOut, 1, 0, fresh,
                                                               "presetTiming.json"));
  EXPECT_EQ(Render(fresh), loaded);
  // This object was made for the test and sits in no record, so the test disposes it.
  fresh->Dispose();
}

TEST_F(InterfaceSettingsTest, TimingAndCaptureGettersIgnoreTheDeviceByte) {
  // addTime is the active size of its side: horizontal.addTime comes back as HActive and
  // vertical.addTime as VActive. The actual and the preset object are given different sides, so a
  // getter reading the wrong object returns another number.
  ASSERT_TRUE(data(kOut, 3).actualTimingData->SetObjectInt("horizontal", "addTime", 1280));
  ASSERT_TRUE(data(kOut, 3).presetTimingData->SetObjectInt("vertical", "addTime", 720));
  ASSERT_EQ(im().BUSL_SetInterfaceCapturePath(Id(kOut, 3), "/capture/a.raw"), ACK_OK);
  for (std::uint32_t device : {0u, 1u, 0xFFu}) {
    SCOPED_TRACE(device);
    // The device number goes into the top byte, which Id leaves at 0. With 0, 1 and 0xFF there the
    // getters must find the same record.
    const std::uint32_t id = device << 24 | Id(kOut, 3);
    video_timing_t actual{}, preset{};
    EXPECT_EQ(im().BUSL_GetInterfaceRealTiming(id, &actual), ACK_OK);
    EXPECT_EQ(im().BUSL_GetInterfacePreTiming(id, &preset), ACK_OK);
    EXPECT_EQ(static_cast<int>(actual.HActive), 1280);
    EXPECT_EQ(static_cast<int>(preset.VActive), 720);
    inputCapture_info_t info{};
    EXPECT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, &info), ACK_OK);
    EXPECT_STREQ(info.path, "/capture/a.raw");
  }
  EXPECT_EQ(im().BUSL_GetInterfaceRealTiming(Id(kOut, 3), nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(im().BUSL_GetInterfacePreTiming(Id(kOut, 3), nullptr), ACK_MANAGE_RAM_ERROR);
}

// The cutout block's fields at their offsets, as the input card takes it.
struct CutoutBytes {
  // The block itself ends at byte 27. The 13 bytes after it are a margin that shows whether the
  // getter writes past its end.
  std::uint8_t bytes[40];
  // The floats start at odd offsets such as 1, 5 and 15, so they are copied out; reading them
  // through a float pointer would be a misaligned access.
  float F(int at) const {
    float f;
    std::memcpy(&f, bytes + at, sizeof f);
    return f;
  }
  // Low byte first: 0x1234 at offset 10 lies as 0x34, 0x12.
  int U16(int at) const { return bytes[at] | bytes[at + 1] << 8; }
};

TEST_F(InterfaceSettingsTest, CutoutBlockCarriesThePickedColourAsHueSaturationAndValue) {
  SetType(kIn, 0, INTERFACE_INPUT);
  DAT_DataClass *c = data(kIn, 0).cutoutGeneralData;
  ASSERT_TRUE(c->SetInt("type", 1));
  ASSERT_TRUE(c->SetInt("enable", 1));
  // Background and foreground are stored in hundredths and sent as fractions: 40 arrives as 0.4
  // and 75 as 0.75.
  ASSERT_TRUE(c->SetObjectInt("hue", "background", 40));
  ASSERT_TRUE(c->SetObjectInt("hue", "foreground", 75));
  ASSERT_TRUE(c->SetObjectInt("brightness", "threshold", 200));
  // A value with two different non-zero bytes, so a dropped or swapped byte shows. The threshold
  // of 200 fits the single byte it is sent in.
  ASSERT_TRUE(c->SetObjectInt("brightness", "gain", 0x1234));
  const struct {
    std::uint8_t r, g, b;
    // Hue is a fraction of the full circle. For (100, 50, 200) blue is the maximum and the spread
    // is 150: hue is (50 / 150 + 4) / 6, about 0.722, saturation 150 / 200 = 0.75 and value 200 /
    // 255. With red on top and green below blue, 6 is added to keep the hue from going negative.
    // Grey and black have no spread, so their hue and saturation are 0 without a division.
    double h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 1, 1},
      {0, 255, 0, 1.0 / 3, 1, 1},
      {0, 0, 255, 2.0 / 3, 1, 1},
      {255, 255, 0, 1.0 / 6, 1, 1},
      {128, 128, 128, 0, 0, 128.0 / 255},
      {0, 0, 0, 0, 0, 0},
      {100, 50, 200, (50.0 / 150 + 4) / 6, 0.75, 200.0 / 255},   // blue holds the maximum
      {200, 50, 100, (-50.0 / 150 + 6) / 6, 0.75, 200.0 / 255},  // red, with green below blue
      {60, 240, 120, (60.0 / 180 + 2) / 6, 0.75, 240.0 / 255},   // green
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.g) + "," + std::to_string(k.b));
    ASSERT_EQ(im().BUSL_SetInterfaceCutoutColorInfo(kIn, 0, 0, MattingColor_t{k.r, k.g, k.b}),
              ACK_OK);
    CutoutBytes block{};
    // A fill pattern instead of zeros: fields expected to be 0 must really be written, and bytes
    // past the block can be told from written ones.
    std::memset(block.bytes, 0xA5, sizeof block.bytes);
    ASSERT_EQ(im().BUSL_GetInterfaceCutoutInfoForSubcard(
                  kIn, 0, 0, reinterpret_cast<cutout_info_t *>(block.bytes)),
              ACK_OK);
    EXPECT_EQ(block.bytes[0], 1);
    EXPECT_FLOAT_EQ(block.F(1), 0.4f);
    EXPECT_FLOAT_EQ(block.F(5), 0.75f);
    EXPECT_EQ(block.bytes[9], 200);
    EXPECT_EQ(block.U16(10), 0x1234);
    EXPECT_EQ(block.bytes[12], k.r);
    EXPECT_EQ(block.bytes[13], k.g);
    EXPECT_EQ(block.bytes[14], k.b);
    // The card takes single-precision floats while the expected values are doubles, so the
    // comparison needs a small tolerance.
    EXPECT_NEAR(block.F(15), k.h, 1e-5);
    EXPECT_NEAR(block.F(19), k.s, 1e-5);
    EXPECT_NEAR(block.F(23), k.v, 1e-5);
    for (int at = 27; at < 40; ++at) EXPECT_EQ(block.bytes[at], 0xA5) << "left as it was: " << at;
    // The picked colour is stored in the cutout file.
    MIO_JSONPtr stored(MIO_JSON_FromFile(c->dataFileName));
    // Read from the file and not from the object, so it proves the colour setter saved. Green
    // takes several values through the cases, so an old file would be noticed.
    EXPECT_EQ(MIO_JSON_GetObject3ItemInt(stored.get(), "hue", "color", "G", -1), k.g);
  }

  // The type is 1 or 2 only while the cutout is on.
  const struct {
    int type, enable, expected;
  } types[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 2}};
  for (const auto &t : types) {
    ASSERT_TRUE(c->SetInt("type", t.type));
    ASSERT_TRUE(c->SetInt("enable", t.enable));
    cutout_info_t block{};
    // A value that is neither 0, 1 nor 2, so an expected 0 means the getter wrote it.
    block.cutout_type = 0x55;
    ASSERT_EQ(im().BUSL_GetInterfaceCutoutInfoForSubcard(kIn, 0, 0, &block), ACK_OK);
    EXPECT_EQ(block.cutout_type, t.expected) << t.type << " " << t.enable;
  }

  // An output has no cutout: the block and the object stay as they are.
  SetType(kOut, 0, INTERFACE_OUTPUT);
  const std::string object = Render(data(kOut, 0).cutoutGeneralData);
  // For an output the setter answers 0 and does nothing. Callers therefore cannot tell from the
  // answer that a colour was stored; the object and the missing directory show it was not.
  EXPECT_EQ(im().BUSL_SetInterfaceCutoutColorInfo(kOut, 0, 0, MattingColor_t{1, 2, 3}), ACK_OK);
  CutoutBytes untouched{};
  std::memset(untouched.bytes, 0xA5, sizeof untouched.bytes);
  EXPECT_EQ(im().BUSL_GetInterfaceCutoutInfoForSubcard(
                kOut, 0, 0, reinterpret_cast<cutout_info_t *>(untouched.bytes)),
            ACK_OK);
  for (std::uint8_t b : untouched.bytes) EXPECT_EQ(b, 0xA5);
  EXPECT_EQ(Render(data(kOut, 0).cutoutGeneralData), object);
  EXPECT_FALSE(fs::exists(Directory(kOut, 0)));
  EXPECT_EQ(im().BUSL_GetInterfaceCutoutInfoForSubcard(kIn, 0, 0, nullptr), ACK_MANAGE_RAM_ERROR);
}

TEST_F(InterfaceSettingsTest, DeleteWithRemovalAloneKeepsTheValuesAndASecondDeleteIsRefused) {
  // The interface has to exist first: a delete works on a created record, as the refusal of the
  // second delete shows.
  ASSERT_EQ(im().BUSL_CreateAndLoadInterface(kOut, 2, 0, 0x7746, 1), ACK_OK);
  MIO_JSONPtr general = Json(R"({"type":4,"name":"Output 1-3"})");
  ASSERT_EQ(im().DAT_UpdateInterfaceGeneral(kOut, 2, 0, general.get()), ACK_OK);
  ASSERT_TRUE(fs::exists(Directory(kOut, 2) + "general.json"));
  const std::vector<std::string> before = Classes(kOut, 2);

  // The fourth argument asks for the resets and the fifth for removal of the directory. With 0 and
  // 1 the files go and the record is marked as not created, while the objects in memory keep their
  // values.
  EXPECT_EQ(im().BUSL_DeleteInterface(kOut, 2, 0, 0, 1), ACK_OK);
  EXPECT_FALSE(fs::exists(Directory(kOut, 2)));
  EXPECT_EQ(record(kOut, 2).IsCreate, 0);
  // Nothing was reset: the objects hold what they held.
  EXPECT_EQ(Classes(kOut, 2), before);
  EXPECT_EQ(im().BUSL_DeleteInterface(kOut, 2, 0, 0, 1), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("NO SUPPORT: the interface has been deleted."), 1);
  EXPECT_FALSE(fs::exists(Directory(kOut, 2)));
}

TEST_F(InterfaceSettingsTest, CropAndCutoutUpdatesLeaveInterfacesOtherThanInputsAlone) {
  // Both items hold values that would change an input's objects, so an unchanged snapshot means
  // the update stopped at the type and did not just write equal values.
  MIO_JSONPtr crop = Json(R"({"enable":1,"xRatio":100,"widthRatio":50000})");
  MIO_JSONPtr cutout = Json(R"({"type":1,"enable":1})");
  for (int type : {INTERFACE_IDLE, INTERFACE_OUTPUT, INTERFACE_AUX_OUTPUT, INTERFACE_MVR_OUTPUT}) {
    SCOPED_TRACE(type);
    SetType(kOut, 3, type);
    const std::vector<std::string> before = Snapshot();
    // A capture for this pass alone, so the count below covers the two updates of one type.
    LogCapture log;
    // Passing over an interface that is not an input counts as success, not as an error, unlike
    // the AOI reset, which answers 17 for a type it does not handle.
    EXPECT_EQ(im().DAT_UpdateInterfaceCrop(kOut, 3, 0, crop.get()), ACK_OK);
    EXPECT_EQ(im().DAT_UpdateInterfaceCutoutGeneral(kOut, 3, 0, cutout.get()), ACK_OK);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(fs::exists(Directory(kOut, 3)));
    EXPECT_EQ(log.Count("FUNCTION:"), 0);
  }
}

TEST_F(InterfaceSettingsTest, CropUpdateOnAnInputRefillsItsCropAndTellsTheScreens) {
  // The settings fixture has no screen list of its own. This test needs one because the crop
  // update goes on to the screens that show the source; TearDown releases it.
  root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
  SetType(kIn, 2, INTERFACE_INPUT);
  MIO_JSONPtr item =
      Json(R"({"enable":1,"xRatio":100,"yRatio":200,"widthRatio":50000,"heightRatio":60000})");
  EXPECT_EQ(im().DAT_UpdateInterfaceCrop(kIn, 2, 0, item.get()), ACK_OK);
  // A reference to the structure inside the record. Comparing its address below shows that the
  // pointer getter hands out the live structure, so whoever keeps that pointer sees later crop
  // changes.
  const input_crop_info_t &held = record(kIn, 2).crop_info;
  EXPECT_EQ(held.cropEn, 1);
  EXPECT_EQ(held.cropXRatio, 100u);
  EXPECT_EQ(held.cropYRatio, 200u);
  EXPECT_EQ(held.cropWRatio, 50000u);
  EXPECT_EQ(held.cropHRatio, 60000u);
  EXPECT_EQ(im().busl_interface_getcropstruct_ptr(kIn, 2, 0), &held);
  input_crop_info_t read{};
  EXPECT_EQ(im().BUSL_GetInterfaceCropInfo(kIn, 2, 0, &read), ACK_OK);
  // The other getter copies the structure into the caller's own, so the contents are compared here
  // instead of the address.
  EXPECT_EQ(std::memcmp(&read, &held, sizeof read), 0);
  EXPECT_EQ(Stored(data(kIn, 2).cropData), Render(data(kIn, 2).cropData));
  for (int screen : {2, 4})
    EXPECT_EQ(
        log_.Count("Func_ResetAllScreenLayerCropForSource(screenType = " + std::to_string(screen) +
                   ", sourceId = " + std::to_string(Id(kIn, 2)) + ", sourceType = 2)"),
        1)
        << screen;
  // Another input's crop is its own.
  EXPECT_EQ(record(kIn, 1).crop_info.cropWRatio, CROP_RATIO_FULL);
  // The pointer getter answers null for this good id as well, since the interface is not an input.
  // A caller must therefore check for null even when the id is in range.
  EXPECT_EQ(im().busl_interface_getcropstruct_ptr(kOut, 2, 0), nullptr);
}

TEST_F(InterfaceSettingsTest, PresetTimingUpdateShowsOnAnOutputWithASignal) {
  const struct {
    const char *what;
    int slot;
    bool signal;
  } cases[] = {{"output with a signal", kOut, true},
               {"AUX with a signal", AUX_SLOT, true},
               {"output without", kOut + 1, false},
               {"input with a signal", kIn, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // No type is set in this test: whether the update touches the actual timing follows from the
    // slot here.
    const std::uint8_t s = U8(c.slot);
    DAT_DataClass *actual = data(s, 1).actualTimingData;
    // A signal is stood for by a non-zero refresh and size in the actual timing. Without one the
    // object keeps its template values.
    if (c.signal) {
      ASSERT_TRUE(actual->SetInt("refresh", 6000));
      ASSERT_TRUE(actual->SetObjectInt("horizontal", "addTime", 1920));
      ASSERT_TRUE(actual->SetObjectInt("vertical", "addTime", 1080));
    }
    const std::map<std::string, int> was = SignalValues(actual);
    MIO_JSONPtr item = Json(
        R"({"refresh":5000,"interlaced":1,"compatMode":3,"horizontal":{"addTime":1280,"totalTime":1650,)"
        R"("sync":40,"frontPorch":110,"syncPolarity":1},"vertical":{"addTime":720,"totalTime":750,)"
        R"("sync":5,"frontPorch":5,"syncPolarity":1}})");
    EXPECT_EQ(im().DAT_UpdateInterfacePresetTiming(s, 1, 0, item.get()), ACK_OK);
    DAT_DataClass *preset = data(s, 1).presetTimingData;
    EXPECT_EQ(Stored(preset), Render(preset));
    const bool output = c.slot != kIn;
    // Three outcomes: an input keeps its actual timing, an output with a signal takes over the
    // preset's twelve values, and an output without one has them set to 0. So refresh 6000 becomes
    // 5000 on the output with a signal.
    std::map<std::string, int> expected = was;
    if (output) {
      expected = SignalValues(preset);
      if (!c.signal)
        for (auto &[key, value] : expected) value = 0;
    }
    EXPECT_EQ(SignalValues(actual), expected);
    // The preset gets compatMode 3, yet the actual timing stays at 0, so the update must not copy
    // the object as a whole.
    EXPECT_EQ(actual->GetInt("compatMode", -1), 0);
    // The event is posted for outputs even when no signal is present, once per update, and not for
    // inputs.
    EXPECT_EQ(Events(),
              output ? std::vector<Event>{TimingChanged(c.slot, 1)} : std::vector<Event>{});
  }
}

TEST_F(InterfaceSettingsTest, CaptureStopAnswersBusyWhileTheCaptureGoesOn) {
  const std::uint32_t id = Id(kIn, 3);
  // Three polls one millisecond apart, so the case that has to run into the limit ends quickly.
  g_capture_timing.stop_poll_ms = 1;
  g_capture_timing.stop_polls = 3;
  const struct {
    int status, enable;
    // Only a stop (enable 0) during a running capture has something to wait for. A start does not
    // wait, and a capture that succeeded or failed is already over.
    en_err_code expected;
  } cases[] = {{STATUS_CAPTURE_ING, 0, ACK_DEVICE_BUSY},
               {STATUS_CAPTURE_ING, 1, ACK_OK},
               {STATUS_CAPTURE_SUCCESS, 0, ACK_OK},
               {STATUS_CAPTURE_FAIL, 0, ACK_OK}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.enable));
    ASSERT_EQ(im().BUSL_SetInterfaceCaptureStatus(id, U8(c.status), 40), ACK_OK);
    LogCapture log;
    EXPECT_EQ(im().BUSL_SetInterfaceCaptureEnable(id, U8(c.enable)), c.expected);
    inputCapture_info_t info{};
    ASSERT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, &info), ACK_OK);
    // The enable is stored even when the answer is busy: the request to stop stands, and a capture
    // that looks at it later can still end. Status and percent belong to the capture and are left
    // alone.
    EXPECT_EQ(info.enable, c.enable);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.percent, 40);
    EXPECT_EQ(log.Count("BUSL_SetInterfaceCaptureEnable fail."), c.expected == ACK_OK ? 0 : 1);
  }

  // A capture that ends while the stop waits: the stop answers 0. The wait is long
  // enough never to run out; the capture ends once the stop has begun to wait.
  g_capture_timing.stop_polls = 1000000;
  ASSERT_EQ(im().BUSL_SetInterfaceCaptureStatus(id, STATUS_CAPTURE_ING, 10), ACK_OK);
  // The enable has to read 1 before the thread starts; otherwise its loop would take the 0 left by
  // the last case for the stop and end the capture too early.
  ASSERT_EQ(im().BUSL_SetInterfaceCaptureEnable(id, 1), ACK_OK);
  // Plays the capture's side. It watches for the stop's 0 in enable and then reports success,
  // which the waiting stop must notice. This can work only if the stop lets other threads at the
  // record between polls; one that kept the record locked would wait until its polls ran out.
  std::thread capture([&] {
    inputCapture_info_t info{};
    do {
      std::this_thread::yield();
      im().BUSL_GetInterfaceCaptureInfo(id, &info);
    } while (info.enable != 0);
    im().BUSL_SetInterfaceCaptureStatus(id, STATUS_CAPTURE_SUCCESS, 100);
  });
  EXPECT_EQ(im().BUSL_SetInterfaceCaptureEnable(id, 0), ACK_OK);
  capture.join();

  // A path that does not fit its buffer is refused, not cut to another file's name, and
  // none is left in its place; the longest that fits is kept whole.
  inputCapture_info_t info{};
  // The longest path leaves one byte of the buffer for the terminator; the next one tried is a
  // single character longer.
  const std::string longest(CAPTURE_PATH_LEN - 1, 'p');
  EXPECT_EQ(im().BUSL_SetInterfaceCapturePath(id, longest.c_str()), ACK_OK);
  ASSERT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, &info), ACK_OK);
  EXPECT_EQ(std::string(info.path), longest);
  const std::string longer(CAPTURE_PATH_LEN, 'p');
  EXPECT_EQ(im().BUSL_SetInterfaceCapturePath(id, longer.c_str()), ACK_MANAGE_PARAM_INVALID);
  ASSERT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, &info), ACK_OK);
  // The path set before is gone as well. Keeping it would let the next capture write over an
  // earlier file after the caller was told the new path was refused.
  EXPECT_EQ(std::string(info.path), "");
  EXPECT_EQ(im().BUSL_SetInterfaceCapturePath(id, nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, nullptr), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// Against the in-process chassis: slot records and card requests.

// A 22-byte feather request as the card takes it, spelled out field by field.
std::vector<std::uint8_t> Feather(int width, int height) {
  // Starts from zeros, so the bytes no line below sets are expected to be 0 in the request.
  std::vector<std::uint8_t> b(22, 0);
  // Writes 16 bits low byte first: a height of 2160, which is 0x0870, becomes 0x70, 0x08.
  auto put16 = [&](int at, int v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Width and height go in twice, as display size and as crop size, in opposite order: the height
  // leads in the first pair and the width in the second.
  put16(0, height);  // display height
  put16(2, width);   // display width
  put16(9, width);   // crop width, the crop starting at 0, 0 and off
  put16(11, height);
  return b;
}

// Cards of different models, because the number and choice of channels, the SDI level and the
// colour range request depend on the model. The tests note how many requests a slot has had, call
// one operation and look at the requests added since.
class InterfaceCards : public testsupport::InterfaceOnChassis {
 protected:
  static constexpr std::uint8_t kHdmiDp = OUTPUT_SLOT_FIRST;      // 0x774C
  static constexpr std::uint8_t kDlHdmi = OUTPUT_SLOT_FIRST + 1;  // 0x774B
  static constexpr std::uint8_t kSl = OUTPUT_SLOT_FIRST + 2;      // 0x7746
  static constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 3;     // 0x774E
  static constexpr std::uint8_t kInput = INPUT_SLOT_FIRST;        // 0x7701

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kHdmiDp, 0x774C}, {kDlHdmi, 0x774B}, {kSl, 0x7746}, {kSdi, 0x774E}, {kInput, 0x7701}});
  }
  // The slot's card requests since request `from` to one function code, on any channel.
  std::size_t Sent(std::uint8_t slot, std::size_t from, en_func_module code) {
    // The card address depends on the model, so the model id is taken from the device manager's
    // slot record instead of being repeated in each test.
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(slot, &record);
    std::size_t n = 0;
    const auto requests = CardRequests(slot);
    for (std::size_t r = from; r < requests.size(); ++r)
      for (int ch = 0; ch < 4; ++ch)
        if (requests[r].addr == GetSubCardProtoAddr(slot, record.modelId, code, U8(ch), 0, 0)) ++n;
    return n;
  }
  // The feather requests to the slot since request `from`, as (channel, payload).
  std::vector<std::pair<int, std::vector<std::uint8_t>>> FeatherRequests(std::uint8_t slot,
                                                                         std::size_t from) {
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(slot, &record);
    // Maps the address back to the channel. Requests to other addresses are skipped, and those
    // found keep the order in which they were sent, which the tests compare too.
    std::map<long, int> channel_at;
    for (int ch = 0; ch < 4; ++ch)
      channel_at[GetSubCardProtoAddr(slot, record.modelId, BORDER_FEATHER_ENABLE, U8(ch), 0, 0)] =
          ch;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> out;
    const auto requests = CardRequests(slot);
    for (std::size_t n = from; n < requests.size(); ++n) {
      const auto at = channel_at.find(requests[n].addr);
      if (at != channel_at.end()) out.push_back({at->second, requests[n].data});
    }
    return out;
  }
};

TEST_F(InterfaceCards, ColourDepthAndSpaceProgramTheCardOnlyWhenThePresetChanges) {
  const struct {
    const char *what;
    en_err_code (BUSL_InterfaceManage::*update)(std::uint8_t, std::uint8_t, std::uint8_t,
                                                const MIO_JSON *);
    BUSL_InterfaceClass field;
    const char *key;
    // stored is what the object holds before the update and other the preset that differs from it.
    // The case without a change sends the stored value again.
    int stored, other;
  } classes[] = {
      {"depth", &BUSL_InterfaceManage::DAT_UpdateInterfaceColorDepth,
       &BUSL_InterfaceData::color_depth_data, "presetColorDepth", 8, 10},
      {"space", &BUSL_InterfaceManage::DAT_UpdateInterfaceColorSpace,
       &BUSL_InterfaceData::color_space_data, "presetColorSpace", 1, 2},
  };
  // The image format follows a change only; a 3G-SDI card takes its level either way.
  const struct {
    std::uint8_t slot;
    bool changed;
    // How many requests of each kind the update is to send. The 3G-SDI card gets its level even
    // when the preset stays the same, so there an unchanged update is not free of card traffic.
    std::size_t image_info, sdi_level;
  } cases[] = {{kSl, false, 0, 0}, {kSl, true, 1, 0}, {kSdi, false, 0, 1}, {kSdi, true, 1, 1}};
  for (const auto &c : classes) {
    for (const auto &k : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(k.slot) + " " +
                   (k.changed ? "changed" : "same"));
      DAT_DataClass *d = data(k.slot, 1).*c.field;
      // Set in memory without an update, so it sends nothing to the card and each case starts from
      // the same preset whatever the case before it left.
      ASSERT_TRUE(d->SetInt(c.key, c.stored));
      const std::size_t from = CardRequests(k.slot).size();
      MIO_JSONPtr item =
          Json(std::string("{\"") + c.key + "\":" + std::to_string(k.changed ? c.other : c.stored) +
               ",\"actualColorDepth\":3,\"actualColorSpace\":3}");
      // The parentheses around the member access are needed, because a call binds more tightly
      // than the pointer-to-member operator.
      EXPECT_EQ((im().*c.update)(k.slot, 1, 0, item.get()), ACK_OK);
      EXPECT_EQ(Sent(k.slot, from, SETIMAGE), k.image_info);
      EXPECT_EQ(Sent(k.slot, from, SET3GSDILEVEL), k.sdi_level);
      EXPECT_EQ(d->GetInt(c.key, -1), k.changed ? c.other : c.stored);
      // Saved either way, the whole object.
      EXPECT_EQ(Stored(d), Render(d));
    }
  }
}

TEST_F(InterfaceCards, ColourRangeTakesOnlyThePresetAndZeroWhenItIsMissing) {
  const struct {
    const char *item;
    int preset;
  } cases[] = {{R"({"presetColorRange":2,"actualColorRange":9})", 2},
               {"{}", 0},
               {R"({"presetColorRange":1})", 1},
               {R"({"actualColorRange":9})", 0}};
  // The range reaches input cards alone; the colour correction follows on every card.
  const struct {
    std::uint8_t slot;
    std::size_t ranges;
  } cards[] = {{kSl, 0}, {kInput, 1}};
  for (const auto &card : cards) {
    DAT_DataClass *range = data(card.slot, 0).color_range_data;
    // 3 and 5 occur in none of the items. After the first case the preset carries on from one item
    // to the next, so the second case, an empty item, must turn the 2 of the first into 0.
    ASSERT_TRUE(range->SetInt("presetColorRange", 3));
    ASSERT_TRUE(range->SetInt("actualColorRange", 5));
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(card.slot) + " " + c.item);
      const std::size_t from = CardRequests(card.slot).size();
      MIO_JSONPtr item = Json(c.item);
      EXPECT_EQ(im().DAT_UpdateInterfaceColorRange(card.slot, 0, 0, item.get()), ACK_OK);
      EXPECT_EQ(range->GetInt("presetColorRange", -1), c.preset);
      // The actual range stays at 5 even where the item carries a 9 for it: unlike the preset, it
      // is not taken from the request.
      EXPECT_EQ(range->GetInt("actualColorRange", -1), 5);
      EXPECT_EQ(Stored(range), Render(range));
      EXPECT_EQ(Sent(card.slot, from, INPUT_COLOR_RANGE), card.ranges);
      EXPECT_EQ(Sent(card.slot, from, CSC), 1u);
      // One request for the output and two for the input. The total catches a request with some
      // other function code, which the two counts above would miss.
      EXPECT_EQ(CardRequests(card.slot).size() - from, card.ranges + 1) << "nothing else sent";
    }
  }
}

TEST_F(InterfaceCards, AoiResetSendsOneFullFrameRequestPerCardChannelOfTheConnector) {
  // The 4K layout makes one connector use all four channels of this card. The 0x7746 card keeps
  // the layout it was placed with, one channel to a connector.
  Layout(kHdmiDp, EN_INTERFACE_4K, EN_INTERFACE_HDMI);
  const struct {
    std::uint8_t slot, connector;
    int width, height;
    std::vector<int> channels;
  } cases[] = {
      {kHdmiDp, 2, 3840, 2160, {0, 1, 2, 3}},  // 4K: every channel, a quarter of the width
      {kHdmiDp, 0, 4096, 2160, {0, 1, 2, 3}},
      {kSl, 2, 1920, 1080, {2}},  // SL: the connector's own channel, the whole width
      {kSl, 0, 1366, 768, {0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "/" + std::to_string(c.connector));
    Size(c.slot, c.connector, c.width, c.height);
    const std::size_t from = CardRequests(c.slot).size();
    EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(c.slot, c.connector, 0), ACK_OK);
    std::vector<std::pair<int, std::vector<std::uint8_t>>> expected;
    // The width is shared evenly among the channels: 3840 / 4 = 960 and 4096 / 4 = 1024, while the
    // single channel of the other card gets its full 1366. The height is not divided.
    const int part = c.width / static_cast<int>(c.channels.size());
    for (int ch : c.channels) expected.push_back({ch, Feather(part, c.height)});
    EXPECT_EQ(FeatherRequests(c.slot, from), expected);
    EXPECT_EQ(CardRequests(c.slot).size() - from, expected.size()) << "nothing else sent";
  }
  // The payload spelled out once: 960 x 2160 of a 3840 x 2160 output.
  EXPECT_EQ(Feather(960, 2160),
            (std::vector<std::uint8_t>{0x70, 0x08, 0xC0, 0x03, 0, 0, 0, 0, 0, 0xC0, 0x03,
                                       0x70, 0x08, 0,    0,    0, 0, 0, 0, 0, 0,    0}));
}

TEST_F(InterfaceCards, AoiResetOfADualLinkConnectorPicksItsChannelsByTheOutputChoice) {
  const struct {
    std::uint8_t slot;
    en_intreaface_choose_mode choice;
    // Two ways to pick a pair. By parity, connector 3 gives 3 % 2 = 1 and two further on 3, so {1,
    // 3}. By neighbours, it gives 3 / 2 * 2 = 2 and the next one, so {2, 3}. Connectors that share
    // a pair therefore send to the same channels.
    std::vector<std::vector<int>> channels;  // by connector
  } cases[] = {
      // HDMI or DP: the connector's parity, then two channels on.
      {kHdmiDp, EN_INTERFACE_HDMI, {{0, 2}, {1, 3}, {0, 2}, {1, 3}}},
      {kHdmiDp, EN_INTERFACE_DP, {{0, 2}, {1, 3}, {0, 2}, {1, 3}}},
      // Either: the connector's pair of neighbours.
      {kHdmiDp, EN_INTERFACE_HDMIDP, {{0, 1}, {0, 1}, {2, 3}, {2, 3}}},
      {kDlHdmi, EN_INTERFACE_CHOOSE_UNVAILD, {{0, 1}, {0, 1}, {2, 3}, {2, 3}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " choice " + std::to_string(c.choice));
    Layout(c.slot, EN_INTERFACE_DL, c.choice);
    for (std::uint8_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      // Each connector gets a width of its own, 2 pixels more than the one before, so its half is
      // 1280 + k. Connector 3 sends 1283; a request built from another connector's size would
      // differ.
      Size(c.slot, k, 2560 + k * 2, 1440);
      const std::size_t from = CardRequests(c.slot).size();
      EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(c.slot, k, 0), ACK_OK);
      const std::vector<std::uint8_t> half = Feather(1280 + k, 1440);
      EXPECT_EQ(FeatherRequests(c.slot, from),
                (std::vector<std::pair<int, std::vector<std::uint8_t>>>{{c.channels[k][0], half},
                                                                        {c.channels[k][1], half}}));
    }
  }
}

TEST_F(InterfaceCards, AoiResetAnswersTheLastRequestAndSendsNothingWhereItDoesNotApply) {
  Layout(kHdmiDp, EN_INTERFACE_4K, EN_INTERFACE_HDMI);
  // A refused first request is logged; the answer is the last one's.
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kHdmiDp) + R"(,"ack":3})");
  std::size_t from = CardRequests(kHdmiDp).size();
  // The refusal set without an address hits the first request only. The reset still sends the
  // other three and answers with the last one's 0, so an answer of 0 does not mean each channel
  // took the request.
  EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(kHdmiDp, 0, 0), ACK_OK);
  EXPECT_EQ(FeatherRequests(kHdmiDp, from).size(), 4u);
  EXPECT_EQ(log_.Count("BUSL_ResetInterfaceAOIAndFeather: WriteOutputCard Error"), 1);
  // In the 4K layout the channels are sent in order 0 to 3, so refusing channel 3 refuses the last
  // request.
  const long last = GetSubCardProtoAddr(kHdmiDp, 0x774C, BORDER_FEATHER_ENABLE, 3, 0, 0);
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kHdmiDp) + R"(,"addr":)" +
                    std::to_string(last) + R"(,"ack":3})");
  // A refused last request is the answer: the card's own code.
  EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(kHdmiDp, 0, 0), static_cast<en_err_code>(3));

  // Other interface types: 17 and no request.
  for (int type : {INTERFACE_IDLE, INTERFACE_INPUT, INTERFACE_AUX_OUTPUT, INTERFACE_MVR_OUTPUT}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(data(kHdmiDp, 1).generalData->SetInt("type", type));
    from = CardRequests(kHdmiDp).size();
    EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(kHdmiDp, 1, 0), ACK_MANAGE_DATA_MISMATCH);
    EXPECT_EQ(CardRequests(kHdmiDp).size(), from);
  }
  // One line for each of the four types. The count comes before the call on the input card, which
  // would add to it.
  EXPECT_EQ(log_.Count("NO SUPPORT: the Interface not support to set AOI and feather."), 4);
  from = CardRequests(kInput).size();
  EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(kInput, 0, 0), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(CardRequests(kInput).size(), from);

  // A connector the card's layout leaves unused gets nothing.
  slot_info_t record{};
  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(kSl, &record), ACK_OK);
  record.connectors[3].capacityMode = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  // The slot record read above is a local copy, so the changed layout counts only once it is
  // written back.
  ASSERT_EQ(device().BUSL_SetSlotInfoToData(kSl, &record), ACK_OK);
  from = CardRequests(kSl).size();
  // An unused connector is still an output, so this answers 0 and not 17, although nothing is sent
  // in either case.
  EXPECT_EQ(im().BUSL_ResetInterfaceAOIAndFeather(kSl, 3, 0), ACK_OK);
  EXPECT_EQ(CardRequests(kSl).size(), from);
}

TEST_F(InterfaceCards, ImageInfoResetGivesOutputsEightBitRgbAndInputsTheirTemplates) {
  const struct {
    std::uint8_t slot;
    std::string depth, space;
  } cases[] = {
      {kSl,
       Template(&BUSL_InterfaceData::color_depth_data,
                [](DAT_DataClass &d) { d.SetInt("presetColorDepth", 8); }),
       Template(&BUSL_InterfaceData::color_space_data,
                [](DAT_DataClass &d) { d.SetInt("presetColorSpace", 0); })},
      {kInput, Template(&BUSL_InterfaceData::color_depth_data),
       Template(&BUSL_InterfaceData::color_space_data)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    BUSL_InterfaceData &i = data(c.slot, 1);
    // Starting values that match neither the templates nor the 8 and 0 expected of outputs, so
    // that a reset which did nothing cannot pass.
    ASSERT_TRUE(i.color_depth_data->SetInt("presetColorDepth", 10));
    ASSERT_TRUE(i.color_space_data->SetInt("presetColorSpace", 2));
    // A third colour setting as a control: it must still read 1 after the reset.
    ASSERT_TRUE(i.color_range_data->SetInt("presetColorRange", 1));
    EXPECT_EQ(im().BUSL_ResetInterfaceImageInfo(c.slot, 1, 0), ACK_OK);
    EXPECT_EQ(Render(i.color_depth_data), c.depth);
    EXPECT_EQ(Render(i.color_space_data), c.space);
    EXPECT_EQ(Stored(i.color_depth_data), c.depth);
    EXPECT_EQ(Stored(i.color_space_data), c.space);
    // The range is not part of it.
    EXPECT_EQ(i.color_range_data->GetInt("presetColorRange", -1), 1);
  }
}

TEST_F(InterfaceCards, DeleteWithResetPutsTheResetClassesBackAndKeepsTheRest) {
  using D = BUSL_InterfaceData;
  // A value of its own in every class.
  const struct {
    // Thirteen of the fourteen classes. The id object is left out, since its values name the
    // record.
    BUSL_InterfaceClass field;
    const char *item;
  } changes[] = {
      {&D::generalData, R"({"name":"mine"})"},
      {&D::color_depth_data, R"({"presetColorDepth":10})"},
      {&D::color_space_data, R"({"presetColorSpace":1})"},
      {&D::color_range_data, R"({"presetColorRange":2})"},
      {&D::format_mapping, R"({"formatMapping":1})"},
      {&D::hdr_data, R"({"colorGamut":{"presetColorGamut":3}})"},
      {&D::HDCPData, R"({"presetType":2})"},
      {&D::presetTimingData, R"({"refresh":3000})"},
      {&D::actualTimingData, R"({"refresh":3000})"},
      {&D::cropData, R"({"xRatio":500})"},
      {&D::cutoutGeneralData, R"({"type":1})"},
      {&D::imageQualityData, R"({"gamma":100})"},
      {&D::testPatternData, R"({"type":257})"},
  };
  // The classes that no reset of a delete touches, on either card. The colour range is among them
  // because the image info reset leaves it alone.
  const auto kept = [](BUSL_InterfaceClass f) {
    return f == &D::idData || f == &D::generalData || f == &D::color_range_data ||
           f == &D::format_mapping;
  };
  const struct {
    std::uint8_t slot;
    std::vector<BUSL_InterfaceClass> untouched;  // the resets do not reach them here
  } cases[] = {{kInput, {}}, {kSl, {&D::cropData, &D::cutoutGeneralData}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    BUSL_InterfaceData &i = data(c.slot, 2);
    for (const auto &ch : changes) {
      MIO_JSONPtr item(MIO_JSON_Parse(ch.item));
      // Goes straight into the object: no card request, no saved file and no event, so what the
      // delete does stands by itself.
      ASSERT_TRUE((i.*ch.field)->JsonToData(item.get()));
    }
    std::map<const ClassFile *, std::string> before;
    for (const ClassFile &f : BUSL_InterfaceManage::kClassFiles) before[&f] = Render(i.*f.field);

    // The HDR reset comes last and finds the interface no longer live: its answer, 19.
    EXPECT_EQ(im().BUSL_DeleteInterface(c.slot, 2, 0, 1, 0), ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(im().ConnectorData[c.slot * 4 + 2].IsCreate, 0);
    const bool output = c.slot != kInput;
    for (const ClassFile &f : BUSL_InterfaceManage::kClassFiles) {
      SCOPED_TRACE(f.file);
      DAT_DataClass *d = i.*f.field;
      // A class is exempt if the resets pass it over on both cards or on this one: an output's
      // crop and cutout keep their values because those resets apply to inputs.
      bool untouched = kept(f.field);
      for (BUSL_InterfaceClass u : c.untouched) untouched = untouched || u == f.field;
      if (untouched) {
        EXPECT_EQ(Render(d), before[&f]);
        continue;
      }
      std::string expected = Template(f.field);
      if (output && f.field == &D::color_depth_data)
        expected = Template(f.field, [](DAT_DataClass &x) { x.SetInt("presetColorDepth", 8); });
      if (output && f.field == &D::color_space_data)
        expected = Template(f.field, [](DAT_DataClass &x) { x.SetInt("presetColorSpace", 0); });
      // The input card 0x7701 has its HDCP off after a reset.
      if (!output && f.field == &D::HDCPData)
        expected = Template(f.field, [](DAT_DataClass &x) { x.SetInt("enable", 0); });
      EXPECT_EQ(Render(d), expected);
      // The file is compared as well as the object, so the resets must save. This holds for HDR
      // too, although its reset is the one that answers 19.
      EXPECT_EQ(Stored(d), expected);
    }
  }
  // The input's AOI reset was refused (not an output); the answer is the last reset's.
  EXPECT_EQ(log_.Count("BUSL_ResetInterfaceAOIAndFeather of (" + std::to_string(kInput) +
                       ", 2) answered 17"),
            1);
}

TEST_F(InterfaceCards, DeleteWithResetGoesOnPastARefusingCardAndAnswersTheLastReset) {
  // The card refuses the feather request: the HDR reset after it still runs and saves.
  const long feather = GetSubCardProtoAddr(kSl, 0x7746, BORDER_FEATHER_ENABLE, 1, 0, 0);
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kSl) + R"(,"addr":)" +
                    std::to_string(feather) + R"(,"ack":3})");
  // The HDR reset stores its class, but its card step finds the interface no longer live:
  // that 19 is the delete's answer.
  EXPECT_EQ(im().BUSL_DeleteInterface(kSl, 1, 0, 1, 0), ACK_MANAGE_RAM_ERROR);
  // The card's own code shows up in the log only: the resets that follow go on, and the last one
  // decides the delete's answer.
  EXPECT_EQ(
      log_.Count("BUSL_ResetInterfaceAOIAndFeather of (" + std::to_string(kSl) + ", 1) answered 3"),
      1);
  EXPECT_EQ(Stored(data(kSl, 1).hdr_data), Template(&BUSL_InterfaceData::hdr_data));

  // The last reset fails: that is the answer, though the others went through.
  BUSL_InterfaceData &i = data(kSl, 0);
  // Disposes the object and clears the pointer to act as a class that was left out at Init. Both
  // steps belong together: a pointer left behind would lead the HDR reset and the teardown to a
  // disposed object.
  i.hdr_data->Dispose();
  i.hdr_data = nullptr;
  EXPECT_EQ(im().BUSL_DeleteInterface(kSl, 0, 0, 1, 0), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Stored(i.testPatternData), Template(&BUSL_InterfaceData::testPatternData));
}

// One record updated, read, rendered and saved from several threads at once, its updates
// programming the card; the sanitizers see any access outside the record's lock.
class InterfaceThreads : public InterfaceCards {};

TEST_F(InterfaceThreads, OneRecordIsUpdatedReadRenderedAndSavedAtOnce) {
  constexpr std::uint8_t s = kSl;
  constexpr std::uint8_t k = 1;
  constexpr int kRounds = 60;
  // Several threads count their failures here, so it is atomic. It is judged once, after the join.
  std::atomic<int> failures{0};
  auto check = [&](bool ok) {
    if (!ok) ++failures;
  };
  std::vector<std::thread> threads;
  // Updates of several classes, on two threads.
  threads.emplace_back([&] {
    for (int n = 0; n < kRounds; ++n) {
      // The depth switches between 10 and 8 from round to round, so the updates keep meeting a
      // changed preset and have a reason to program the card.
      MIO_JSONPtr depth = Json("{\"presetColorDepth\":" + std::to_string(n % 2 ? 8 : 10) + "}");
      // Refresh and width rise together with the round, giving each update something new to store
      // and save.
      MIO_JSONPtr timing = Json("{\"refresh\":" + std::to_string(3000 + n) +
                                ",\"horizontal\":{\"addTime\":" + std::to_string(1000 + n) + "}}");
      MIO_JSONPtr quality = Json("{\"gamma\":" + std::to_string(100 + n) + "}");
      check(im().DAT_UpdateInterfaceColorDepth(s, k, 0, depth.get()) == ACK_OK);
      check(im().DAT_UpdateInterfacePresetTiming(s, k, 0, timing.get()) == ACK_OK);
      check(im().DAT_UpdateInterfaceImageQuality(s, k, 0, quality.get()) == ACK_OK);
      check(im().BUSL_SetInterfaceOutputiSignal(s, k, 0, U8(n % 2)) == ACK_OK);
    }
  });
  // Shares objects with the first updater on purpose: the resets of the actual timing and the
  // image info write what the preset timing and colour depth updates there are also writing.
  threads.emplace_back([&] {
    for (int n = 0; n < kRounds; ++n) {
      MIO_JSONPtr pattern = Json("{\"type\":" + std::to_string(0x100 + n % 8) + "}");
      MIO_JSONPtr range = Json("{\"presetColorRange\":" + std::to_string(n % 3) + "}");
      MIO_JSONPtr hdr =
          Json("{\"colorGamut\":{\"presetColorGamut\":" + std::to_string(n % 4) + "}}");
      check(im().DAT_UpdateInterfaceTestPattern(s, k, 0, pattern.get()) == ACK_OK);
      check(im().DAT_UpdateInterfaceColorRange(s, k, 0, range.get()) == ACK_OK);
      // Stored and saved; the model has no HDR block to program.
      check(im().DAT_UpdateInterfaceHDR(s, k, 0, hdr.get()) == ACK_MANAGE_PARAM_INVALID);
      check(im().BUSL_ResetInterfaceActualTiming(s, k, 0) == ACK_OK);
      check(im().BUSL_ResetInterfaceImageInfo(s, k, 0) == ACK_OK);
    }
  });
  // Reads.
  threads.emplace_back([&] {
    // The getters do four times as many rounds, 240 against 60. Their answers must be good
    // whichever update is running; the values themselves are not compared, as they depend on the
    // order of the threads.
    for (int n = 0; n < kRounds * 4; ++n) {
      video_timing_t t{};
      BUSL_MeasuredTiming measured{60, 1920, 1080};
      output_test_pattern_info_t pattern{};
      interface_hdcp_para_t hdcp{};
      check(im().BUSL_GetInterfaceType(s, k, 0) == INTERFACE_OUTPUT);
      check(im().BUSL_GetInterfacePreTiming(Id(s, k), &t) == ACK_OK);
      check(im().BUSL_GetInterfaceRealTiming(Id(s, k), &t) == ACK_OK);
      // Takes the record number, slot * 4 + connector, and not the packed id the two timing
      // getters above take.
      check(im().MeasuredTiming(s * 4 + k, &measured));
      // The first updater flips this value between 0 and 1 meanwhile, so there is no single right
      // answer to check.
      im().BUSL_GetInterfaceiSignal(s, k, 0);
      check(im().Func_GetInterfaceTestPatternPara(s, k, 0, &pattern) == ACK_OK);
      check(im().Func_GetInterfaceHdcpPara(s, k, 0, &hdcp) == ACK_OK);
    }
  });
  // Renders and saves under the hold, as the event thread and the file store do.
  threads.emplace_back([&] {
    for (int n = 0; n < kRounds; ++n) {
      // Taken anew in each round and released at its end. The fourteen objects are rendered under
      // one hold, and the updates get their turn between rounds.
      BUSL_InterfaceHold hold(im(), s, k);
      for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles) {
        MIO_JSONPtr rendered(hold.Class(c.field)->DataToJson());
        check(rendered != nullptr);
        // Saves in every eighth round, so 8 times out of 60 for each class, from the same hold
        // that guards the rendering. A save without it could write a half-updated object.
        if (n % 8 == 0) check(hold.Class(c.field)->Save(root_->pDataList));
      }
    }
  });
  threads.emplace_back([&] {
    // Takes the events the preset timing updates post, so the queue is emptied while it is being
    // filled.
    for (int n = 0; n < kRounds; ++n) Events();
  });
  // From here on one thread is left, so the counter and the objects can be read below without a
  // hold.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Guards against an empty success: the updates must really have reached the card while the other
  // threads ran.
  EXPECT_FALSE(CardRequests(s).empty());
  // Every file holds what its object holds.
  for (const ClassFile &c : BUSL_InterfaceManage::kClassFiles) {
    DAT_DataClass *d = data(s, k).*c.field;
    if (fs::exists(d->dataFileName)) {
      // If an object were changed between its rendering and the write of its file, or two saves
      // overtook each other, the last file and the object would differ here.
      EXPECT_EQ(Stored(d), Render(d)) << c.file;
    }
  }
}

}  // namespace
