// Interface setting updates, resets, getters and the copy-mode reads and writes. An update
// merges the item into its setting object, programs the card and saves the object, also
// when the card refused; the answer is the card's. The record's lock is held only while a
// setting object or the record's own fields are touched, never across a card request or a
// call into another manager.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

using busl_interface::Save;
using busl_interface::ValidTriple;

// Changes, resets, reads and copies the stored settings of single connectors. Most updates go
// through WithClass, which locks the record and finds the setting object, and then call a Func_
// method that reads the object back to program the card. A reset renders a fresh template object
// as JSON and in most cases feeds it to the same update, so it reaches the card as a client's
// change would. The copy functions read the source first, release it, and then compare and change
// the destination, with ACK_MANAGE_DATA_MISMATCH meaning that it differed. Slot and connector must
// pass a validity check before a record is held.
BUSL_CaptureTiming g_capture_timing;

namespace {

constexpr std::uint16_t kSdi3gModel = 0x774E;
// The source type of an input in the layer and screen code.
constexpr std::uint8_t kSourceInput = 2;
// A screen type, not a source type: it shares the value 2 with kSourceInput, but the two go into
// different arguments of the crop reset.
constexpr std::uint8_t kNormalScreen = 2;
constexpr std::uint8_t kAuxScreen = 4;

// Runs `fn` on one setting object of a checked interface under the record's lock; 19
// without the object.
template <typename Fn>
en_err_code WithClass(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                      BUSL_InterfaceClass field, Fn &&fn) {
  // The hold lasts until this function returns, so `fn` runs with the record locked. Keep card
  // requests, and calls that take a hold of their own, out of `fn`. Slot and connector are not
  // checked here.
  BUSL_InterfaceHold hold(m, slot, connector);
  DAT_DataClass *data = hold.Class(field);
  if (data == nullptr) {
    MLOG_ERROR("FAULT: setting object of (%d, %d) is NULL", slot, connector);
    return ACK_MANAGE_RAM_ERROR;
  }
  fn(*data);
  return ACK_OK;
}

en_err_code MergeItem(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                      BUSL_InterfaceClass field, const MIO_JSON *json) {
  // The answer says whether the object was there, not whether JsonToData took every value.
  return WithClass(m, slot, connector, field, [&](DAT_DataClass &d) { d.JsonToData(json); });
}

en_err_code SaveClass(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                      BUSL_InterfaceClass field) {
  return WithClass(m, slot, connector, field, [](DAT_DataClass &d) { Save(&d); });
}

// The common steps of an update: the item into the class, the card programmed from it,
// then the class saved whatever the card answered. The card's answer.
template <typename Program>
en_err_code MergeProgramSave(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                             BUSL_InterfaceClass field, const MIO_JSON *json, Program program) {
  // ACK_OK is 0, so this branch is taken on errors only: without the object, nothing is programmed
  // or saved.
  if (const en_err_code merged = MergeItem(m, slot, connector, field, json)) return merged;
  // Runs between two holds, with none taken, so the programming step may lock the record itself to
  // read the merged values.
  const en_err_code result = program();
  SaveClass(m, slot, connector, field);
  return result;
}

std::uint16_t ModelOf(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector) {
  // The model is copied out so that the hold ends before the caller sends anything to the card.
  BUSL_InterfaceHold hold(m, slot, connector);
  return hold.record().modelID;
}

// The 3G-SDI level of a 3G-SDI output card follows its general, colour and mapping
// settings; other cards answer 0.
en_err_code SdiLevelIfSdiCard(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                              en_err_code otherwise) {
  // Another model hands back `otherwise` untouched, so a caller can pass in the answer it already
  // has.
  if (ModelOf(m, slot, connector) != kSdi3gModel) return otherwise;
  return m.Func_SetInterface3GSDILevel(slot, connector, 0);
}

// The interface id of a checked triple, device byte 0.
std::uint32_t IdOf(std::uint8_t slot, std::uint8_t connector) {
  // Slot 3, connector 2 gives 0x00030200. The split byte stays 0 as well.
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}

// Splits a u32 interface id; false (logged) for an id outside the chassis. The device
// byte is not looked at.
bool SplitId(const char *what, std::uint32_t id, std::uint8_t *slot, std::uint8_t *connector) {
  *slot = static_cast<std::uint8_t>(id >> 16);
  *connector = static_cast<std::uint8_t>(id >> 8);
  // The lowest byte is checked as the split but not handed back: 0x01030200 gives slot 3,
  // connector 2, split 0. The two outputs are filled even when the check fails, so callers must
  // look at the result first.
  return ValidTriple(what, *slot, *connector, static_cast<std::uint8_t>(id));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Updates

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceGeneral(std::uint8_t slotID,
                                                             std::uint8_t connectorID,
                                                             std::uint8_t splitID,
                                                             const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::generalData;
  // The 3G-SDI level is the only card step of the general settings; for models other than 0x774E
  // this update just merges and saves.
  return MergeProgramSave(*this, slotID, connectorID, field, json, [&] {
    return SdiLevelIfSdiCard(*this, slotID, connectorID, ACK_OK);
  });
}

namespace {

// Colour depth and colour space: a changed preset (as a byte) re-sends the image format,
// then a 3G-SDI card takes its level again.
en_err_code UpdateColour(BUSL_InterfaceManage &m, const char *what, std::uint8_t slot,
                         std::uint8_t connector, std::uint8_t split, const MIO_JSON *json,
                         BUSL_InterfaceClass field, const char *key) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(what, slot, connector, split)) return ACK_PROTOCOL_VERIFY_ERROR;
  int before = 0;
  int after = 0;
  // Old value, merge and new value are taken under one hold, so the comparison sees this merge
  // alone and no other thread's change.
  const en_err_code merged = WithClass(m, slot, connector, field, [&](DAT_DataClass &d) {
    // Only the low byte is compared: going from 8 to 264 would count as unchanged, since 264 &
    // 0xFF is 8.
    before = d.GetInt(key, 0) & 0xFF;
    d.JsonToData(json);
    after = d.GetInt(key, 0) & 0xFF;
  });
  if (merged != ACK_OK) return merged;
  en_err_code result = ACK_OK;
  // The image format goes out only on a change. The 3G-SDI level and the save below happen either
  // way.
  if (before != after) result = m.Func_SetInterfaceImageInfo(slot, connector, 0);
  result = SdiLevelIfSdiCard(m, slot, connector, result);
  SaveClass(m, slot, connector, field);
  return result;
}

}  // namespace

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceColorDepth(std::uint8_t slotID,
                                                                std::uint8_t connectorID,
                                                                std::uint8_t splitID,
                                                                const MIO_JSON *json) {
  return UpdateColour(*this, __func__, slotID, connectorID, splitID, json,
                      &BUSL_InterfaceData::color_depth_data, "presetColorDepth");
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceColorSpace(std::uint8_t slotID,
                                                                std::uint8_t connectorID,
                                                                std::uint8_t splitID,
                                                                const MIO_JSON *json) {
  return UpdateColour(*this, __func__, slotID, connectorID, splitID, json,
                      &BUSL_InterfaceData::color_space_data, "presetColorSpace");
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceColorRange(std::uint8_t slotID,
                                                                std::uint8_t connectorID,
                                                                std::uint8_t splitID,
                                                                const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // An item without presetColorRange counts as range 0; it does not leave the stored range alone.
  const int range = MIO_JSON_GetObjectItemInt(json, "presetColorRange", 0);
  const en_err_code stored = WithClass(
      *this, slotID, connectorID, &BUSL_InterfaceData::color_range_data, [&](DAT_DataClass &d) {
        if (!d.SetInt("presetColorRange", range))
          MLOG_WARN("%s: presetColorRange %d refused", __func__, range);
        // Saved before the card is programmed, unlike the updates built on MergeProgramSave, so no
        // second hold is needed afterwards.
        Save(&d);
      });
  if (stored != ACK_OK) return stored;
  // A refused range is the answer: the image quality that follows may well be accepted.
  const en_err_code ranged = func_set_interface_color_range(slotID, connectorID, splitID);
  if (ranged != ACK_OK)
    MLOG_ERROR("FAULT: %s: func_set_interface_color_range Error (ack = %d)", __func__, ranged);
  // The last argument is the gamma-changed flag, as in DAT_UpdateInterfaceImageQuality; a range
  // change leaves gamma alone, hence 0.
  const en_err_code quality = Func_SetInterfaceImageQuality(slotID, connectorID, splitID, 0);
  return ranged != ACK_OK ? ranged : quality;
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceFormatMapping(std::uint8_t slotID,
                                                                   std::uint8_t connectorID,
                                                                   std::uint8_t splitID,
                                                                   const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // The item itself must be the number, not an object with a formatMapping member. Anything else
  // is turned away before the stored mapping is touched.
  if (!cJSON_IsNumber(json)) {
    MLOG_ERROR("%s: formatMapping is not a number", __func__);
    return ACK_MANAGE_PARAM_INVALID;
  }
  const int mapping = json->valueint;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::format_mapping;
  // A refused mapping is logged and does not stop the update: the level and the save below still
  // run on what the object holds.
  const en_err_code stored = WithClass(*this, slotID, connectorID, field, [&](DAT_DataClass &d) {
    if (!d.SetInt("formatMapping", mapping))
      MLOG_WARN("%s: formatMapping %d refused", __func__, mapping);
  });
  if (stored != ACK_OK) return stored;
  const en_err_code result = SdiLevelIfSdiCard(*this, slotID, connectorID, ACK_OK);
  SaveClass(*this, slotID, connectorID, field);
  return result;
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceTestPattern(std::uint8_t slotID,
                                                                 std::uint8_t connectorID,
                                                                 std::uint8_t splitID,
                                                                 const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::testPatternData;
  // The pattern programming gets only the interface's position, no values, so the merge has to
  // come first for the new pattern to reach the card.
  return MergeProgramSave(*this, slotID, connectorID, field, json, [&] {
    return Func_SetInterfaceTestPattern(slotID, connectorID, splitID, 0);
  });
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfacePresetTiming(std::uint8_t slotID,
                                                                  std::uint8_t connectorID,
                                                                  std::uint8_t splitID,
                                                                  const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::presetTimingData;
  if (const en_err_code merged = MergeItem(*this, slotID, connectorID, field, json)) return merged;
  // Takes no timing as an argument, so the new values must already be in the object at this point.
  const en_err_code result = Func_SetInterfacePresetTiming(slotID, connectorID, splitID);
  SaveClass(*this, slotID, connectorID, field);
  // An output with a signal shows the new timing as its actual one.
  BUSL_SetInterfaceOutputiSignal(slotID, connectorID, splitID,
                                 BUSL_GetInterfaceiSignal(slotID, connectorID, splitID) ? 1 : 0);
  return result;
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceActualResolution(std::uint8_t slotID,
                                                                      std::uint8_t connectorID,
                                                                      std::uint8_t splitID,
                                                                      const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // A checked item is always refused: the actual timing is filled by the input poll, and a client
  // cannot set it. Nothing is stored, and BUSL_ResetInterfaceActualTiming has to go round this
  // method for the same reason.
  MLOG_WARN("NO SUPPORT: the actual timing of (%d, %d) is the card's", slotID, connectorID);
  return ACK_MANAGE_DATA_MISMATCH;
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceImageQuality(std::uint8_t slotID,
                                                                  std::uint8_t connectorID,
                                                                  std::uint8_t splitID,
                                                                  const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::imageQualityData;
  int before = 0;
  int after = 0;
  const en_err_code merged = WithClass(*this, slotID, connectorID, field, [&](DAT_DataClass &d) {
    // Gamma is compared apart from the other values, in 16 bits, because the programming call
    // below wants to know whether it changed.
    before = d.GetInt("gamma", 0) & 0xFFFF;
    d.JsonToData(json);
    after = d.GetInt("gamma", 0) & 0xFFFF;
  });
  if (merged != ACK_OK) return merged;
  // The quality is sent on each update; the flag only adds whether gamma is new. A merge from
  // gamma 220 to 240 passes 1, and one that changes only the contrast passes 0.
  const en_err_code result =
      Func_SetInterfaceImageQuality(slotID, connectorID, splitID, before != after ? 1 : 0);
  SaveClass(*this, slotID, connectorID, field);
  return result;
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceCrop(std::uint8_t slotID,
                                                          std::uint8_t connectorID,
                                                          std::uint8_t splitID,
                                                          const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // Only inputs are cropped; a client's batch across interfaces goes on past an output.
  if (BUSL_GetInterfaceType(slotID, connectorID, splitID) != INTERFACE_INPUT) return ACK_OK;
  {
    // The crop exists twice, as the setting object and as the record's crop_info. Both are brought
    // up to date under one hold, so another holder of the record never sees them disagree.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *crop = hold.data().cropData;
    if (crop == nullptr) return ACK_MANAGE_RAM_ERROR;
    crop->JsonToData(json);
    Save(crop);
    interface_crop_datatostruct(crop, &hold.record().crop_info);
  }
  // Built without the split and with device byte 0; the layers are matched against this form of
  // the source id.
  const std::uint32_t source = IdOf(slotID, connectorID);
  if (gpBoxManage != nullptr && gpBoxManage->ScreenListManage != nullptr) {
    // The record's hold has ended by now, as this goes into another manager. Layers on normal and
    // on auxiliary screens that show this input get their crop reset to fit the new one.
    gpBoxManage->ScreenListManage->Func_ResetAllScreenLayerCropForSource(kNormalScreen, source,
                                                                         kSourceInput);
    gpBoxManage->ScreenListManage->Func_ResetAllScreenLayerCropForSource(kAuxScreen, source,
                                                                         kSourceInput);
  }
  // The reset may have changed the crops of layers, so their details are stored as well, not only
  // the input's own setting.
  BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceCutoutGeneral(std::uint8_t slotID,
                                                                   std::uint8_t connectorID,
                                                                   std::uint8_t splitID,
                                                                   const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // An output answers ACK_OK with nothing merged, programmed or saved.
  if (BUSL_GetInterfaceType(slotID, connectorID, splitID) != INTERFACE_INPUT) return ACK_OK;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::cutoutGeneralData;
  // The programming step builds the card's block from the object through
  // BUSL_GetInterfaceCutoutInfoForSubcard, so it sends the values merged just before.
  return MergeProgramSave(*this, slotID, connectorID, field, json, [&] {
    return Func_SetInterfaceCutoutGeneral(slotID, connectorID, splitID);
  });
}

en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceHDCP(std::uint8_t slotID,
                                                          std::uint8_t connectorID,
                                                          std::uint8_t splitID,
                                                          const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const BUSL_InterfaceClass field = &BUSL_InterfaceData::HDCPData;
  // Func_SetInterfaceHDCP takes enable and presetType from the object, so a partial item works: a
  // value it leaves out is sent as already stored.
  return MergeProgramSave(*this, slotID, connectorID, field, json, [&] {
    return Func_SetInterfaceHDCP(slotID, connectorID, splitID);
  });
}

// ---------------------------------------------------------------------------------------
// Resets: a fresh object from the template, through the class's update

namespace {

using Update = en_err_code (BUSL_InterfaceManage::*)(std::uint8_t, std::uint8_t, std::uint8_t,
                                                     const MIO_JSON *);

// The template's values of one class as JSON, changed by `adjust` before they are
// rendered; null when they cannot be made.
template <typename Adjust>
MIO_JSONPtr TemplateValues(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                           BUSL_InterfaceClass field, Adjust &&adjust) {
  // The class table gives the node and file name that belong to the member pointer. A class
  // missing from it ends in the null return below.
  for (const auto &c : BUSL_InterfaceManage::kClassFiles) {
    if (c.field != field) continue;
    // The fresh object belongs to this function and is separate from the interface's own one, so
    // no record hold is needed to change or render it.
    DAT_DataClass *fresh = m._initDataClassInInterface(IdOf(slot, connector), c.node, c.file);
    if (fresh == nullptr) return MIO_JSONPtr();
    adjust(*fresh);
    // Rendered before Dispose, because the object is gone afterwards. The JSON is owned by the
    // returned pointer.
    MIO_JSONPtr values(fresh->DataToJson());
    fresh->Dispose();
    return values;
  }
  return MIO_JSONPtr();
}

// The template values of one class, changed by `adjust`, handed to the class's update.
template <typename Adjust>
en_err_code ResetThrough(BUSL_InterfaceManage &m, const char *what, std::uint8_t slot,
                         std::uint8_t connector, std::uint8_t split, BUSL_InterfaceClass field,
                         Update update, Adjust &&adjust) {
  // The update checks the triple again, but the template is built from slot and connector before
  // that, so the check is needed here too.
  if (!ValidTriple(what, slot, connector, split)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_JSONPtr values = TemplateValues(m, slot, connector, field, adjust);
  if (!values) return ACK_MANAGE_RAM_ERROR;
  // From here on a reset is an ordinary update, with its card programming, its save and its rules
  // for interface types.
  return (m.*update)(slot, connector, split, values.get());
}

en_err_code ResetThrough(BUSL_InterfaceManage &m, const char *what, std::uint8_t slot,
                         std::uint8_t connector, std::uint8_t split, BUSL_InterfaceClass field,
                         Update update) {
  return ResetThrough(m, what, slot, connector, split, field, update, [](DAT_DataClass &) {});
}

void Unchanged(DAT_DataClass &) {}

}  // namespace

// The template's rendering names every member and a merged array replaces every element,
// so the merge leaves nothing of the old values.
bool busl_interface::ResetToTemplate(BUSL_InterfaceManage &m, std::uint8_t slot,
                                     std::uint8_t connector, BUSL_InterfaceClass field,
                                     DAT_DataClass &data) {
  // Changes only the object passed in: nothing is saved or sent to the card, and no hold is taken.
  // Slot and connector serve to build the template. False means that the template could not be
  // made or the merge failed.
  MIO_JSONPtr values = TemplateValues(m, slot, connector, field, Unchanged);
  return values && data.JsonToData(values.get());
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceImageInfo(std::uint8_t slotID,
                                                               std::uint8_t connectorID,
                                                               std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // Outputs go back to 8-bit RGB; inputs to what their templates hold.
  slot_info_t record{};
  // A slot whose record cannot be read counts as not an input, so it gets the 8-bit RGB values.
  const bool input =
      busl_interface::SlotRecord(slotID, &record) && record.cardType == EN_CARD_INPUT;
  ResetThrough(*this, __func__, slotID, connectorID, splitID, &BUSL_InterfaceData::color_depth_data,
               &BUSL_InterfaceManage::DAT_UpdateInterfaceColorDepth, [&](DAT_DataClass &d) {
                 // Changes the template copy, not the live object, so the colour update still sees
                 // the old depth and notices a real change.
                 if (!input) d.SetInt("presetColorDepth", 8);
               });
  return ResetThrough(*this, __func__, slotID, connectorID, splitID,
                      &BUSL_InterfaceData::color_space_data,
                      &BUSL_InterfaceManage::DAT_UpdateInterfaceColorSpace, [&](DAT_DataClass &d) {
                        // Space 0 is the RGB named above. As with the depth, the template copy
                        // carries it into the update.
                        if (!input) d.SetInt("presetColorSpace", 0);
                      });
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceTestPattern(std::uint8_t slotID,
                                                                 std::uint8_t connectorID,
                                                                 std::uint8_t splitID) {
  // Goes through the update, so the card shows the template's pattern state at once and the file
  // is rewritten.
  return ResetThrough(*this, __func__, slotID, connectorID, splitID,
                      &BUSL_InterfaceData::testPatternData,
                      &BUSL_InterfaceManage::DAT_UpdateInterfaceTestPattern);
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfacePresetTiming(std::uint8_t slotID,
                                                                  std::uint8_t connectorID,
                                                                  std::uint8_t splitID) {
  // Through the update the reset also refreshes the signal state, so an output with a signal shows
  // the template timing as its actual one.
  return ResetThrough(*this, __func__, slotID, connectorID, splitID,
                      &BUSL_InterfaceData::presetTimingData,
                      &BUSL_InterfaceManage::DAT_UpdateInterfacePresetTiming);
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceActualTiming(std::uint8_t slotID,
                                                                  std::uint8_t connectorID,
                                                                  std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // ResetThrough cannot be used here, because the class's update refuses each item it is given.
  // The template is therefore merged into the object directly, with no card request.
  MIO_JSONPtr values =
      TemplateValues(*this, slotID, connectorID, &BUSL_InterfaceData::actualTimingData, Unchanged);
  if (!values) return ACK_MANAGE_RAM_ERROR;
  return WithClass(*this, slotID, connectorID, &BUSL_InterfaceData::actualTimingData,
                   [&](DAT_DataClass &actual) {
                     // No signal, whatever the template holds.
                     actual.SetObjectInt("horizontal", "addTime", 0);
                     actual.SetObjectInt("vertical", "addTime", 0);
                     actual.SetInt("refresh", 0);
                     actual.JsonToData(values.get());
                     Save(&actual);
                   });
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceImageQuality(std::uint8_t slotID,
                                                                  std::uint8_t connectorID,
                                                                  std::uint8_t splitID) {
  // The template's gamma is compared with the stored one in the update, so gamma is flagged as
  // changed only when the reset really alters it.
  return ResetThrough(*this, __func__, slotID, connectorID, splitID,
                      &BUSL_InterfaceData::imageQualityData,
                      &BUSL_InterfaceManage::DAT_UpdateInterfaceImageQuality);
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceCrop(std::uint8_t slotID,
                                                          std::uint8_t connectorID,
                                                          std::uint8_t splitID) {
  // On an interface that is not an input the update answers ACK_OK and leaves the crop alone. On
  // an input, the layers showing it are reset as well.
  return ResetThrough(*this, __func__, slotID, connectorID, splitID, &BUSL_InterfaceData::cropData,
                      &BUSL_InterfaceManage::DAT_UpdateInterfaceCrop);
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceCutoutGeneral(std::uint8_t slotID,
                                                                   std::uint8_t connectorID,
                                                                   std::uint8_t splitID) {
  // As with the crop, an output is passed over with ACK_OK.
  return ResetThrough(*this, __func__, slotID, connectorID, splitID,
                      &BUSL_InterfaceData::cutoutGeneralData,
                      &BUSL_InterfaceManage::DAT_UpdateInterfaceCutoutGeneral);
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceHDCP(std::uint8_t slotID,
                                                          std::uint8_t connectorID,
                                                          std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  slot_info_t record{};
  // Only input cards of these two models are forced to disabled. Other cards, and a slot whose
  // record cannot be read, keep the enable value of the template.
  const bool off = busl_interface::SlotRecord(slotID, &record) &&
                   record.cardType == EN_CARD_INPUT &&
                   (record.modelId == 0x7706 || record.modelId == 0x7701);
  return ResetThrough(*this, __func__, slotID, connectorID, splitID, &BUSL_InterfaceData::HDCPData,
                      &BUSL_InterfaceManage::DAT_UpdateInterfaceHDCP, [&](DAT_DataClass &d) {
                        // Set in the template copy, so the update merges the 0, sends it to the
                        // card and saves it.
                        if (off) d.SetInt("enable", 0);
                      });
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceHDR(std::uint8_t slotID,
                                                         std::uint8_t connectorID,
                                                         std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // DAT_UpdateInterfaceHDR takes one argument more than the Update type has, so the steps of
  // ResetThrough are written out here.
  MIO_JSONPtr values =
      TemplateValues(*this, slotID, connectorID, &BUSL_InterfaceData::hdr_data, Unchanged);
  if (!values) return ACK_MANAGE_RAM_ERROR;
  return DAT_UpdateInterfaceHDR(slotID, connectorID, splitID, values.get(), nullptr);
}

en_err_code BUSL_InterfaceManage::BUSL_ResetInterfaceAOIAndFeather(std::uint8_t slotID,
                                                                   std::uint8_t connectorID,
                                                                   std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  if (type != INTERFACE_OUTPUT) {
    MLOG_WARN("NO SUPPORT: the Interface not support to set AOI and feather. (interfaceType = %d)",
              type);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  slot_info_t record{};
  if (device == nullptr || device->BackBoardData == nullptr ||
      device->BUSL_GetSlotInfoFromData(slotID, &record) != ACK_OK)
    return ACK_MANAGE_RAM_ERROR;
  // The number of card channels this connector drives. Each gets its own request with an equal
  // share of the picture's width.
  int parts = 0;
  switch (record.connectors[connectorID].capacityMode) {
    case EN_INTERFACE_SL:
      parts = 1;
      break;
    case EN_INTERFACE_DL:
      parts = 2;
      break;
    case EN_INTERFACE_4K:
      parts = 4;
      break;
    default:
      // Not usable in the card's layout: nothing to send.
      return ACK_OK;
  }
  video_timing_t timing{};
  std::uint16_t model = 0;
  {
    // Timing and model are copied out under the hold, which ends before the card requests below.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *preset = hold.data().presetTimingData;
    if (preset == nullptr) return ACK_MANAGE_RAM_ERROR;
    busl_interface::TimingFromData(*preset, timing);
    model = hold.record().modelID;
  }
  Subcard_Interface_Mode_t mode{};
  // Only a dual link asks for the layout. If the query brings nothing, the mode stays invalid and
  // the channels are taken as neighbours.
  mode.interface_choose_mode = EN_INTERFACE_CHOOSE_UNVAILD;
  if (parts == 2) device->BUSL_GetSubcardInterfaceMode(slotID, &mode);
  const bool by_pairs = mode.interface_choose_mode == EN_INTERFACE_HDMI ||
                        mode.interface_choose_mode == EN_INTERFACE_DP;
  en_err_code result = ACK_OK;
  for (int i = 0; i < parts; ++i) {
    int channel = connectorID;
    // A 4K connector drives channels 0 to 3, whichever connector it is.
    if (parts == 4) channel = i;
    // On a card in HDMI or DP mode the two channels are two apart: connector 1 drives 1 and 3.
    // Otherwise they are neighbours: connector 3 drives 2 and 3.
    if (parts == 2) channel = by_pairs ? 2 * i + connectorID % 2 : i + 2 * (connectorID / 2);
    // Starts as all zeros and only the sizes are filled in, so the feather values go out as 0,
    // which is the reset itself.
    interface_Feather_info_t feather{};
    feather.disp_v_active = timing.VActive;
    // Width is shared, height is not: 3840x2160 on a dual link gives each channel 1920x2160. The
    // crop is the same size, so nothing is cut off.
    feather.disp_h_active = static_cast<std::uint16_t>(timing.HActive / parts);
    feather.crop_width = static_cast<std::uint16_t>(timing.HActive / parts);
    feather.crop_height = timing.VActive;
    pro_subcard_t request =
        BUSL_CardRequest(BORDER_FEATHER_ENABLE, model, slotID, static_cast<en_ch_num>(channel),
                         reinterpret_cast<std::uint8_t *>(&feather), sizeof feather);
    result = device->BackBoardData->WriteOutputCard(&request);
    if (result != ACK_OK)
      MLOG_ERROR("FAULT: %s: WriteOutputCard Error (ack = %d)", __func__, result);
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Getters and setters

en_interface_type BUSL_InterfaceManage::BUSL_GetInterfaceType(std::uint8_t slotID,
                                                              std::uint8_t connectorID,
                                                              std::uint8_t splitID) {
  // The error code comes back as a type value. A caller that must tell a bad triple from a real
  // type has to check the triple itself first.
  if (!ValidTriple(__func__, slotID, connectorID, splitID))
    return static_cast<en_interface_type>(ACK_PROTOCOL_VERIFY_ERROR);
  int type = INTERFACE_IDLE;
  // Takes the record's hold, so call it without one. The answer of WithClass is not used: a
  // missing object leaves the type at INTERFACE_IDLE.
  WithClass(*this, slotID, connectorID, &BUSL_InterfaceData::generalData,
            [&](DAT_DataClass &d) { type = d.GetInt("type", INTERFACE_IDLE); });
  return static_cast<en_interface_type>(type);
}

en_err_code BUSL_InterfaceManage::BUSL_GetInterfaceCropInfo(std::uint8_t slotID,
                                                            std::uint8_t connectorID,
                                                            std::uint8_t splitID,
                                                            input_crop_info_t *info) {
  if (info == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // An interface that is not an input gives ACK_OK with *info untouched, so the caller should
  // start with a cleared struct.
  if (BUSL_GetInterfaceType(slotID, connectorID, splitID) != INTERFACE_INPUT) return ACK_OK;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  // Converted from the setting object on each call, not copied from the record's crop_info.
  return interface_crop_datatostruct(hold.data().cropData, info);
}

input_crop_info_t *BUSL_InterfaceManage::busl_interface_getcropstruct_ptr(std::uint8_t slotID,
                                                                          std::uint8_t connectorID,
                                                                          std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID) || !busl_interface::IsInputSlot(slotID))
    return nullptr;
  // Four records per slot: slot 3, connector 2 is entry 14.
  return &ConnectorData[slotID * 4 + connectorID].crop_info;
}

en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceCutoutColorInfo(std::uint8_t slotID,
                                                                   std::uint8_t connectorID,
                                                                   std::uint8_t splitID,
                                                                   MattingColor_t colorInfo) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  if (BUSL_GetInterfaceType(slotID, connectorID, splitID) != INTERFACE_INPUT) return ACK_OK;
  // The picked colour is stored and saved under one hold. The card is not programmed here; it gets
  // the colour with the next Func_SetInterfaceCutoutGeneral.
  return WithClass(*this, slotID, connectorID, &BUSL_InterfaceData::cutoutGeneralData,
                   [&](DAT_DataClass &d) {
                     d.SetObject3Int("hue", "color", "R", colorInfo.R);
                     d.SetObject3Int("hue", "color", "G", colorInfo.G);
                     d.SetObject3Int("hue", "color", "B", colorInfo.B);
                     Save(&d);
                   });
}

namespace {

// Hue (fraction of a turn), saturation and value of a picked colour, hexcone model.
void PickedHsv(std::uint8_t R, std::uint8_t G, std::uint8_t B, float *h, float *s, float *v) {
  // Scaled to 0..1 first, so saturation and value come out in that range without further steps.
  const float r = R / 255.0f;
  const float g = G / 255.0f;
  const float b = B / 255.0f;
  const float max = std::fmax(r, std::fmax(g, b));
  const float min = std::fmin(r, std::fmin(g, b));
  // Greys are caught on the integers. With equal channels the span below would be 0 and the hue a
  // division by zero; for black, max would be 0 in the saturation as well.
  if (R == G && G == B) {
    *h = 0;
    *s = 0;
    *v = r;
    return;
  }
  *v = max;
  *s = 1 - min / max;
  const float span = max - min;
  float sixths;
  // Comparing floats for equality works here because max is a copy of one of the three.
  if (r == max) {
    // Adding 6 keeps the hue from going negative when blue exceeds green. 255, 0, 128 gives -0.50
    // + 6 = 5.50 sixths, a hue of about 0.92.
    sixths = (g - b) / span + (g < b ? 6 : 0);
  } else if (g == max) {
    // Green lies two sixths round the circle: pure green gives 0 + 2, a hue of 0.33.
    sixths = (b - r) / span + 2;
  } else {
    // Blue lies at four sixths: pure blue gives a hue of 0.67.
    sixths = (r - g) / span + 4;
  }
  *h = sixths / 6;
}

}  // namespace

en_err_code BUSL_InterfaceManage::BUSL_GetInterfaceCutoutInfoForSubcard(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    cutout_info_t *pInputCutoutInfo) {
  if (pInputCutoutInfo == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // The struct stays as the caller left it here, although the answer is ACK_OK.
  if (BUSL_GetInterfaceType(slotID, connectorID, splitID) != INTERFACE_INPUT) return ACK_OK;
  return WithClass(
      *this, slotID, connectorID, &BUSL_InterfaceData::cutoutGeneralData, [&](DAT_DataClass &d) {
        cutout_info_t &c = *pInputCutoutInfo;
        const int type = d.GetInt("type", 0);
        const bool on = d.GetInt("enable", 0) == 1;
        // Type 0 stands for no cutout on the card. It is sent when the cutout is disabled and also
        // when the stored type is neither 1 nor 2: enable 1 with type 3 gives 0.
        c.cutout_type = static_cast<std::uint8_t>(on && (type == 1 || type == 2) ? type : 0);
        // Stored as whole hundredths and sent as a fraction: 35 becomes 0.35.
        c.colour_bamp1 = d.GetObjectInt("hue", "background", 0) / 100.0f;
        c.colour_bamp2 = d.GetObjectInt("hue", "foreground", 0) / 100.0f;
        c.bright_clip = static_cast<std::uint8_t>(d.GetObjectInt("brightness", "threshold", 0));
        // The gain is kept in 16 bits, while the threshold above is cut to a byte.
        c.bright_gain = static_cast<std::uint16_t>(d.GetObjectInt("brightness", "gain", 0));
        c.colour_pick_R = static_cast<std::uint8_t>(d.GetObject3Int("hue", "color", "R", 0));
        c.colour_pick_G = static_cast<std::uint8_t>(d.GetObject3Int("hue", "color", "G", 0));
        c.colour_pick_B = static_cast<std::uint8_t>(d.GetObject3Int("hue", "color", "B", 0));
        float h = 0, s = 0, v = 0;
        // Hue, saturation and value are worked out from the stored RGB on each call, so they are
        // not settings of their own and cannot drift from the picked colour.
        PickedHsv(c.colour_pick_R, c.colour_pick_G, c.colour_pick_B, &h, &s, &v);
        c.colour_pick_H = h;
        c.colour_pick_S = s;
        c.colour_pick_V = v;
      });
}

namespace {

en_err_code TimingOf(BUSL_InterfaceManage &m, const char *what, std::uint32_t interfaceId,
                     BUSL_InterfaceClass field, video_timing_t *timing) {
  if (timing == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t slot = 0, connector = 0;
  // The id must split into a valid slot and connector before WithClass, which indexes the record
  // without a check.
  if (!SplitId(what, interfaceId, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  return WithClass(m, slot, connector, field,
                   [&](DAT_DataClass &d) { busl_interface::TimingFromData(d, *timing); });
}

}  // namespace

en_err_code BUSL_InterfaceManage::BUSL_GetInterfaceRealTiming(std::uint32_t interfaceId,
                                                              video_timing_t *timing) {
  // When an input has no usable signal, the timing poll stores size and rate as 0, so zeros can
  // come back with ACK_OK.
  return TimingOf(*this, __func__, interfaceId, &BUSL_InterfaceData::actualTimingData, timing);
}

en_err_code BUSL_InterfaceManage::BUSL_GetInterfacePreTiming(std::uint32_t interfaceId,
                                                             video_timing_t *timing) {
  return TimingOf(*this, __func__, interfaceId, &BUSL_InterfaceData::presetTimingData, timing);
}

en_err_code BUSL_InterfaceManage::BUSL_GetInterfaceCaptureInfo(std::uint32_t interfaceId,
                                                               inputCapture_info_t *pCaptureInfo) {
  if (pCaptureInfo == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t slot = 0, connector = 0;
  if (!SplitId(__func__, interfaceId, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  // The whole struct is copied under one hold, so path, status and percent belong to the same
  // moment.
  BUSL_InterfaceHold hold(*this, slot, connector);
  *pCaptureInfo = hold.data().captureInfo;
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceCapturePath(std::uint32_t interfaceId,
                                                               const char *capturePath) {
  if (capturePath == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t slot = 0, connector = 0;
  if (!SplitId(__func__, interfaceId, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_InterfaceHold hold(*this, slot, connector);
  char *path = hold.data().captureInfo.path;
  // A path cut to fit would name another file: none is kept instead.
  if (std::strlen(capturePath) >= sizeof hold.data().captureInfo.path) {
    MLOG_ERROR("%s: capture path too long (%zu)", __func__, std::strlen(capturePath));
    // Clearing the path also drops the one stored before, so a later capture cannot be taken for
    // the old file.
    path[0] = '\0';
    return ACK_MANAGE_PARAM_INVALID;
  }
  // The length check above keeps a byte for the terminator: a buffer of 64 would take at most 63
  // characters, so nothing is cut here.
  std::snprintf(path, sizeof hold.data().captureInfo.path, "%s", capturePath);
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceCaptureStatus(std::uint32_t interfaceId,
                                                                 std::uint8_t status,
                                                                 std::uint8_t percent) {
  std::uint8_t slot = 0, connector = 0;
  if (!SplitId(__func__, interfaceId, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_InterfaceHold hold(*this, slot, connector);
  // Status and percent change under one hold, so a reader never gets a new status with an old
  // percentage. BUSL_SetInterfaceCaptureEnable waits on this status.
  hold.data().captureInfo.status = static_cast<capture_status_t>(status);
  hold.data().captureInfo.percent = percent;
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceCaptureEnable(std::uint32_t interfaceId,
                                                                 std::uint8_t enable) {
  std::uint8_t slot = 0, connector = 0;
  if (!SplitId(__func__, interfaceId, &slot, &connector)) return ACK_PROTOCOL_VERIFY_ERROR;
  {
    // This hold ends before the wait below. Kept any longer, it would stop the capture from
    // reporting that it has finished.
    BUSL_InterfaceHold hold(*this, slot, connector);
    hold.data().captureInfo.enable = enable;
  }
  // Switching on returns at once. Only switching off has to wait for a running capture.
  if (enable != 0) return ACK_OK;
  // Each round takes a fresh hold and sleeps without one. Three polls of 100 ms would wait about
  // 300 ms at most.
  for (unsigned poll = 0; poll < g_capture_timing.stop_polls; ++poll) {
    {
      BUSL_InterfaceHold hold(*this, slot, connector);
      if (hold.data().captureInfo.status != STATUS_CAPTURE_ING) return ACK_OK;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(g_capture_timing.stop_poll_ms));
  }
  {
    // One more look after the last sleep, so a capture that ended during it is not reported as
    // busy. With stop_polls at 0 this is the only look.
    BUSL_InterfaceHold hold(*this, slot, connector);
    if (hold.data().captureInfo.status != STATUS_CAPTURE_ING) return ACK_OK;
  }
  // The capture still runs: the caller must not take its file or its card yet.
  MLOG_ERROR("%s: BUSL_SetInterfaceCaptureEnable fail.", __func__);
  return ACK_DEVICE_BUSY;
}

// ---------------------------------------------------------------------------------------
// What the output copy modes compare and copy

en_err_code BUSL_InterfaceManage::Func_GetInterfaceHdcpPara(std::uint8_t slotID,
                                                            std::uint8_t connectorID,
                                                            std::uint8_t splitID,
                                                            interface_hdcp_para_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  return WithClass(*this, slotID, connectorID, &BUSL_InterfaceData::HDCPData,
                   [&](DAT_DataClass &d) {
                     // The three values are read under one hold and cut to a byte each; one
                     // missing from the object comes back as 0.
                     para->enable = static_cast<std::uint8_t>(d.GetInt("enable", 0));
                     para->preset_type = static_cast<std::uint8_t>(d.GetInt("presetType", 0));
                     para->actual_type = static_cast<std::uint8_t>(d.GetInt("actualType", 0));
                   });
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceHdcpParaAndUpdate(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    const interface_hdcp_para_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_JSONPtr values;
  // The values go into the object first so that the whole object can be rendered under the same
  // hold. The update below merges that rendering back unchanged, programs the card and saves.
  const en_err_code set =
      WithClass(*this, slotID, connectorID, &BUSL_InterfaceData::HDCPData, [&](DAT_DataClass &d) {
        d.SetInt("enable", para->enable);
        d.SetInt("presetType", para->preset_type);
        // The actual state is overwritten too, so after a copy the destination shows the state
        // given in `para` until something sets it again.
        d.SetInt("actualType", para->actual_type);
        values.reset(d.DataToJson());
      });
  if (set != ACK_OK) return set;
  if (!values) return ACK_MANAGE_RAM_ERROR;
  // Called after the hold has ended, since the update locks the record again.
  return DAT_UpdateInterfaceHDCP(slotID, connectorID, splitID, values.get());
}

namespace {

// Steps shared by the two test-pattern record operations: 0 and `go` false where the
// interface has no pattern or is not usable in its card's layout.
en_err_code TestPatternApplies(BUSL_InterfaceManage &m, const char *what, std::uint8_t slot,
                               std::uint8_t connector, std::uint8_t split, bool *go) {
  *go = false;
  if (!ValidTriple(what, slot, connector, split)) return ACK_PROTOCOL_VERIFY_ERROR;
  // Both main and auxiliary outputs have a test pattern. Other types answer ACK_OK with `go` still
  // false, so callers must test `go`, not the answer.
  const en_interface_type type = m.BUSL_GetInterfaceType(slot, connector, split);
  if (type != INTERFACE_OUTPUT && type != INTERFACE_AUX_OUTPUT) {
    MLOG_WARN("NO SUPPORT: the Interface not support to the function. (interfaceType = %d)", type);
    return ACK_OK;
  }
  {
    // Both objects are checked because the two callers use them without a test of their own once
    // `go` is true.
    BUSL_InterfaceHold hold(m, slot, connector);
    if (hold.data().testPatternData == nullptr || hold.data().presetTimingData == nullptr) {
      MLOG_ERROR("FAULT: %s: dataGeneral NULL", what);
      return ACK_MANAGE_RAM_ERROR;
    }
  }
  slot_info_t record{};
  // Only a record that was read and says the connector is unusable stops the operation; an
  // unreadable record lets it go on.
  if (busl_interface::SlotRecord(slot, &record) &&
      record.connectors[connector].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD)
    return ACK_OK;
  *go = true;
  return ACK_OK;
}

}  // namespace

en_err_code BUSL_InterfaceManage::Func_GetInterfaceTestPatternPara(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    output_test_pattern_info_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  bool go = false;
  const en_err_code checked =
      TestPatternApplies(*this, __func__, slotID, connectorID, splitID, &go);
  // This may well return ACK_OK with *para untouched, when the interface has no pattern or is not
  // usable.
  if (!go) return checked;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  DAT_DataClass &pattern = *hold.data().testPatternData;
  DAT_DataClass &preset = *hold.data().presetTimingData;
  para->mode = static_cast<std::uint16_t>(pattern.GetInt("type", 0));
  para->bright = static_cast<std::uint8_t>(pattern.GetInt("bright", 0));
  para->grid_width = static_cast<std::uint8_t>(pattern.GetInt("gridLineWidth", 0));
  para->speed = static_cast<std::uint8_t>(pattern.GetInt("speed", 0));
  // The active size comes from the preset timing, not from the pattern object, and falls back to
  // 1920x1080 when the timing lacks it.
  para->HActive = static_cast<std::uint16_t>(preset.GetObjectInt("horizontal", "addTime", 1920));
  para->VActive = static_cast<std::uint16_t>(preset.GetObjectInt("vertical", "addTime", 1080));
  para->grid = static_cast<std::uint16_t>(pattern.GetInt("grid", 0));
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceTestPatternParaAndUpdate(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    const output_test_pattern_info_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  bool go = false;
  const en_err_code checked =
      TestPatternApplies(*this, __func__, slotID, connectorID, splitID, &go);
  // As in the getter, ACK_OK can mean here that nothing was stored.
  if (!go) return checked;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  DAT_DataClass &pattern = *hold.data().testPatternData;
  // HActive and VActive of *para are left out, since they belong to the preset timing. The pattern
  // is stored and saved, and the card is not programmed here.
  pattern.SetInt("type", para->mode);
  pattern.SetInt("bright", para->bright);
  pattern.SetInt("grid", para->grid);
  pattern.SetInt("speed", para->speed);
  pattern.SetInt("gridLineWidth", para->grid_width);
  Save(&pattern);
  return ACK_OK;
}

namespace {

// The ten image-quality values a copy compares, gamma aside, in their order.
struct ImageQualityValues {
  // Four brightness values, four contrast values, saturation and hue. A further value needs a
  // larger array and a line in both QualityOf and SetQuality.
  int v[10];
  bool operator==(const ImageQualityValues &) const = default;
};
constexpr const char *kQualitySides[] = {"brightness", "contrast"};
constexpr const char *kQualityKeys[] = {"all", "R", "G", "B"};

// Fills the array side by side, key by key: brightness G is v[2], contrast "all" is v[4],
// saturation v[8], hue v[9]. Missing values count as 50, a missing hue as 0, so two objects
// lacking the same value compare equal.
ImageQualityValues QualityOf(DAT_DataClass &d) {
  ImageQualityValues out{};
  int n = 0;
  for (const char *side : kQualitySides)
    for (const char *key : kQualityKeys) out.v[n++] = d.GetObjectInt(side, key, 50);
  out.v[n++] = d.GetInt("saturation", 50);
  out.v[n++] = d.GetInt("hue", 0);
  return out;
}

// Must walk the values in the same order as QualityOf, because only the position says which value
// is which.
void SetQuality(DAT_DataClass &d, const ImageQualityValues &q) {
  int n = 0;
  for (const char *side : kQualitySides)
    for (const char *key : kQualityKeys) d.SetObjectInt(side, key, q.v[n++]);
  d.SetInt("saturation", q.v[n++]);
  d.SetInt("hue", q.v[n++]);
}

}  // namespace

en_err_code BUSL_InterfaceManage::Func_CopyInterfaceImageQualityPara(
    std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit, std::uint8_t srcSlot,
    std::uint8_t srcConnector, std::uint8_t srcSplit, std::uint8_t *gammaChanged) {
  if (!ValidTriple(__func__, srcSlot, srcConnector, srcSplit) ||
      !ValidTriple(__func__, dstSlot, dstConnector, dstSplit))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // Both objects are checked before anything is changed, one record at a time, so a missing source
  // cannot leave the destination half copied.
  for (auto [slot, connector] : {std::pair{srcSlot, srcConnector}, {dstSlot, dstConnector}}) {
    BUSL_InterfaceHold hold(*this, slot, connector);
    if (hold.data().imageQualityData == nullptr) return ACK_MANAGE_RAM_ERROR;
  }
  slot_info_t record{};
  if (busl_interface::SlotRecord(srcSlot, &record) &&
      (record.connectors[srcConnector].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD ||
       record.connectors[dstConnector].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD))
    return ACK_OK;
  // Only DF cards take a gamma.
  const bool df = func_check_card_sys_version(srcSlot) == EN_CARD_VERSION_DF;
  ImageQualityValues src{};
  int src_gamma = 0;
  // The source values are copied out and its hold ended before the destination is locked. With one
  // record held at a time, two copies running in opposite directions cannot block each other.
  const en_err_code read = WithClass(*this, srcSlot, srcConnector,
                                     &BUSL_InterfaceData::imageQualityData, [&](DAT_DataClass &d) {
                                       src = QualityOf(d);
                                       src_gamma = d.GetInt("gamma", 220);
                                     });
  if (read != ACK_OK) return read;
  en_err_code result = ACK_OK;
  const en_err_code wrote = WithClass(*this, dstSlot, dstConnector,
                                      &BUSL_InterfaceData::imageQualityData, [&](DAT_DataClass &d) {
                                        // Gamma is reported through gammaChanged, apart from the
                                        // answer. The flag is only ever set to 1 here, so the
                                        // caller must start it at 0.
                                        if (df && d.GetInt("gamma", 220) != src_gamma) {
                                          d.SetInt("gamma", src_gamma);
                                          if (gammaChanged != nullptr) *gammaChanged = 1;
                                        }
                                        // Leaves only the lambda: `result` stays ACK_OK, which
                                        // tells the caller that these ten values already matched.
                                        if (QualityOf(d) == src) return;
                                        MLOG_INFO("PARA DIFF: image quality is diff!!");
                                        SetQuality(d, src);
                                        Save(&d);
                                        // Not a failure: it says that the destination differed and
                                        // has now been changed, so its card still needs the new
                                        // values.
                                        result = ACK_MANAGE_DATA_MISMATCH;
                                      });
  // A missing destination object outranks the comparison, which did not run in that case.
  return wrote != ACK_OK ? wrote : result;
}

en_err_code BUSL_InterfaceManage::DAT_CopyInterfaceColorPara(
    std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit, std::uint8_t srcSlot,
    std::uint8_t srcConnector, std::uint8_t srcSplit) {
  if (!ValidTriple(__func__, srcSlot, srcConnector, srcSplit) ||
      !ValidTriple(__func__, dstSlot, dstConnector, dstSplit))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // Each entry pairs a setting object with its key and carries the source's value from the first
  // pass to the comparison and the write.
  struct Colour {
    BUSL_InterfaceClass field;
    const char *key;
    int value;
  } colours[] = {{&BUSL_InterfaceData::color_depth_data, "presetColorDepth", 0},
                 {&BUSL_InterfaceData::color_range_data, "presetColorRange", 0},
                 {&BUSL_InterfaceData::color_space_data, "presetColorSpace", 0}};
  {
    // The block ends this hold before the destination is locked, so the two records are never held
    // together.
    BUSL_InterfaceHold hold(*this, srcSlot, srcConnector);
    for (Colour &c : colours) {
      DAT_DataClass *d = hold.Class(c.field);
      if (d == nullptr) return ACK_MANAGE_RAM_ERROR;
      c.value = d->GetInt(c.key, 0);
    }
  }
  BUSL_InterfaceHold hold(*this, dstSlot, dstConnector);
  bool same = true;
  // The pass does not stop at the first difference, because it also proves that all three objects
  // exist. The write loop below relies on that and uses them unchecked.
  for (const Colour &c : colours) {
    DAT_DataClass *d = hold.Class(c.field);
    if (d == nullptr) return ACK_MANAGE_RAM_ERROR;
    same = same && d->GetInt(c.key, 0) == c.value;
  }
  if (same) return ACK_OK;
  // One difference is enough to write and save all three, under the same hold as the comparison.
  for (const Colour &c : colours) {
    hold.Class(c.field)->SetInt(c.key, c.value);
    Save(hold.Class(c.field));
  }
  // Tells the caller that the destination changed; the card has not been programmed here.
  return ACK_MANAGE_DATA_MISMATCH;
}

namespace {

// The preset HDR values a copy compares, with the colour depth first, in their order.
struct HdrValue {
  // Selects the object: true reads the colour depth object, false the HDR object. The keys then
  // give the path inside it, with unused places left null.
  bool depth;
  const char *keys[4];
};
// Comparison and copy both run over this table, so a new row is enough to include another value. A
// row's index also picks its place in the array of source values.
constexpr HdrValue kHdrValues[] = {
    {true, {"presetColorDepth"}},
    {false, {"colorGamut", "presetColorGamut"}},
    {false, {"dynamicRange", "presetDynamicRange", "type"}},
    {false, {"dynamicRange", "presetDynamicRange", "SDR", "Gamma"}},
    {false, {"dynamicRange", "presetDynamicRange", "HDR10", "toneMapping"}},
    {false, {"dynamicRange", "presetDynamicRange", "HDR10", "screenPeakBrightness"}},
    {false, {"dynamicRange", "presetDynamicRange", "HDR10", "ambientLight"}},
    {false, {"dynamicRange", "presetDynamicRange", "HDR10", "pqMaxCll"}},
    {false, {"dynamicRange", "presetDynamicRange", "HLG", "ambientLight"}},
    {false, {"dynamicRange", "presetDynamicRange", "HLG", "grade"}},
};

// Counts up to the first null key: the colour gamut row gives 2, the SDR gamma row 4. A full row
// has no null at its end, so the limit of 4 must be tested first.
int KeyCount(const HdrValue &v) {
  int n = 0;
  while (n < 4 && v.keys[n] != nullptr) ++n;
  return n;
}

int ReadHdr(BUSL_InterfaceData &i, const HdrValue &v) {
  // Both objects must exist; dat_copy_interface_hdr_Para checks that under the same hold before it
  // calls this.
  DAT_DataClass &d = v.depth ? *i.color_depth_data : *i.hdr_data;
  // The accessors differ by nesting depth, so the number of keys chooses the one to call. The
  // default case is the full path of four keys.
  switch (KeyCount(v)) {
    case 1:
      return d.GetInt(v.keys[0], 0);
    case 2:
      return d.GetObjectInt(v.keys[0], v.keys[1], 0);
    case 3:
      return d.GetObject3Int(v.keys[0], v.keys[1], v.keys[2], 0);
    default:
      return d.GetObject4Int(v.keys[0], v.keys[1], v.keys[2], v.keys[3], 0);
  }
}

// The counterpart of ReadHdr: it must choose the object and the accessor in the same way, or a
// copied value would land elsewhere than it was compared.
void WriteHdr(BUSL_InterfaceData &i, const HdrValue &v, int value) {
  DAT_DataClass &d = v.depth ? *i.color_depth_data : *i.hdr_data;
  switch (KeyCount(v)) {
    case 1:
      d.SetInt(v.keys[0], value);
      break;
    case 2:
      d.SetObjectInt(v.keys[0], v.keys[1], value);
      break;
    case 3:
      d.SetObject3Int(v.keys[0], v.keys[1], v.keys[2], value);
      break;
    default:
      d.SetObject4Int(v.keys[0], v.keys[1], v.keys[2], v.keys[3], value);
      break;
  }
}

}  // namespace

en_err_code BUSL_InterfaceManage::dat_copy_interface_hdr_Para(
    std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit, std::uint8_t srcSlot,
    std::uint8_t srcConnector, std::uint8_t srcSplit) {
  if (!busl_interface::ValidHdrTriple(__func__, srcSlot, srcConnector, srcSplit) ||
      !ValidTriple(__func__, dstSlot, dstConnector, dstSplit))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // Runs parallel to kHdrValues: src[0] is the colour depth, src[1] the preset gamut, and so on.
  int src[std::size(kHdrValues)] = {};
  {
    BUSL_InterfaceHold hold(*this, srcSlot, srcConnector);
    if (hold.data().hdr_data == nullptr || hold.data().color_depth_data == nullptr)
      return ACK_MANAGE_RAM_ERROR;
    for (std::size_t n = 0; n < std::size(kHdrValues); ++n)
      src[n] = ReadHdr(hold.data(), kHdrValues[n]);
  }
  // Held from the comparison to the last write, so no other holder of the record can change the
  // destination in between.
  BUSL_InterfaceHold hold(*this, dstSlot, dstConnector);
  if (hold.data().hdr_data == nullptr || hold.data().color_depth_data == nullptr)
    return ACK_MANAGE_RAM_ERROR;
  bool same = true;
  // Once a difference is found, && skips the remaining reads; the result can no longer change.
  for (std::size_t n = 0; n < std::size(kHdrValues); ++n)
    same = same && ReadHdr(hold.data(), kHdrValues[n]) == src[n];
  if (same) return ACK_OK;
  MLOG_INFO("PARA DIFF: hdr info is diff.");
  // All rows are written, not only those that differ; rewriting an equal value changes nothing.
  for (std::size_t n = 0; n < std::size(kHdrValues); ++n)
    WriteHdr(hold.data(), kHdrValues[n], src[n]);
  return ACK_MANAGE_DATA_MISMATCH;
}

// ---------------------------------------------------------------------------------------
// Card programming of the cutout and the HDCP setting

en_err_code BUSL_InterfaceManage::Func_SetInterfaceCutoutGeneral(std::uint8_t slotID,
                                                                 std::uint8_t connectorID,
                                                                 std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  if (type != INTERFACE_INPUT) {
    MLOG_WARN("NO SUPPORT: the Interface not support the function. (interfaceType = %d)", type);
    return ACK_OK;
  }
  if (busl_interface::Unusable(slotID, connectorID)) return ACK_OK;
  const std::uint16_t model = ModelOf(*this, slotID, connectorID);
  // Cleared first, since the same block serves the pixel request below before any setting has been
  // filled in.
  cutout_info_t cutout{};
  // The card takes the pixel request before the block; its answer is not needed.
  busl_interface::Send(true, GET_PIXEL_RGB, model, slotID, connectorID, &cutout, sizeof cutout,
                       __func__);
  // ACK_OK is 0, so only a failed fill returns here, and the card then gets no cutout block.
  if (const en_err_code filled =
          BUSL_GetInterfaceCutoutInfoForSubcard(slotID, connectorID, splitID, &cutout)) {
    MLOG_ERROR("%s: BUSL_GetInterfaceCutoutInfoForSubcard Error ", __func__);
    return filled;
  }
  return busl_interface::Send(true, CUTOUT_VIDEO, model, slotID, connectorID, &cutout,
                              sizeof cutout, __func__);
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceHDCP(std::uint8_t slotID,
                                                        std::uint8_t connectorID,
                                                        std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  std::uint8_t value = 0;
  const en_err_code read =
      WithClass(*this, slotID, connectorID, &BUSL_InterfaceData::HDCPData, [&](DAT_DataClass &d) {
        const int enable = d.GetInt("enable", 0);
        // With enable at 1 the card gets the preset type, otherwise the enable value itself:
        // enable 1 with type 2 sends 2, enable 0 sends 0 whatever the type.
        value = static_cast<std::uint8_t>(enable == 1 ? d.GetInt("presetType", 0) : enable);
      });
  if (read != ACK_OK) return read;
  // Asked after the block above, not inside it, because the type lookup takes the record's hold
  // itself.
  const bool input = BUSL_GetInterfaceType(slotID, connectorID, splitID) == INTERFACE_INPUT;
  slot_info_t record{};
  // This call also fills the slot record, whose model the request below needs.
  if (busl_interface::Unusable(slotID, connectorID, &record)) return ACK_OK;
  // An input card's HDCP registers lie sixteen apart per connector.
  const auto channel = static_cast<std::uint8_t>(input ? connectorID << 4 : connectorID);
  return busl_interface::Send(input, HDCPENCRYPTION, record.modelId, slotID, channel, &value, 1,
                              __func__);
}
