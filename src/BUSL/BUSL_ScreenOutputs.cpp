// A screen's outputs: their records, the split into card strips, crop and edge blending
// per strip, the reference output's timing and colour, mosaic changes, the AUX timing sync
// and the queries on the output list. Nothing here takes a lock: the callers hold the
// screen's; interface settings are read under their record's lock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

namespace {

constexpr double kPi = 3.141592654;
// The 12-bit gain of a gamma map: 4096 is 1.0.
constexpr double kMapOne = 4096.0;
// The widest band a mosaic names, and as far as the ramp is made to rise.
constexpr std::uint32_t kFeatherWidthMax = 8192;
// One feather alpha packet per side.
constexpr std::uint16_t kAlphaPackSize = 0x1000;
// The AUX card's timing sync: arm, then the connectors that run together.
constexpr std::uint32_t kAuxSyncArm = 0x190000FE;
constexpr std::uint32_t kAuxSyncMask = 0x190000FF;

using OutputId = screen_output_id_t;

// A connector of this chassis; otherwise logged.
bool ValidOutput(const OutputId &o) {
  // The connector number indexes the four connector entries of a slot record and the rows of four
  // in the change table, so an id that fails here must not reach those lookups. The split part has
  // to be 0 because strips are worked out later from the output's geometry, not named by the id.
  if (o.slot < SLOT_NUM && o.connector < 4 && o.split == 0) return true;
  MLOG_ERROR("FAULT: interface id info Error: slotId = %d, connectorId = %d, splitId = %d", o.slot,
             o.connector, o.split);
  return false;
}

// Without a device manager the record is left untouched. The callers in this file ignore the
// answer, so each hands in a zeroed record and goes on with what it holds.
bool SlotRecord(std::uint8_t slot, slot_info_t *out) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  return device != nullptr && device->BUSL_GetSlotInfoFromData(slot, out) == ACK_OK;
}

// The number of equal vertical strips the card drives for one connector: a 3840-wide raster in 4K
// mode becomes four strips of 960. Any other mode counts as one strip, so the result is never 0
// and can be used as a divisor.
std::uint8_t ChannelsOf(en_intreaface_capacity_mode capacity) {
  switch (capacity) {
    case EN_INTERFACE_4K:
      return 4;
    case EN_INTERFACE_DL:
      return 2;
    default:
      return 1;
  }
}

// Reads the interface's setting objects under its record's lock; false without the
// interface manager.
template <typename Fn>
bool WithInterface(const OutputId &o, Fn &&fn) {
  // The callback runs at most once, and the hold ends as soon as it returns. Callers therefore
  // copy plain values out and keep no pointer into the record. If the callback does not run, their
  // variables keep the values they started with.
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr) return false;
  BUSL_InterfaceHold hold(*im, o.slot, o.connector);
  fn(hold);
  return true;
}

// A missing data object reads as 0, the same as a missing key. A null object name means the key
// lies at the top level instead of inside a nested object.
int PresetInt(DAT_DataClass *d, const char *object, const char *key) {
  if (d == nullptr) return 0;
  return object == nullptr ? d->GetInt(key, 0) : d->GetObjectInt(object, key, 0);
}

// The crop (and, for the feather, the feather widths and side enables) of one strip, as
// the card takes it.
interface_Feather_info_t StripBlock(const output_info_t &output,
                                    const output_channel_info_t &channel, bool feather) {
  // Everything starts at zero, so a block built for the crop alone carries feather widths and side
  // enables of 0.
  interface_Feather_info_t b{};
  b.disp_v_active = static_cast<std::uint16_t>(output.posInfo.height);
  // The active width is that of one strip, not of the whole output. The division relies on
  // channelNum being nonzero, which holds because the strip walk returns early for a record
  // without strips.
  b.disp_h_active = static_cast<std::uint16_t>(output.posInfo.width / output.channelNum);
  b.crop_en = 1;
  b.crop_x = static_cast<std::uint16_t>(channel.cropX);
  b.crop_y = static_cast<std::uint16_t>(channel.cropY);
  b.crop_width = static_cast<std::uint16_t>(channel.cropW);
  b.crop_height = static_cast<std::uint16_t>(channel.cropH);
  if (!feather) return b;
  b.up_width = channel.feather_up_width;
  b.down_width = channel.feather_down_width;
  b.left_width = channel.feather_left_width;
  b.right_width = channel.feather_right_width;
  // One bit per side, set only for an enable of exactly 1: sides 0 and 2 enabled give 1 + 4 = 5.
  // The bits come from the output, so its strips share them even where a strip's own band width is
  // 0.
  for (int s = 0; s < FEATHER_SIDE_NUM; ++s)
    if (output.featherInfo[s].enable == 1) b.enable = static_cast<std::uint8_t>(b.enable | 1 << s);
  return b;
}

// Addresses the card by the strip's channelID rather than by the connector in the interface id,
// since a 4K or dual-link output spans several channels of its slot. A failed send is logged here
// and its code handed back.
en_err_code SendStripBlock(const output_info_t &output, const output_channel_info_t &channel,
                           bool feather) {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr) {
    MLOG_ERROR("FAULT: BUSL_InterfaceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const OutputId o = BUSL_SplitOutputId(output.interfaceId);
  const interface_Feather_info_t block = StripBlock(output, channel, feather);
  const en_err_code sent =
      im->Func_SetInterfaceAOIAndFeather(o.slot, channel.channelID, o.split, &block);
  if (sent != ACK_OK) MLOG_ERROR("FAULT: Func_SetInterfaceAOIAndFeather Error");
  return sent;
}

// The models whose feather alpha lies in the wide table, one 16-packet block per side.
bool WideAlphaTable(std::uint16_t model) {
  return model == 0x774C || model == 0x774D || model == 0x774F;
}

// Where the blending ramp dips at the join of two segments (the next one starts below
// where the previous one ended), a straight line from s - 1 that rejoins the curve
// n15 - 1 pixels after it has recovered within [s, end).
void JoinSegments(double *y, int width, int s, int end, int n15) {
  // Reads y[s - 1], so s must be at least 1, and both neighbouring segments must already be
  // filled. A join that does not dip is left exactly as the curve made it.
  if (!(y[s] < y[s - 1])) return;
  int k = s;
  while (k < end && !(y[k] > y[s - 1])) ++k;
  // When the curve never climbs back above y[s - 1] inside this segment, there is no point to
  // rejoin and the values stay as they are.
  if (k == end) return;
  // Never past the ramp's last value, which is 1.
  const int t = std::min(k + n15 - 1, width - 1);
  if (t <= s - 1) return;
  // With a width of 1000 and s = 100, y[99] is about 0.0275 and y[100] about 0.0262. The curve
  // passes y[99] again at k = 103, and n15 is 66, so t = 168 and the rise is spread over 69 equal
  // steps, replacing y[100] to y[168].
  const double step = (y[t] - y[s - 1]) / (t - (s - 1));
  for (int j = s - 1; j < t; ++j) y[j + 1] = y[j] + step;
}

bool SameCrop(const output_crop_info_t &a, const output_crop_info_t &b) {
  return a.cropX == b.cropX && a.cropY == b.cropY && a.cropW == b.cropW && a.cropH == b.cropH;
}
bool SameFeather(const output_feather_info_t &a, const output_feather_info_t &b) {
  return a.enable == b.enable && a.type == b.type && a.gamma == b.gamma && a.width == b.width;
}
bool SamePos(const output_pos_info_t &a, const output_pos_info_t &b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

// Builds the record from two sources: the raster size comes from the interface's preset timing,
// while position, crop and feather come from the mosaic. Once the index is accepted, any failure
// leaves a zeroed record whose channelNum of 0 makes BUSL_ForeachInterfaceSubChannel do nothing.
en_err_code _GetOutputInfoInScreen(BUSL_ScreenManage *screen, std::uint8_t index) {
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: pScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (index >= SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: output index %d >= %d", index, SCREEN_OUTPUT_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // A record that cannot be computed has no strips: the walks must not send the geometry
  // of the output that held this place before.
  screen->outputInfos[index] = output_info_t{};
  const std::uint32_t id = screen->OutInterfaceId[index];
  const OutputId o = BUSL_SplitOutputId(id);
  if (!ValidOutput(o)) return ACK_PROTOCOL_VERIFY_ERROR;
  DAT_DataClass *mosaic = screen->pScreenMosaicData;
  if (mosaic == nullptr) {
    MLOG_ERROR("FAULT: pScreenMosaicData NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  slot_info_t record{};
  SlotRecord(o.slot, &record);

  output_info_t info{};
  info.interfaceId = id;
  info.index = index;
  info.channelNum = ChannelsOf(record.connectors[o.connector].capacityMode);
  WithInterface(o, [&](BUSL_InterfaceHold &hold) {
    // The addTime values are the active pixels and lines. They must be known before the feather
    // items are read, because the band widths are limited by them.
    DAT_DataClass *preset = hold.data().presetTimingData;
    info.posInfo.width = static_cast<std::uint32_t>(PresetInt(preset, "horizontal", "addTime"));
    info.posInfo.height = static_cast<std::uint32_t>(PresetInt(preset, "vertical", "addTime"));
  });
  // Read from a copy of the array: the data class's getters add the items a position
  // lacks, and a record is only a reading of the mosaic.
  MIO_JSONPtr outputs(mosaic->GetObject("outputs"));
  // The same index picks the id in OutInterfaceId and the item here, so the mosaic's outputs array
  // and the id list must be in the same order.
  const MIO_JSON *item = MIO_JSON_GetArrayItem(outputs.get(), index);
  const auto pos = [item](const char *key) {
    return MIO_JSON_GetObject2ItemInt(item, "pos", key, 0);
  };
  const auto crop = [item](const char *key) {
    return MIO_JSON_GetObject2ItemInt(item, "crop", key, 0);
  };
  info.posInfo.x = pos("x");
  info.posInfo.y = pos("y");
  info.cropInfo.cropX = crop("x");
  info.cropInfo.cropY = crop("y");
  info.cropInfo.cropW = static_cast<std::uint32_t>(crop("width"));
  info.cropInfo.cropH = static_cast<std::uint32_t>(crop("height"));
  // A side no item names stays off, of width 0; so does one named only by an item the
  // array does not hold or one without a type.
  for (int s = 0; s < FEATHER_SIDE_NUM; ++s)
    info.featherInfo[s].type = static_cast<std::uint8_t>(s);
  const MIO_JSON *feather = MIO_JSON_GetObjectItem(item, "feather");
  // Items beyond FEATHER_SIDE_NUM are not read. Each item names its side by type, so their order
  // is free, and a later item for the same side overwrites an earlier one.
  const int held = std::min(MIO_JSON_GetArraySize(feather), FEATHER_SIDE_NUM);
  for (int k = 0; k < held; ++k) {
    const MIO_JSON *entry = MIO_JSON_GetArrayItem(feather, k);
    if (MIO_JSON_GetObjectItem(entry, "type") == nullptr) continue;
    const int side = MIO_JSON_GetObjectItemInt(entry, "type", 0);
    if (side < 0 || side >= FEATHER_SIDE_NUM) {
      MLOG_WARN("SCREEN: feather item %d of output %d names side %d: ignored", k, index, side);
      continue;
    }
    output_feather_info_t &f = info.featherInfo[side];
    f.enable = static_cast<std::uint8_t>(MIO_JSON_GetObjectItemInt(entry, "enable", 0));
    f.gamma = static_cast<std::uint16_t>(MIO_JSON_GetObjectItemInt(entry, "gamma", 0));
    const auto width = static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(entry, "width", 0));
    // A ramp never reaches past the middle of the output.
    const std::uint32_t across =
        side == FEATHER_TOP || side == FEATHER_BOTTOM ? info.posInfo.height : info.posInfo.width;
    // On a 1920-wide output a left band of 1200 is cut to 960, so the left and right bands
    // together never exceed the raster. A negative width turns into a huge unsigned number and is
    // cut to the same half.
    f.width = std::min(width, across / 2);
  }
  // Stored in one assignment after everything has been read, so the screen never holds a
  // half-filled record.
  screen->outputInfos[index] = info;
  return ACK_OK;
}

// Cuts the output's raster into channelNum equal strips, intersects the crop and the blending
// bands with each, and hands them to the processor from left to right. The geometry comes from
// outputInfos[index], which _GetOutputInfoInScreen must have filled before; interfaceId supplies
// only the slot and connector. Every strip is passed even if an earlier one failed, and the last
// strip's answer is returned.
en_err_code BUSL_ScreenManage::BUSL_ForeachInterfaceSubChannel(
    std::uint32_t interfaceId, std::uint8_t index, void *param1, void *param2,
    InterfaceSubChannelProcessor processor) {
  if (processor == nullptr || index >= SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: NULL check Error (index = %d)", index);
    return ACK_MANAGE_RAM_ERROR;
  }
  // Works on a copy, so a processor that changes the screen's record does not alter the strips
  // still to come.
  const output_info_t output = outputInfos[index];
  const OutputId o = BUSL_SplitOutputId(interfaceId);
  const std::uint32_t n = output.channelNum;
  if (n == 0) return ACK_OK;
  // Only a dual-link connector's channels depend on the card's output choice.
  bool by_parity = false;
  if (n == 2) {
    Subcard_Interface_Mode_t mode{};
    // If there is no device manager the choice stays invalid, and the two channels are then taken
    // as neighbours.
    mode.interface_choose_mode = EN_INTERFACE_CHOOSE_UNVAILD;
    if (BUSL_DeviceManage *device = BUSL_RootDevice())
      device->BUSL_GetSubcardInterfaceMode(o.slot, &mode);
    by_parity = mode.interface_choose_mode == EN_INTERFACE_HDMI ||
                mode.interface_choose_mode == EN_INTERFACE_DP;
  }
  const std::uint32_t w = output.posInfo.width / n;
  const int cx = output.cropInfo.cropX;
  const std::uint32_t cw = output.cropInfo.cropW;
  // The crop's right edge, compared unsigned as the card's geometry is.
  const std::uint32_t cr = static_cast<std::uint32_t>(cx) + cw;
  const int px = output.posInfo.x;
  const std::int64_t left = output.featherInfo[FEATHER_LEFT].width;
  const std::int64_t right = output.featherInfo[FEATHER_RIGHT].width;

  en_err_code result = ACK_OK;
  for (std::uint32_t k = 0; k < n; ++k) {
    // With a width of 3840, n = 4, and a crop at 100 of width 2000, cr is 2100. Strip 0 shows 860
    // columns from its column 100, strip 1 shows all 960, strip 2 shows its first 180 and strip 3
    // is empty: 860 + 960 + 180 = 2000.
    const std::uint32_t start = k * w;
    const std::uint32_t end = (k + 1) * w;
    const int s_start = static_cast<int>(start);
    const int s_end = static_cast<int>(end);
    output_channel_info_t c{};
    c.index = static_cast<std::uint8_t>(k);
    if (cr <= start || cx >= s_end) {
      c.x = px + s_start;  // untouched by the crop: still passed, empty
    } else if (cx < s_start && cr <= end) {
      c.x = px + s_start;
      c.width = cr - start;
      c.cropW = c.width;
    } else if (cx >= s_start && cr <= end) {
      // c.x is a coordinate on the screen, whereas c.cropX below counts from the strip's own left
      // edge, which is why only the latter subtracts the strip's start.
      c.x = px + cx;
      c.width = cw;
      c.cropX = cx - s_start;
      c.cropW = cw;
    } else if (cx >= s_start) {
      c.x = px + cx;
      c.width = end - static_cast<std::uint32_t>(cx);
      c.cropX = cx - s_start;
      c.cropW = c.width;
    } else {
      c.x = px + s_start;
      c.width = w;
      c.cropW = w;
    }
    // The split is purely by columns, so each strip takes the output's vertical crop unchanged.
    c.y = output.posInfo.y + output.cropInfo.cropY;
    c.height = output.cropInfo.cropH;
    c.cropY = output.cropInfo.cropY;
    c.cropH = output.cropInfo.cropH;

    // The top and bottom bands run across the whole width, so each strip carries their full
    // height. Only the left and right bands have to be divided among strips.
    c.feather_up_width = static_cast<std::uint16_t>(output.featherInfo[FEATHER_TOP].width);
    c.feather_down_width = static_cast<std::uint16_t>(output.featherInfo[FEATHER_BOTTOM].width);
    // The visible part of the strip in raster coordinates, and where the bands end.
    const std::int64_t a = static_cast<std::int64_t>(start) + c.cropX;
    const std::int64_t b = a + c.cropW;
    const std::int64_t left_end = cx + left;
    // Signed 64-bit arithmetic, because a right band wider than the cropped area's right edge
    // makes this negative. In unsigned arithmetic it would wrap to a huge column and the band
    // would vanish.
    const std::int64_t right_start = static_cast<std::int64_t>(cr) - right;
    // Starts from the case where the left band covers the whole visible part. In the example
    // above, a left band of 1000 ends at column 1100, so strip 0 gets 860, strip 1 gets 1100 - 960
    // = 140 and strip 2 gets 0.
    std::int64_t l = c.cropW;
    if (left_end <= a)
      l = 0;
    else if (left_end <= b)
      l = left_end - a;
    // The mirror case, starting from no band. A right band of 300 in the same example starts at
    // column 1800, giving strip 1 its last 120 columns and strip 2 all of its 180.
    std::int64_t r = 0;
    if (right_start < a)
      r = c.cropW;
    else if (right_start < b)
      r = b - right_start;
    c.feather_left_width = static_cast<std::uint16_t>(l);
    c.feather_right_width = static_cast<std::uint16_t>(r);

    // Four strips use channels 0 to 3 of the slot. A dual-link pair is either interleaved or
    // adjacent: connector 3 drives channels 1 and 3 when chosen by parity, otherwise channels 2
    // and 3. A single strip uses the connector's own channel.
    if (n == 4)
      c.channelID = static_cast<std::uint8_t>(k);
    else if (n == 2 && by_parity)
      c.channelID = static_cast<std::uint8_t>(o.connector % 2 + 2 * k);
    else if (n == 2)
      c.channelID = static_cast<std::uint8_t>(o.connector / 2 * 2 + k);
    else
      c.channelID = o.connector;
    result = processor(this, output, c, param1, param2);
  }
  return result;
}

// A strip processor for BUSL_ForeachInterfaceSubChannel. It needs neither parameter and sends the
// crop with all feather fields at zero.
en_err_code _SetInterfaceCropInScreen(BUSL_ScreenManage *screen, output_info_t output,
                                      output_channel_info_t channel, void *, void *) {
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: pScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  return SendStripBlock(output, channel, false);
}

// A strip processor that sends two things: the strip's crop and feather block, then its share of
// the gamma map of one side. param1 is the walk state naming that side and must stay the same
// object across the strips; param2 is the map made by _CalcFeatherGammaMap for the same side and
// output, and may be null.
en_err_code _SetInterfaceFeatherInScreen(BUSL_ScreenManage *screen, output_info_t output,
                                         output_channel_info_t channel, void *param1,
                                         void *param2) {
  if (screen == nullptr || param1 == nullptr) {
    MLOG_ERROR("FAULT: pScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  auto *walk = static_cast<screen_feather_walk_t *>(param1);
  // This answer is returned only when no map follows. Otherwise the outcome of the map write is
  // returned, and a failure of the block shows in the log.
  const en_err_code block = SendStripBlock(output, channel, true);
  // A new output begins with its first strip.
  if (channel.index == 0) walk->left_offset = walk->right_offset = 0;

  auto *map = static_cast<std::uint16_t *>(param2);
  const int side = walk->side;
  std::uint32_t part = 0;
  std::uint32_t from = 0;
  // The top and bottom maps go whole to each strip, from entry 0. The left and right maps are
  // shared out in order: a left band of 1000 split 860 and 140 sends entries 0 to 859 with the
  // first strip and 860 to 999 with the second.
  switch (side) {
    case FEATHER_TOP:
      part = channel.feather_up_width;
      break;
    case FEATHER_BOTTOM:
      part = channel.feather_down_width;
      break;
    case FEATHER_LEFT:
      part = channel.feather_left_width;
      from = walk->left_offset;
      break;
    case FEATHER_RIGHT:
      part = channel.feather_right_width;
      from = walk->right_offset;
      break;
    default:
      break;
  }
  // The map holds the side's width entries; a band cut by the crop sends less.
  const std::uint32_t length =
      side >= 0 && side < FEATHER_SIDE_NUM ? output.featherInfo[side].width : 0;
  // A part of 0 means the strip lies outside the band. The length test keeps the write from
  // reading past the end of the map.
  if (part == 0 || map == nullptr || from + part > length) {
    MLOG_INFO("SCREEN: Do not need send Gamma map.");
    return block;
  }
  // Advanced before the write, so the next strip still takes its own entries if this one's write
  // fails.
  if (side == FEATHER_LEFT) walk->left_offset += part;
  if (side == FEATHER_RIGHT) walk->right_offset += part;

  const OutputId o = BUSL_SplitOutputId(output.interfaceId);
  slot_info_t record{};
  SlotRecord(o.slot, &record);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const bool wide = WideAlphaTable(record.modelId);
  // The request points into the caller's map rather than at a copy made here. The length is in
  // bytes, two per entry, so a part of 860 entries is 1720 bytes.
  pro_subcard_t request =
      BUSL_CardRequest(wide ? BORDER_FEATHER_ALPHA_TARN : BORDER_FEATHER_ALPHA, record.modelId,
                       o.slot, static_cast<en_ch_num>(channel.channelID),
                       reinterpret_cast<std::uint8_t *>(map + from), part * sizeof *map);
  request.pack_size = kAlphaPackSize;
  // The first packet number of the side's block: side 2 starts at packet 2 in the ordinary table
  // and at packet 32 in the wide one.
  request.pack_num = static_cast<std::uint16_t>(wide ? side << 4 : side);
  const en_err_code sent = board->WriteOutputCardLong(&request);
  if (sent != ACK_OK) MLOG_ERROR("FAULT: WriteOutputCard Feather Alpha Error, ack = 0x%x", sent);
  return sent;
}

// Fills y[0] to y[width - 1] with a ramp that ends at 1. The exponent falls from segment to
// segment, and a smaller exponent gives a lower value at the same place, which is what causes the
// dips that JoinSegments levels out.
void _EDGE_blending_function(int width, double *y) {
  if (width <= 0 || y == nullptr) return;
  const int n10 = width / 10;
  const int n3 = width / 3;
  const int n2 = width / 2;
  const int n15 = width / 15;
  const double w = width;
  const auto curve = [w](int j, double p) {
    // kPi is rounded up, so at j = w the cosine would come out slightly below 0, and raising a
    // negative number to a fractional power gives NaN. The end point is therefore given directly.
    if (j == w) return 1.0;
    return 1.0 - std::pow(std::cos(j / w * kPi / 2), p);
  };
  // Four segments whose exponents ease the ramp in, each join smoothed where it dips.
  y[0] = 0;
  for (int i = 1; i < n10; ++i) y[i] = curve(i, 2.3);
  // From here on the curve is sampled one place ahead. On a short ramp that step outweighs the
  // drop in exponent: at width 100 the values go from about 0.023 at entry 9 to 0.031 at entry 10,
  // and the join changes nothing. Below width 10 the first segment is empty and y[0] is written
  // again by a later one.
  for (int i = n10; i < n3; ++i) y[i] = curve(i + 1, 2.1);
  // The join looks at the entry before its start, so a segment that starts at 0 is not joined.
  if (n10 > 0) JoinSegments(y, width, n10, n3, n15);
  for (int i = n3; i < n2; ++i) y[i] = curve(i + 1, 2.0);
  // At width 3 both n3 and n2 are 1, so the third segment is empty and y[1] has not been written
  // yet. The second test keeps the join from reading it.
  if (n3 > 0 && n3 != n2) JoinSegments(y, width, n3, n2, n15);
  for (int i = n2; i < width - 1; ++i) y[i] = curve(i + 1, 1.95);
  // Must come before the last join, whose search runs to this entry. Being 1, it also ensures that
  // the search finds a point where the ramp has recovered.
  y[width - 1] = 1.0;
  if (n2 > 0) JoinSegments(y, width, n2, width, n15);
}

en_err_code _CalcFeatherGammaMap(std::uint8_t side, output_info_t output, std::uint16_t *map) {
  if (side >= FEATHER_SIDE_NUM || map == nullptr) {
    MLOG_ERROR("FAULT: NULL check Error (side = %d)", side);
    return ACK_MANAGE_RAM_ERROR;
  }
  const std::uint32_t band = output.featherInfo[side].width;
  if (band > kFeatherWidthMax) {
    MLOG_ERROR("FAULT: feather width %u of side %d beyond %u", band, side, kFeatherWidthMax);
    return ACK_MANAGE_PARAM_INVALID;
  }
  const int width = static_cast<int>(band);
  if (width == 0) return ACK_OK;
  std::unique_ptr<double[]> y(new (std::nothrow) double[static_cast<std::size_t>(width)]);
  if (!y) {
    MLOG_ERROR("FAULT: double *y is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  _EDGE_blending_function(width, y.get());
  // Gamma is held in hundredths: 220 gives an exponent of about 0.4545, which lifts a ramp value
  // of 0.5 to about 0.73, or 2989 in the map. A gamma below 1 is raised to 1 to avoid dividing by
  // zero.
  const double inverse = 100.0 / std::max<int>(output.featherInfo[side].gamma, 1);
  // Top and left fade in across the band, bottom and right fade out.
  const bool rising = side == FEATHER_TOP || side == FEATHER_LEFT;
  for (int i = 0; i < width; ++i) {
    const double z = std::pow(rising ? y[i] : 1.0 - y[i], inverse);
    map[i] = static_cast<std::uint16_t>(std::lround(z * kMapOne));
  }
  return ACK_OK;
}

// Keys that are missing read as 0. A null timing leaves the target untouched, so a caller that may
// have none should pass a zeroed structure.
en_err_code _JsonTimingToStruct(const MIO_JSON *timing, video_timing_t *out) {
  MLOG_INFO("FUNCTION: _mosaicTimingDataToStruct");
  if (timing == nullptr || out == nullptr) {
    MLOG_ERROR("FAULT: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const auto get = [timing](const char *side, const char *key) {
    return MIO_JSON_GetObject2ItemInt(timing, side, key, 0);
  };
  out->HTotal = static_cast<std::uint16_t>(get("horizontal", "totalTime"));
  out->HSync = static_cast<std::uint16_t>(get("horizontal", "sync"));
  out->HActive = static_cast<std::uint16_t>(get("horizontal", "addTime"));
  out->HFrontporch = static_cast<std::uint16_t>(get("horizontal", "frontPorch"));
  out->HPolarity = static_cast<en_sync_polarity>(get("horizontal", "syncPolarity"));
  out->VTotal = static_cast<std::uint16_t>(get("vertical", "totalTime"));
  out->VSync = static_cast<std::uint16_t>(get("vertical", "sync"));
  out->VActive = static_cast<std::uint16_t>(get("vertical", "addTime"));
  out->VFrontporch = static_cast<std::uint16_t>(get("vertical", "frontPorch"));
  out->VPolarity = static_cast<en_sync_polarity>(get("vertical", "syncPolarity"));
  out->freq = static_cast<std::uint16_t>(MIO_JSON_GetObjectItemInt(timing, "refresh", 0));
  out->interlaced = static_cast<std::uint8_t>(MIO_JSON_GetObjectItemInt(timing, "interlaced", 0));
  return ACK_OK;
}

// Brings each output's colour and timing into line with the mosaic's refOutputPara, touching only
// what differs. Per output the colours go first, and a colour failure skips its timing. The slot's
// copy mode is set to 0 after a colour change and to 1 after a timing change, so an output needing
// both ends at 1.
en_err_code _CheckOutputsParaInScreen(BUSL_ScreenManage *screen) {
  if (screen == nullptr || screen->pScreenMosaicData == nullptr) {
    MLOG_ERROR("FAULT: pScreenMosaicData NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (im == nullptr || device == nullptr) {
    MLOG_ERROR("FAULT: BUSL_InterfaceManage or BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  MIO_JSONPtr mosaic(screen->pScreenMosaicData->DataToJson());
  MIO_JSON *ref = MIO_JSON_GetObjectItem(mosaic.get(), "refOutputPara");
  // Detaching gives the timing its own owner, so it can be passed on as a separate tree. ref still
  // points into the mosaic copy, which must live as long as ref is read.
  MIO_JSONPtr timing(MIO_JSON_DetachItemFromObject(ref, "timing"));
  video_timing_t ref_timing{};
  _JsonTimingToStruct(timing.get(), &ref_timing);
  // The reference colour, and where each value lives in an interface.
  const struct {
    BUSL_InterfaceClass field;
    const char *object;
    const char *key;
    int value;
    en_err_code (BUSL_InterfaceManage::*update)(std::uint8_t, std::uint8_t, std::uint8_t,
                                                const MIO_JSON *);
  } colours[] = {
      {&BUSL_InterfaceData::color_depth_data, "colorDepth", "presetColorDepth",
       MIO_JSON_GetObject2ItemInt(ref, "colorDepth", "presetColorDepth", 8),
       &BUSL_InterfaceManage::DAT_UpdateInterfaceColorDepth},
      {&BUSL_InterfaceData::color_space_data, "colorSpace", "presetColorSpace",
       MIO_JSON_GetObject2ItemInt(ref, "colorSpace", "presetColorSpace", 0),
       &BUSL_InterfaceManage::DAT_UpdateInterfaceColorSpace},
      {&BUSL_InterfaceData::color_range_data, "colorRange", "presetColorRange",
       MIO_JSON_GetObject2ItemInt(ref, "colorRange", "presetColorRange", 0),
       &BUSL_InterfaceManage::DAT_UpdateInterfaceColorRange},
  };

  en_err_code result = ACK_OK;
  for (int i = 0; i < screen->OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const std::uint32_t id = screen->OutInterfaceId[i];
    const OutputId o = BUSL_SplitOutputId(id);
    if (!ValidOutput(o)) {
      result = ACK_PROTOCOL_VERIFY_ERROR;
      continue;
    }
    int current[std::size(colours)] = {};
    // The three values are read under one hold, so they belong together. The hold has ended before
    // the updates below are called.
    WithInterface(o, [&](BUSL_InterfaceHold &hold) {
      for (std::size_t c = 0; c < std::size(colours); ++c)
        current[c] = PresetInt(hold.Class(colours[c].field), nullptr, colours[c].key);
    });
    // Each differing colour is attempted even after one has failed, and the first failure is kept
    // as the outcome for this output.
    bool differs = false;
    en_err_code coloured = ACK_OK;
    for (std::size_t c = 0; c < std::size(colours); ++c) {
      if (current[c] == colours[c].value) continue;
      differs = true;
      MIO_JSONPtr item(MIO_JSON_CreateObject());
      MIO_JSON_AddItemToObject(item.get(), colours[c].key, MIO_JSON_CreateNumber(colours[c].value));
      // Through a copy of the member pointer: GCC 12's bounds sanitizer builds a call
      // through an array element's member pointer with a wrong index, and calls astray.
      const auto update = colours[c].update;
      const en_err_code r = (im->*update)(o.slot, o.connector, o.split, item.get());
      if (r != ACK_OK && coloured == ACK_OK) coloured = r;
    }
    if (differs) {
      result = coloured;
      if (coloured != ACK_OK) {
        MLOG_ERROR("FAULT: colour update Error (interfaceId = %d)", id);
        continue;
      }
      result = device->BUSL_SetSlotInterfaceCopyMode(o.slot, 0);
    }

    video_timing_t current_timing{};
    if (im->BUSL_GetInterfacePreTiming(id, &current_timing) != ACK_OK)
      MLOG_ERROR("FAULT: BUSL_GetInterfacePreTiming Error (interfaceId = %d)", id);
    // The comparison covers the whole structure, so a difference in the refresh rate or a polarity
    // alone is enough to send the timing. Without a reference timing the output keeps its own.
    if (timing == nullptr || std::memcmp(&current_timing, &ref_timing, sizeof ref_timing) == 0)
      continue;
    result = im->DAT_UpdateInterfacePresetTiming(o.slot, o.connector, o.split, timing.get());
    if (result != ACK_OK) {
      MLOG_ERROR("FAULT: DAT_UpdateInterfacePresetTiming Error (interfaceId = %d)", id);
      continue;
    }
    MLOG_INFO("mydebug copy: screen ref slotid:%d", o.slot);
    result = device->BUSL_SetSlotInterfaceCopyMode(o.slot, 1);
  }
  return result;
}

// Marks in the table what became of each output between the old list and the screen's present one,
// and refreshes the screen's records on the way. Marks are added to what the table holds, so it
// must arrive zeroed. oldInfos must be a separate copy taken beforehand, because the screen's own
// records are overwritten here before they are compared.
en_err_code _CheckMosaicOutputsChange(BUSL_ScreenManage *screen, std::uint8_t oldNum,
                                      const std::uint32_t *oldIds, const output_info_t *oldInfos,
                                      outputs_change_Symbol_t *table) {
  if (screen == nullptr || table == nullptr ||
      (oldNum > 0 && (oldIds == nullptr || oldInfos == nullptr))) {
    MLOG_ERROR("FAULT: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const int old_num = std::min<int>(oldNum, SCREEN_OUTPUT_NUM);
  const int new_num = std::min<int>(screen->OutInterfaceNum, SCREEN_OUTPUT_NUM);
  // The table has one entry per connector of the chassis: an id beyond it has none.
  const auto entry = [table](std::uint32_t id) -> outputs_change_Symbol_t * {
    const OutputId o = BUSL_SplitOutputId(id);
    // Slot 3, connector 2 has entry 3 * 4 + 2 = 14.
    if (o.slot < SLOT_NUM && o.connector < 4) return &table[o.slot * 4 + o.connector];
    MLOG_ERROR("FAULT: interface id 0x%x outside the chassis: not in the change table", id);
    return nullptr;
  };
  // An output in both lists is marked removed here and added in the next loop, so its changeType
  // holds the sum of the two marks. The sum works only if no id appears twice in a list.
  for (int j = 0; j < old_num; ++j) {
    if (outputs_change_Symbol_t *e = entry(oldIds[j])) {
      e->changeType += SCREEN_OUTPUT_REMOVED;
      e->interfaceId = oldIds[j];
    }
  }
  for (int i = 0; i < new_num; ++i) {
    const std::uint32_t id = screen->OutInterfaceId[i];
    outputs_change_Symbol_t *e = entry(id);
    if (e == nullptr) continue;
    e->changeType += SCREEN_OUTPUT_ADDED;
    e->interfaceId = id;
    e->index = static_cast<std::uint8_t>(i);
    WithInterface(BUSL_SplitOutputId(id), [&](BUSL_InterfaceHold &hold) {
      // Each output overwrites the rate, so the last one in the list that can be read decides it.
      screen->frame_rate = PresetInt(hold.data().presetTimingData, nullptr, "refresh");
    });
  }

  en_err_code result = ACK_OK;
  for (int i = 0; i < new_num; ++i) {
    const std::uint32_t id = screen->OutInterfaceId[i];
    result = _GetOutputInfoInScreen(screen, static_cast<std::uint8_t>(i));
    if (result != ACK_OK) {
      MLOG_ERROR("FAULT: BUSL_GetOutputInfoInScreen Error (interfaceId = %d)", id);
      continue;
    }
    const output_info_t &now = screen->outputInfos[i];
    // A running minimum over the visible top-left corners, which can only go down: the caller has
    // to set the starting values. Corners at 0 and -1920 give -1920.
    screen->screen_x = std::min(screen->screen_x, now.posInfo.x + now.cropInfo.cropX);
    screen->screen_y = std::min(screen->screen_y, now.posInfo.y + now.cropInfo.cropY);
    const std::uint32_t *old_end = oldIds + old_num;
    const std::uint32_t *found = old_num > 0 ? std::find(oldIds, old_end, id) : old_end;
    outputs_change_Symbol_t *e = entry(id);
    // An output that was not there before has no earlier geometry to compare, so it keeps only its
    // added mark.
    if (found == old_end || e == nullptr) continue;
    // Looked up by the position in the old list, which may differ from i. Reordering the outputs
    // is therefore not a change of geometry in itself.
    const output_info_t &before = oldInfos[found - oldIds];
    e->interfaceId = id;
    e->index = static_cast<std::uint8_t>(i);
    if (!SameCrop(before.cropInfo, now.cropInfo)) e->changeType |= SCREEN_CHANGE_CROP;
    // Sets the general feather mark and one more bit for the side concerned, so that a caller can
    // tell which side's map is out of date.
    for (int s = 0; s < FEATHER_SIDE_NUM; ++s)
      if (!SameFeather(before.featherInfo[s], now.featherInfo[s]))
        e->changeType |= SCREEN_CHANGE_FEATHER | SCREEN_CHANGE_FEATHER_SIDE
                                                     << now.featherInfo[s].type;
    // The position record includes the raster size, so a new resolution counts as a position
    // change even when x and y stay the same.
    if (!SamePos(before.posInfo, now.posInfo)) e->changeType |= SCREEN_CHANGE_POS;
  }
  return result;
}

en_err_code _SyncAuxScreenTiming(BUSL_ScreenManage *screen) {
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: pScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The AUX card syncs the screens it drives alone, told by the first output.
  if (screen->screen_Type != AuxScreenType || screen->OutInterfaceNum == 0 ||
      BUSL_SplitOutputId(screen->OutInterfaceId[0]).slot != AUX_SLOT)
    return ACK_OK;
  // The connectors occupy the upper four bits: connectors 0 and 2 give 0x10 + 0x40 = 0x50.
  std::uint8_t mask = 0;
  for (int i = 0; i < screen->OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const std::uint8_t connector = BUSL_SplitOutputId(screen->OutInterfaceId[i]).connector;
    if (connector < 4) mask = static_cast<std::uint8_t>(mask | 1 << (4 + connector));
  }
  MLOG_INFO("FUNCTION:SyncAuxScreenTiming sync_dat =0x%02x", mask);
  slot_info_t record{};
  SlotRecord(AUX_SLOT, &record);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr || board->auxFPGA == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_OK;
  }
  std::uint8_t arm = 0xFF;
  // The arm write goes out first and does not wait for a reply; the connector mask follows it.
  board->auxFPGA->writeWithoutResponse(record.modelId, AUX_SLOT, kAuxSyncArm, 1, &arm);
  const pro_subcard_t request = BUSL_CardRequest(RES, record.modelId, AUX_SLOT, CH_00, &mask, 1);
  board->WriteCard_FPGA(&request, kAuxSyncMask);
  return ACK_OK;
}

// Sends the same data to each output of the screen, with or without waiting for the card's reply.
// answers may be null; otherwise it needs one place per output, since it is filled by list
// position. An output with an invalid id is not written and gets ACK_PROTOCOL_VERIFY_ERROR.
en_err_code _WriteSubcardInScreen(BUSL_ScreenManage *screen, en_func_module func, std::uint16_t len,
                                  std::uint8_t *data, std::uint8_t needAck, en_err_code *answers) {
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: pScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  en_err_code first = ACK_OK;
  for (int i = 0; i < screen->OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const OutputId o = BUSL_SplitOutputId(screen->OutInterfaceId[i]);
    en_err_code r = ACK_PROTOCOL_VERIFY_ERROR;
    if (ValidOutput(o)) {
      std::uint16_t model = 0;
      // The hold covers only the reading of the model, so the record's lock is not kept during the
      // write to the card.
      WithInterface(o, [&](BUSL_InterfaceHold &hold) { model = hold.record().modelID; });
      const pro_subcard_t request =
          BUSL_CardRequest(func, model, o.slot, static_cast<en_ch_num>(o.connector), data, len);
      r = needAck != 0 ? board->WriteOutputCard(&request)
                       : board->WriteOutputCardForWithoutResponse(&request);
    }
    // Every output is written; the first refusal is the answer.
    if (r != ACK_OK && first == ACK_OK) first = r;
    if (answers != nullptr) answers[i] = r;
  }
  return first;
}

// Lists each slot the screen uses once, in the order of first appearance: outputs on slots 2, 2
// and 5 give 2 and 5 with a count of 2. The caller's array needs room for SLOT_NUM entries and
// need not be initialised, as only the part already written is searched.
en_err_code BUSL_ScreenManage::Func_getScreenCrossSlot(std::uint8_t *count, std::uint8_t *slots) {
  if (count == nullptr || slots == nullptr) {
    MLOG_ERROR("FAULT: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::uint8_t n = 0;
  for (int i = 0; i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const std::uint8_t slot = BUSL_SplitOutputId(OutInterfaceId[i]).slot;
    if (std::find(slots, slots + n, slot) != slots + n) continue;
    // Checked after the duplicate test and before the write, so a further distinct slot cannot run
    // past the end of the array.
    if (n == SLOT_NUM) break;
    slots[n++] = slot;
  }
  *count = n;
  return ACK_OK;
}

// Yields the record of the whole slot, not just of the connector named. The id is checked before
// the lookup, and the screen must have its mosaic data even though none of it is read here.
en_err_code BUSL_ScreenManage::Func_GetOutInterfaceInfo(std::uint32_t interfaceId,
                                                        slot_info_t *out) {
  if (out == nullptr) {
    MLOG_ERROR("FAULT: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const OutputId o = BUSL_SplitOutputId(interfaceId);
  if (!ValidOutput(o)) return ACK_PROTOCOL_VERIFY_ERROR;
  if (pScreenMosaicData == nullptr) {
    MLOG_ERROR("FAULT: pScreenMosaicData NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("FAULT: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  return device->BUSL_GetSlotInfoFromData(o.slot, out);
}

bool BUSL_ScreenManage::BUSL_isMVRAuxScreen() const {
  if (screen_Type != AuxScreenType) return false;
  // The count is limited to the size of the id array, so the search stays within it whatever
  // OutInterfaceNum says. The whole id is compared, not just its slot.
  const int n = std::min<int>(OutInterfaceNum, SCREEN_OUTPUT_NUM);
  return std::find(OutInterfaceId, OutInterfaceId + n, MVR_AUX_OUTPUT_ID) != OutInterfaceId + n;
}
