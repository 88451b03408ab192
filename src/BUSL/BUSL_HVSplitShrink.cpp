// Shrink scaler allocation: which shrink scalers of which output card a layer gets, their
// SHRINK_PARAM blocks, the adjacent runs a cut&fill pair needs, and the release of a
// layer's scalers. A card's pool changes under its own mutex, one card at a time; the
// layers the cut&fill placement moves aside are recalculated with no mutex held. A
// placement that fails leaves the layer bound to nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Log.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;

// A multiviewer AUX screen's layers take their scalers from these four alone, whatever bank the
// caller names; LayerScalerChannalRelaese searches the same span for an AUX layer in program. The
// release uses the first and last entries as a range, so the numbers must stay consecutive.
constexpr std::uint8_t kMvrAuxScalers[4] = {12, 13, 14, 15};
// Nested placement attempts of one cut&fill run: depths 0 to this.
constexpr std::uint8_t kCutFillDepthMax = 6;
// Extra columns and lines a part reads before its own, unless it starts at the source's
// edge (where a screen's program still carries them).
constexpr u32 kEdgeExtra = 4;

// Hands out a reference into the shared pool, not a copy, so the card's mutex must be held for as
// long as the reference is read or written.
ShrinkScalerInfo_t &ShrinkOf(BUSL_ScalerManage &pool, int s) {
  return pool.ScalerInfo[s].shrink_scaler;
}

// The layers whose shrink scalers this thread is placing: the cut&fill placement never
// moves one of them aside, which would place it a second time inside its own placement.
thread_local std::vector<const BUSL_LayerManage *> t_placing;

// Marks a layer as being placed for the lifetime of the object. Placements nest when one layer
// moves another aside, and because each object pops what it pushed in reverse order, the list
// works as a stack on every return path.
struct Placing {
  explicit Placing(const BUSL_LayerManage *layer) { t_placing.push_back(layer); }
  ~Placing() { t_placing.pop_back(); }
  Placing(const Placing &) = delete;
  Placing &operator=(const Placing &) = delete;
  // A null layer counts as not being placed, so a fill layer without a cut layer can be asked
  // about directly. The list is per thread: placements running on other threads do not show here.
  static bool Has(const BUSL_LayerManage *layer) {
    return layer != nullptr &&
           std::find(t_placing.begin(), t_placing.end(), layer) != t_placing.end();
  }
};

// Binds free shrink scaler s of a card to the layer for one part. False when it is taken.
bool Bind(BUSL_ScalerManage &pool, int s, const BUSL_LayerManage &layer, std::uint8_t screen_id,
          std::uint8_t part, std::uint8_t scaler_id) {
  // The test and the claim share one lock. The callers counted free scalers under an earlier lock,
  // so another thread may have taken this one since, and bind_times has to be tested again here.
  MIO_LockGuard lock(pool.mutex, SCALER_POOL_LOCK);
  ShrinkScalerInfo_t &x = ShrinkOf(pool, s);
  if (x.bind_times != 0) return false;
  const Layer_Identi_t &id = layer.layer_info.layer_Identi;
  x.layer_id_list[0] = id.layerId;
  x.layer_type = id.layerType;
  x.bind_times = 1;
  x.src_part_id = part;
  // The bank placement stores the scaler's own number here, the AUX placement its index 0 to 3
  // within the AUX group.
  x.scaler_id = scaler_id;
  x.screen_id = screen_id;
  // apply_cutfill_shrink_scaler later reads this status to pick the scene list in which to look up
  // the scaler's owner.
  x.layer_status = id.sceneType;
  return true;
}

// Unbinds the layer from shrink scaler s of a card whose mutex the caller holds, and from
// the scaler's zoom scalers; a scaler that comes free gets its all-zero block. False when
// the scaler is not the layer's.
bool Unbind(BUSL_ScalerManage &pool, std::uint8_t slot, int s, std::uint8_t screen_id,
            const BUSL_LayerManage &layer) {
  ShrinkScalerInfo_t &x = ShrinkOf(pool, s);
  const Layer_Identi_t &id = layer.layer_info.layer_Identi;
  if (x.bind_times == 0 || x.layer_type != id.layerType || x.screen_id != screen_id) return false;
  // At most two list entries are examined, even if bind_times holds more, so the search and the
  // shift stay within the first two entries.
  const int bound = std::min<int>(x.bind_times, 2);
  int e = 0;
  while (e < bound && x.layer_id_list[e] != id.layerId) ++e;
  if (e == bound) return false;
  // Closes the gap so the bound entries stay at the front. With layers 5 and 9 bound, releasing 5
  // moves 9 to entry 0, marks entry 1 unbound and leaves bind_times at 1; the scaler then keeps
  // running for layer 9.
  for (; e + 1 < bound; ++e) x.layer_id_list[e] = x.layer_id_list[e + 1];
  x.layer_id_list[bound - 1] = SCALER_UNBOUND;
  x.bind_times = static_cast<std::uint8_t>(bound - 1);
  const auto scaler = static_cast<std::uint8_t>(s);
  // Only the last layer to leave switches the scaler off. The layer type and status keep their old
  // values on a free scaler, so readers must test bind_times before they trust them.
  if (x.bind_times == 0) {
    MLOG_INFO("release shrink_scaler  slot_id = %d,scalerId = %d\n", slot, s);
    ShrinkScalerParamSend(slot, scaler, _ShrinkScalerParam_t{});
    x.screen_id = SCALER_UNBOUND;
    x.isInputBackup = 0;
  }
  // This runs even when the shrink scaler stays bound to another layer: the departing layer's zoom
  // scalers are switched off and freed, while those of the other layer id are left as they are.
  for (std::uint8_t z = 0; z < ZOOM_SCALER_NUM; ++z) {
    ZoomScalerInfo_t &zoom = pool.ScalerInfo[s].zoom_scaler[z];
    if (zoom.bind_sta != 1 || zoom.layer_id != id.layerId) continue;
    MLOG_INFO(
        "release zoom_scaler send      slot_id = %d  pos = %d   shrink scaler id = %d   zoom "
        "scaler id = %d\n",
        slot, z, s, z);
    ZoomScalerParamSend(slot, scaler, z, _ZoomScalerParam_t{});
    zoom.bind_sta = 0;
    zoom.layer_id = SCALER_UNBOUND;
  }
  return true;
}

// One scaler of a card bound by a placement in progress.
struct Taken {
  std::uint8_t slot;
  std::uint8_t scaler;
};

// Gives back what a failed placement bound, card by card.
void Rollback(const Taken *taken, int n, std::uint8_t screen_id, const BUSL_LayerManage &layer) {
  // Takes the mutex anew for each scaler, because the entries may belong to different cards and no
  // two card mutexes are to be held together. The caller must hold none of them.
  for (int i = 0; i < n; ++i) {
    BUSL_ScalerManage *pool = BUSL_CardScalers(taken[i].slot);
    if (pool == nullptr) continue;
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    Unbind(*pool, taken[i].slot, taken[i].scaler, screen_id, layer);
  }
}

// The bound scalers of [first, first + n) as a bit mask, for the debug lines.
unsigned UsageMask(BUSL_ScalerManage &pool, int first, int n) {
  // Bit i stands for scaler first + i, so with first = 8 and scalers 8 and 10 bound the mask is
  // 0x5.
  MIO_LockGuard lock(pool.mutex, SCALER_POOL_LOCK);
  unsigned mask = 0;
  for (int i = 0; i < n; ++i)
    if (ShrinkOf(pool, first + i).bind_times != 0) mask |= 1u << i;
  return mask;
}

// The count is a snapshot, since the lock is gone when it returns. It lets a hopeless placement
// fail early, but Bind still decides whether a scaler is really free.
int FreeAmong(BUSL_ScalerManage &pool, const std::uint8_t *scalers, int n) {
  MIO_LockGuard lock(pool.mutex, SCALER_POOL_LOCK);
  int free = 0;
  for (int i = 0; i < n; ++i) free += ShrinkOf(pool, scalers[i]).bind_times == 0;
  return free;
}

// Computes a + b - c + d in unsigned arithmetic, where a negative intermediate wraps instead of
// overflowing, and keeps the low 16 bits. For example 100 + 20 - 50 + 4 gives 74, while 0 + 0 - 8
// + 4 gives 65532.
u32 Sum16(i32 a, i32 b, i32 c, u32 d) {
  return static_cast<std::uint16_t>(static_cast<u32>(a) + static_cast<u32>(b) -
                                    static_cast<u32>(c) + d);
}

// The block of shrink job `part` on scaler `scaler`.
_ShrinkScalerParam_t ShrinkBlock(const _LayerCalc_t &calc, int part, std::uint8_t scaler,
                                 bool screen_source) {
  const _ShrinkScalerIn_t &in = calc.shrink_in_para[part];
  const _ShrinkScalerOut_t &o = calc.shrink_out_para[part];
  _ShrinkScalerParam_t b{};
  b.scaler_down_h_ratio = static_cast<u32>(o.scaler_h_ratio);
  b.scaler_down_v_ratio = static_cast<u32>(o.scaler_v_ratio);
  b.scaler_down_h_phase = static_cast<u32>(o.scaler_h_phase);
  b.scaler_down_v_phase = static_cast<u32>(o.scaler_v_phase);
  b.scaler_down_vin_h_disp = static_cast<std::uint16_t>(o.scaler_hin_dis);
  b.scaler_down_vin_v_disp = static_cast<std::uint16_t>(o.scaler_vin_dis);
  b.scaler_down_vout_h_disp = static_cast<std::uint16_t>(o.scaler_hout_dis);
  b.scaler_down_vout_v_disp = static_cast<std::uint16_t>(o.scaler_vout_dis);
  // With a horizontal ratio of zero both positions stay at the zero the block was initialised
  // with.
  if (o.scaler_h_ratio != 0) {
    // The position is counted within the part, not the whole source. A part that starts at column
    // 960, with the crop at 960 and no further offset, gives 960 + 0 - 960 + 4 = 4: its own
    // picture begins after the four extra columns. The first part of an input source has no such
    // columns and gets 0.
    const u32 left = in.src_left_bord != 0 && !screen_source ? 0 : kEdgeExtra;
    const u32 top = in.src_up_bord != 0 && !screen_source ? 0 : kEdgeExtra;
    b.scaler_down_h_pos = static_cast<std::uint16_t>(
        Sum16(in.layer_crop_h_pos, o.scaler_hin_pos, in.src_split_sub_h_pos, left));
    b.scaler_down_v_pos = static_cast<std::uint16_t>(
        Sum16(in.layer_crop_v_pos, o.scaler_vin_pos, in.src_split_sub_v_pos, top));
  }
  b.scaler_down_h_len = static_cast<std::uint16_t>(o.scaler_hin_dis);
  b.scaler_down_v_len = static_cast<std::uint16_t>(o.scaler_vin_dis);
  // The line length follows the shrunk output width, not the input width: an output 1000 wide
  // gives 1008.
  b.scaler_down_wrh_len = BUSL_ScalerLineLength(o.scaler_hout_dis);
  // The base repeats per bank, because only the low three bits of the scaler number count: scalers
  // 3 and 11 both get three steps above the base.
  b.scaler_down_membase_addr = SCALER_MEM_BASE + (scaler & 7u) * SCALER_MEM_STEP;
  return b;
}

void LogBlock(const _ShrinkScalerParam_t &b) {
  MLOG_INFO("shrink: ratio %u, %u, phase %u, %u, in %d x %d, out %d x %d", b.scaler_down_h_ratio,
            b.scaler_down_v_ratio, b.scaler_down_h_phase, b.scaler_down_v_phase,
            b.scaler_down_vin_h_disp, b.scaler_down_vin_v_disp, b.scaler_down_vout_h_disp,
            b.scaler_down_vout_v_disp);
  MLOG_INFO("shrink: pos %d, %d, len %d, %d, lut %d, wrh_len %d, membase 0x%x, alpha_off %d",
            b.scaler_down_h_pos, b.scaler_down_v_pos, b.scaler_down_h_len, b.scaler_down_v_len,
            b.scaler_down_lut_sel, b.scaler_down_wrh_len, b.scaler_down_membase_addr,
            b.scaler_down_alpha_off);
}

// The scene list of a screen that a scaler's layer status names.
BUSL_ScenePlayManage *SceneOf(BUSL_ScreenManage &screen, _en_Layer_Status_t status) {
  // PlayPGMIndex is the index of the list on program and the other list is the preview. Any other
  // status gives null, which the caller has to treat as an owner that cannot be found.
  if (status == LAYER_IN_PGM) return screen.ScenePlayManage[screen.PlayPGMIndex ? 1 : 0];
  if (status == LAYER_IN_PVW) return screen.ScenePlayManage[screen.PlayPGMIndex ? 0 : 1];
  return nullptr;
}

// Null while the root or its screen list does not exist; the cut&fill placement then gives up
// instead of moving a layer.
BUSL_ScreenListManage *ScreenLists() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// What the scaler stages share

BUSL_ScalerManage *BUSL_CardScalers(std::uint8_t slot) {
  if (gpBoxManage == nullptr || slot >= SLOT_NUM) return nullptr;
  return gpBoxManage->ScalerManage[slot].get();
}

ScalerBank BUSL_SceneScalerBank(const BUSL_ScreenManage &screen, _en_Layer_Status_t scene,
                                bool mvr_all_16) {
  if (scene != LAYER_IN_PGM && scene != LAYER_IN_PVW) return {};
  // This case must come before the bank choice below, which would otherwise cut the AUX screen's
  // program down to eight scalers.
  if (scene == LAYER_IN_PGM && mvr_all_16 && screen.BUSL_isMVRAuxScreen())
    return {0, SCALER_NUM - 1};
  // The two conditions flip together when scenes are swapped, so a layer keeps its bank: preview
  // at index 1 and program at index 0 both give 8-15. Scalers bound before the swap are therefore
  // still found when the layer is released after it.
  const bool low = (scene == LAYER_IN_PGM) == screen.PlayPGMIndex;
  return low ? ScalerBank{0, SCALER_BANK_NUM - 1} : ScalerBank{SCALER_BANK_NUM, SCALER_NUM - 1};
}

// Layer id, layer type and screen must all match. A fill layer and its cut layer share one id, so
// without the type test each would count as the owner of the other's scalers.
bool BUSL_ScalerBoundTo(const ShrinkScalerInfo_t &scaler, std::uint8_t screen_id,
                        const BUSL_LayerManage &layer) {
  const Layer_Identi_t &id = layer.layer_info.layer_Identi;
  if (scaler.bind_times == 0 || scaler.screen_id != screen_id || scaler.layer_type != id.layerType)
    return false;
  const int bound = std::min<int>(scaler.bind_times, 2);
  return std::find(scaler.layer_id_list, scaler.layer_id_list + bound, id.layerId) !=
         scaler.layer_id_list + bound;
}

// Widths above 65520 round up to 65536, which 16 bits hold as 0; such widths need
// BUSL_LineLength32.
std::uint16_t BUSL_ScalerLineLength(std::int32_t width) {
  return static_cast<std::uint16_t>(BUSL_LineLength32(width));
}

// A multiple of 16 is returned unchanged, so 1920 stays 1920 while 1921 becomes 1936, and 0 stays
// 0.
std::uint32_t BUSL_LineLength32(std::int32_t width) {
  const u32 w = static_cast<u32>(width);
  return w % 16 == 0 ? w : (w / 16 + 1) * 16;
}

en_err_code BUSL_SendScalerBlock(en_func_module code, std::uint8_t slot, std::uint8_t channel,
                                 void *block, std::uint32_t length, const char *name) {
  // The record starts zeroed so that the request carries model 0, not an undefined value, when
  // there is no device manager to fill it in.
  slot_info_t record{};
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_GetSlotInfoFromData(slot, &record);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const pro_subcard_t request =
      BUSL_CardRequest(code, record.modelId, slot, static_cast<en_ch_num>(channel),
                       static_cast<std::uint8_t *>(block), length);
  const en_err_code sent = board->WriteOutputCard(&request);
  // A refusal is logged here under the caller's name for the block, so callers need no log line of
  // their own.
  if (sent != ACK_OK) MLOG_ERROR("%s ERROR (%d)", name, sent);
  return sent;
}

// ---------------------------------------------------------------------------------------
// Shrink scaler allocation

en_err_code ShrinkScalerParamSend(std::uint8_t slot_id, std::uint8_t scaler_id,
                                  _ShrinkScalerParam_t shrink_param) {
  if (slot_id >= SLOT_NUM || scaler_id >= SCALER_NUM) {
    MLOG_ERROR("ShrinkScalerParamSend slot_id or scaler_id ERROR (%d, %d)", slot_id, scaler_id);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // The scaler number doubles as the card channel. The block was passed by value, so what goes out
  // is this call's own copy.
  return BUSL_SendScalerBlock(SHRINK_PARAM, slot_id, scaler_id, &shrink_param, sizeof shrink_param,
                              "ShrinkScalerParamSend");
}

// Finds the lowest run of n_need_space free scalers. run[i] counts the free entries ending at i,
// and the first i that reaches the need ends the run. For bindings 1 0 0 1 0 0 0 0 and a need of 3
// the counts are 0 1 2 0 1 2 3 4, giving start 4 and end 6. Both are offsets into the array, not
// scaler numbers, and the target is written only on success.
bool find_empty_shrink_scaler_space(const std::uint8_t *arr_scaler_bind, std::uint8_t n_find_length,
                                    std::uint8_t n_need_space,
                                    empty_scaler_space_t *p_target_space) {
  if (arr_scaler_bind == nullptr) {
    MLOG_ERROR("find_empty_shrink_scaler_space: arr_scaler_bind is NULL!");
    return false;
  }
  if (p_target_space == nullptr) {
    MLOG_ERROR("find_empty_shrink_scaler_space: p_target_space is NULL!");
    return false;
  }
  // The run table has one entry per scaler of a bank, so a longer search would write past it.
  if (n_find_length == 0 || n_find_length > SCALER_BANK_NUM) {
    MLOG_ERROR("find_empty_shrink_scaler_space: n_find_length invalid!");
    return false;
  }
  int run[SCALER_BANK_NUM] = {};
  int longest = 0;
  for (int i = 0; i < n_find_length; ++i) {
    run[i] = arr_scaler_bind[i] == 0 ? (i == 0 ? 1 : run[i - 1] + 1) : 0;
    longest = std::max(longest, run[i]);
  }
  if (longest == 0) {
    MLOG_ERROR("find_empty_shrink_scaler_space: n_max_empty_scaler_count is zero, invalid search!");
    return false;
  }
  // A run of none is no run.
  if (longest < n_need_space || n_need_space == 0) {
    MLOG_ERROR(
        "find_empty_shrink_scaler_space: n_max_empty_scaler_count < n_need_space, invalid "
        "search!");
    return false;
  }
  for (int i = 0; i < n_find_length; ++i) {
    // Runs grow by one, so any run at least as long as the need passes through exactly this value;
    // a longer run gives its first n_need_space scalers.
    if (run[i] != n_need_space) continue;
    p_target_space->start = static_cast<std::uint8_t>(i - n_need_space + 1);
    p_target_space->end = static_cast<std::uint8_t>(i);
    p_target_space->length = n_need_space;
    return true;
  }
  return false;
}

// Looks for n_need_res adjacent free scalers in the region, and if they lie apart moves the owner
// of the highest bound scaler and tries again one level deeper. The result is only found, not
// bound, and its offsets count from n_start_id. Call it without the card's mutex: it takes that
// mutex itself, and the layers it recalculates bind scalers under it too.
en_err_code apply_cutfill_shrink_scaler(BUSL_ScreenManage *p_screen_manage,
                                        BUSL_LayerManage *p_fill_layer, std::uint8_t slot_id,
                                        std::uint8_t n_start_id, std::uint8_t n_sort_length,
                                        std::uint8_t n_need_res,
                                        empty_scaler_space_t *p_target_space,
                                        std::uint8_t call_depth) {
  MLOG_DEBUG(
      "CutFill_Debug: slot_id=%d, n_start_id=%d, n_sort_length=%d, n_need_res=%d, "
      "call_depth=%d",
      slot_id, n_start_id, n_sort_length, n_need_res, call_depth);
  if (p_fill_layer == nullptr) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: Empty Pointer pLayer!");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (p_target_space == nullptr) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: Empty Pointer p_target_space!");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (p_fill_layer->layer_info.layer_Identi.layerType != en_NorLayer) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: p_fill_layer is not Fill or Normal layer!");
    return ACK_MANAGE_PARAM_INVALID;
  }
  // A move does not have to improve the layout, so the depth is what ends the recursion: the calls
  // at depths 0 to 6 run, the one at depth 7 fails here.
  if (call_depth > kCutFillDepthMax) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: function call depth exceed limit!");
    return ACK_MANAGE_PARAM_INVALID;
  }
  BUSL_ScalerManage *pool = BUSL_CardScalers(slot_id);
  // The region is one bank's, or part of it.
  const int bank_end = n_start_id < SCALER_BANK_NUM ? SCALER_BANK_NUM : SCALER_NUM;
  if (pool == nullptr || n_start_id >= SCALER_NUM || n_start_id + n_sort_length > bank_end) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: region %d + %d outside a bank of slot %d", n_start_id,
               n_sort_length, slot_id);
    return ACK_MANAGE_PARAM_INVALID;
  }

  // The region as it is now, read at once; the recalculations below run without the lock.
  ShrinkScalerInfo_t region[SCALER_BANK_NUM];
  {
    // The entries are copied, so the owner picked from them further down stays readable after the
    // lock is released and the pool changes.
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    for (int i = 0; i < n_sort_length; ++i) region[i] = ShrinkOf(*pool, n_start_id + i);
  }
  std::uint8_t bound[SCALER_BANK_NUM] = {};
  int free = 0;
  for (int i = 0; i < n_sort_length; ++i) {
    bound[i] = region[i].bind_times != 0 ? 1 : 0;
    free += bound[i] == 0;
    MLOG_DEBUG("scaler[%d]=%d", n_start_id + i, bound[i]);
  }
  // Moving layers only rearranges scalers, so too few free ones cannot be cured by it. Passing
  // this test also means n_need_res is not above n_sort_length, which the subtraction for the
  // narrower region relies on.
  if (free < n_need_res) {
    MLOG_ERROR("apply_cutfill_shrink_scaler failed, request scaler number exceed empty conuts.");
    return ACK_MANAGE_PARAM_INVALID;
  }
  empty_scaler_space_t space{};
  if (find_empty_shrink_scaler_space(bound, n_sort_length, n_need_res, &space)) {
    *p_target_space = space;
    MLOG_INFO("Find empty scaler space from %d to %d,length =%d. ", space.start, space.end,
              space.length);
    return ACK_OK;
  }

  // Free scalers lie apart: the layer of the last bound one (never the region's first) is
  // placed again, lower down.
  int last = -1;
  // Index 0 is left out because a layer there cannot go lower. If nothing above it is bound, the
  // free scalers already form one run and there is nothing to move.
  for (int i = n_sort_length - 1; i >= 1 && last < 0; --i)
    if (bound[i] != 0) last = i;
  if (last < 0) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: find scaler failed.");
    return ACK_MANAGE_PARAM_INVALID;
  }
  const ShrinkScalerInfo_t &owner = region[last];
  BUSL_ScreenListManage *lists = ScreenLists();
  BUSL_ScreenManage *screen =
      lists != nullptr ? lists->Func_SearchScreen(owner.screen_id, NorScreenType) : nullptr;
  if (screen == nullptr) {
    MLOG_ERROR("Empty Pointer p_screen_release!");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Bind stored the owner's scene in layer_status, and that selects the list to search.
  BUSL_ScenePlayManage *scene = SceneOf(*screen, owner.layer_status);
  const std::uint8_t owner_id = owner.layer_id_list[0];
  // The search asks for the normal layer even when the last scaler belongs to a cut layer: the
  // pair shares an id, so this finds the fill layer, whose cutFill settings decide how to move it.
  BUSL_LayerManage *moved =
      scene != nullptr ? scene->Func_SearchLayer(owner_id, en_NorLayer) : nullptr;
  if (moved == nullptr) {
    MLOG_ERROR("FAULT: pLayerNor is NULL, unable to find Normal Layer of last shrink scaler.");
    return ACK_MANAGE_DATA_MISMATCH;
  }
  const Layer_Identi_t &moved_id = moved->layer_info.layer_Identi;
  MLOG_DEBUG("CutFill_Debug: find last scaler nor layer ID=%d, Type=%d, SceneType=%d.",
             moved_id.layerId, moved_id.layerType, moved_id.sceneType);
  MLOG_DEBUG("CutFill_Debug: placing layer %d of screen %d",
             p_fill_layer->layer_info.layer_Identi.layerId,
             p_screen_manage != nullptr ? p_screen_manage->screenId : -1);

  if (moved->layer_info.layer_cutFill.enable == 0) {
    if (Placing::Has(moved)) {
      MLOG_ERROR("apply_cutfill_shrink_scaler: layer %d of the last scaler is being placed",
                 moved_id.layerId);
      return ACK_MANAGE_PARAM_INVALID;
    }
    MLOG_INFO("CutFill_Debug: Reopen normal layer on Screen %d of last scaler!", screen->screenId);
    // An ordinary layer takes the lowest free scalers of its bank. With 0, 3 and 7 bound and a
    // need of 4, the longest run is 4-6; once the layer on 7 is placed again on 1, scalers 4-7 are
    // free.
    moved->Func_setLayerCalcParam(moved_id, 1);
    MLOG_INFO("CutFill_Debug: Reopen normal layer of last scaler finish!");
    // The retry reads the pool afresh, because the recalculation has changed it and the copy above
    // is out of date.
    const en_err_code again =
        apply_cutfill_shrink_scaler(p_screen_manage, p_fill_layer, slot_id, n_start_id,
                                    n_sort_length, n_need_res, p_target_space, call_depth + 1);
    return again == ACK_OK ? ACK_OK : ACK_MANAGE_PARAM_INVALID;
  }

  MLOG_INFO("CutFill_Debug: Move CutFill layer of last scaler!");
  int held = 0;
  // Counts down from the last bound scaler while the id stays the same, which covers the fill
  // layer's scalers and the cut layer's just before them. With the cut layer on 4 and the fill
  // layer on 5 and 6, held is 3; below 2 there is no complete pair to move.
  for (int i = last; i >= 0 && bound[i] != 0 && region[i].layer_id_list[0] == owner_id; --i) ++held;
  if (held < 2) {
    MLOG_ERROR("CutFill layers  shall occupy more than 2 scaler resource!");
    return ACK_MANAGE_DATA_MISMATCH;
  }
  BUSL_LayerManage *cut = scene->Func_SearchLayer(owner_id, en_CutLayer);
  // The pair in the way may be the one being placed (its own cut layer's scalers).
  if (Placing::Has(moved) || Placing::Has(cut)) {
    MLOG_ERROR("apply_cutfill_shrink_scaler: pair %d of the last scaler is being placed", owner_id);
    return ACK_MANAGE_PARAM_INVALID;
  }
  MLOG_INFO("CutFill_Debug: the cutfill layer ready to release occupy %d scaler resources.", held);
  // Both layers are released before either is placed again, so the search for their new run sees
  // all their old scalers as free.
  LayerScalerChannalRelaese(screen, moved, moved_id.sceneType);
  if (cut != nullptr)
    LayerScalerChannalRelaese(screen, cut, cut->layer_info.layer_Identi.sceneType);
  // The narrower region holds for the move only: each layer of the pair keeps its own.
  const auto narrower = static_cast<std::uint8_t>(n_sort_length - n_need_res);
  std::uint8_t &moved_region = moved->layer_info.layer_cutFill.n_shrink_scaler_sort_region;
  const std::uint8_t moved_own = moved_region;
  moved_region = narrower;
  std::uint8_t cut_own = 0;
  if (cut != nullptr) {
    cut_own = cut->layer_info.layer_cutFill.n_shrink_scaler_sort_region;
    cut->layer_info.layer_cutFill.n_shrink_scaler_sort_region = narrower;
  }
  // The fill layer goes first because the cut branch of _ShrinkPoolApply looks for the fill
  // layer's first scaler and takes the one before it.
  moved->Func_setLayerCalcParam(moved_id, 0);
  // The fill layer leaves the scaler before its run free; its cut layer takes it again, or
  // the fill layer would be keyed by nothing.
  if (cut != nullptr) cut->Func_setLayerCalcParam(cut->layer_info.layer_Identi, 0);
  // moved_region refers to the layer's own field, so this writes the saved value back into the
  // layer. It has to happen before the retry, which may move the same pair again and would save
  // the narrowed value as its own.
  moved_region = moved_own;
  if (cut != nullptr) cut->layer_info.layer_cutFill.n_shrink_scaler_sort_region = cut_own;
  return apply_cutfill_shrink_scaler(p_screen_manage, p_fill_layer, slot_id, n_start_id,
                                     n_sort_length, n_need_res, p_target_space, call_depth + 1);
}

// Binds src_num scalers of one card to the layer, or none: psrc_list[k] receives the scaler for
// src_part_list[k]. A slot outside the chassis, or one without a pool, returns ACK_OK with
// psrc_list untouched, so the caller must fill it with SCALER_UNBOUND beforehand to tell this from
// a real placement.
en_err_code _ShrinkPoolApply(BUSL_ScreenManage *pScreen, std::uint8_t slot_id,
                             BUSL_LayerManage *pLayer, std::uint8_t src_num,
                             const std::uint8_t *src_part_list, std::uint8_t start_id,
                             std::uint8_t *psrc_list) {
  // Tested before the pointers, so a card that needs no part succeeds even with null lists.
  if (src_num == 0) {
    MLOG_ERROR("need 0 scaler, so return");
    return ACK_OK;
  }
  if (pScreen == nullptr || pLayer == nullptr || src_part_list == nullptr || psrc_list == nullptr) {
    MLOG_ERROR("FAULT: _ShrinkPoolApply: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  // start_id must be the first scaler of a bank; it is the base for the region offsets as well as
  // for the bank itself.
  if (slot_id >= SLOT_NUM || (start_id != 0 && start_id != SCALER_BANK_NUM)) return ACK_OK;
  BUSL_ScalerManage *pool = BUSL_CardScalers(slot_id);
  if (pool == nullptr) {
    MLOG_ERROR("FAULT: no scaler pool for slot %d", slot_id);
    return ACK_OK;
  }
  const Layer_Identi_t &id = pLayer->layer_info.layer_Identi;
  const std::uint8_t screen_id = pScreen->screenId;
  std::uint8_t taken[SCALER_NUM];
  int n = 0;
  // Scalers taken since the count was made leave this placement short: it gives back what
  // it bound.
  const auto short_of = [&](int has) {
    MLOG_ERROR("Scaler num apply Error (need %d but has %d)", src_num, has);
    for (int i = 0; i < n; ++i) {
      MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
      Unbind(*pool, slot_id, taken[i], screen_id, *pLayer);
    }
    return ACK_MANAGE_DATA_MISMATCH;
  };

  if (pScreen->BUSL_isMVRAuxScreen()) {
    const int free = FreeAmong(*pool, kMvrAuxScalers, 4);
    if (free < src_num) {
      MLOG_ERROR("Scaler num apply Error (need %d but has %d)", src_num, free);
      return ACK_MANAGE_DATA_MISMATCH;
    }
    // n advances only when a scaler is bound, so parts are not skipped along with busy scalers.
    // With 12 taken and parts 0 and 2 wanted, 13 gets part 0, 14 gets part 2 and psrc_list reads
    // 13, 14.
    for (std::uint8_t t = 0; t < 4 && n < src_num; ++t) {
      if (!Bind(*pool, kMvrAuxScalers[t], *pLayer, screen_id, src_part_list[n], t)) continue;
      psrc_list[n] = kMvrAuxScalers[t];
      taken[n++] = kMvrAuxScalers[t];
      MLOG_INFO("applay shrink_scaler_id == %d \n", kMvrAuxScalers[t]);
    }
    if (n < src_num) return short_of(n);
    pLayer->scaler_less = 0;
    return ACK_OK;
  }

  std::uint8_t bank[SCALER_BANK_NUM];
  for (int i = 0; i < SCALER_BANK_NUM; ++i) bank[i] = static_cast<std::uint8_t>(start_id + i);
  const int free = FreeAmong(*pool, bank, SCALER_BANK_NUM);
  if (free < src_num) {
    // Marks both the layer and its screen as short of scalers. A later success here clears the
    // layer's mark but not the screen's.
    pLayer->scaler_less = 1;
    pScreen->scaler_less = 1;
    MLOG_INFO("CutFill_Debug: scaler less, src_num = %d, temp_num = %d, start_id= %d", src_num,
              free, start_id);
    MLOG_ERROR("Scaler num apply Error (need %d but has %d)", src_num, free);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  MLOG_DEBUG("CutFill_Debug: previous scaler usage is: %2x",
             UsageMask(*pool, start_id, SCALER_BANK_NUM));

  // An ordinary layer keeps this range, the whole bank, and takes its free scalers in ascending
  // order whether or not they are adjacent. The fill and cut branches narrow it.
  int first = start_id, end = start_id + SCALER_BANK_NUM;
  const layer_cutFill_t &cut_fill = pLayer->layer_info.layer_cutFill;
  const std::uint8_t sort_region = cut_fill.n_shrink_scaler_sort_region;
  const bool fill = id.layerType == en_NorLayer && cut_fill.enable != 0;
  const bool cut = id.layerType == en_CutLayer;
  // A region beyond the bank would take the other scene's scalers.
  if ((fill || cut) && (sort_region > SCALER_BANK_NUM || (cut && sort_region < 2))) {
    MLOG_ERROR("n_shrink_scaler_sort_region has invalid value!");
    return ACK_MANAGE_DATA_MISMATCH;
  }
  if (fill) {
    // A run one longer than the parts: its first scaler stays free for the cut layer.
    empty_scaler_space_t space{};
    if (apply_cutfill_shrink_scaler(pScreen, pLayer, slot_id, start_id, sort_region,
                                    static_cast<std::uint8_t>(src_num + 1), &space, 0) != ACK_OK) {
      MLOG_ERROR("apply_cutfill_shrink_scaler failed!");
      return ACK_MANAGE_DATA_MISMATCH;
    }
    if (space.length < 2) {
      MLOG_ERROR("Unalbe allocate enough scaler resources!");
      return ACK_MANAGE_DATA_MISMATCH;
    }
    // The run's offsets become scaler numbers and its first scaler is skipped. For two parts a run
    // of three is asked for; if it comes back as 3-5, the fill layer gets start_id + 4 and + 5,
    // and start_id + 3 stays free.
    first = start_id + space.start + 1;
    end = start_id + space.end + 1;
  } else if (cut) {
    // Just before its fill layer's first scaler, when the fill layer is placed.
    end = start_id + sort_region;
    // If no placed fill layer is found, the cut layer falls back to the lowest free scalers of its
    // region.
    first = start_id;
    // Held for the search only. It must be released before the loop below, since Bind takes the
    // same mutex.
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    // Looks for a free scaler directly followed by one with the same layer id on the same screen.
    // Inside the fill layer's run the scaler before is bound, so the match falls at the run's
    // start: with the fill layer on 4 and 5, and 3 free, the range becomes 3 alone.
    for (int i = end - 2; i >= start_id; --i) {
      const ShrinkScalerInfo_t &next = ShrinkOf(*pool, i + 1);
      if (ShrinkOf(*pool, i).bind_times == 0 && next.bind_times != 0 &&
          next.layer_id_list[0] == id.layerId && next.screen_id == screen_id) {
        first = i;
        end = i + 1;
        break;
      }
    }
  }
  for (int s = first; s < end && n < src_num; ++s) {
    if (!Bind(*pool, s, *pLayer, screen_id, src_part_list[n], static_cast<std::uint8_t>(s)))
      continue;
    psrc_list[n] = static_cast<std::uint8_t>(s);
    taken[n++] = static_cast<std::uint8_t>(s);
  }
  if (n < src_num) return short_of(n);
  pLayer->scaler_less = 0;
  MLOG_DEBUG("CutFill_Debug: scaler usage2 | %2x", UsageMask(*pool, start_id, SCALER_BANK_NUM));
  return ACK_OK;
}

// Places the layer on each output card it reaches: collects the source parts the card needs, binds
// one scaler per part and sends the blocks. If one card fails, the scalers bound on the earlier
// cards are given back.
en_err_code ShrinkScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                     _LayerCalc_t *calc, std::uint8_t copy_layer_id,
                                     _en_Layer_Status_t layer_stata) {
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) {
    MLOG_ERROR("FAULT: ShrinkScalerChannalApply: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (const auto &hook = g_split_stage_hooks.ShrinkScalerChannalApply)
    return hook(*pLayer, *calc, copy_layer_id, layer_stata);
  const Layer_Identi_t &id = pLayer->layer_info.layer_Identi;
  layer_Scaler_info_t &lists = pLayer->layerScalerInfo;

  std::uint8_t slots[LAYER_CALC_PORT_NUM];
  std::uint8_t slot_num = 0;
  // Gives the distinct cards that the loop below visits one by one, matching them against the
  // ports' slot_id.
  _LayerCrossSlotCacl(&slot_num, slots, calc);
  const int ports = std::min<int>(calc->valid_port_num, LAYER_CALC_PORT_NUM);
  int jobs = 0;
  for (int p = 0; p < ports; ++p)
    jobs += std::min<int>(calc->port_scaler_calc[p].out_sub_num, SCALER_BANK_NUM);
  // The layer's lists name every card and output it takes; it takes none it cannot name.
  if (slot_num > OUTPUT_SLOT_NUM || jobs > LAYER_OLD_INTF_NUM) {
    MLOG_ERROR("FAULT: layer %d would take %d cards and %d outputs (lists of %d and %d)",
               id.layerId, slot_num, jobs, OUTPUT_SLOT_NUM, LAYER_OLD_INTF_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Recorded before anything is bound, because LayerScalerChannalRelaese searches only the cards
  // on this list; a scaler on a card left out of it would stay bound.
  std::copy(slots, slots + slot_num, lists.old_slot);
  lists.old_slot_num = slot_num;
  if (slot_num == 0) return ACK_OK;
  // Only an id above LAYER_ID_MAX, meaning no layer to copy from, goes on to the placement.
  if (copy_layer_id <= LAYER_ID_MAX) {
    MLOG_ERROR("Unsupport feature, copy_layer_id=%d", copy_layer_id);
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (layer_stata != LAYER_IN_PGM && layer_stata != LAYER_IN_PVW) return ACK_OK;
  const std::uint8_t start = static_cast<std::uint8_t>(
      (layer_stata == LAYER_IN_PGM) == pScreen->PlayPGMIndex ? 0 : SCALER_BANK_NUM);
  const bool screen_source = pLayer->layer_info.layer_source.type == SOURCE_PGM;
  const bool cut_fill = pLayer->layer_info.layer_cutFill.enable != 0;
  const std::uint8_t cut_fill_type = !cut_fill                     ? 0
                                     : id.layerType == en_CutLayer ? 1
                                     : id.layerType == en_NorLayer ? 2
                                                                   : 0;

  Placing placing(pLayer);
  // Large enough for a full bank on each card: slot_num was checked against OUTPUT_SLOT_NUM above,
  // and at most SCALER_BANK_NUM scalers are added per card.
  Taken taken[OUTPUT_SLOT_NUM * SCALER_BANK_NUM];
  int taken_num = 0;
  for (int c = 0; c < slot_num; ++c) {
    const std::uint8_t slot = slots[c];
    // The card's parts, each once, ascending.
    bool needed[LAYER_CALC_SRC_NUM] = {};
    for (int p = 0; p < ports; ++p) {
      const _PortScalerCalc_t &port = calc->port_scaler_calc[p];
      if (port.slot_id != slot) continue;
      MLOG_DEBUG("4KResource: out_sub_num = %d", port.out_sub_num);
      const int n = std::min<int>(port.out_sub_num, LAYER_CALC_ZOOM_NUM);
      for (int j = 0; j < n; ++j) {
        const i32 part = port.zoom_scaler_in[j].src_port_index;
        // Several outputs may use the same part, and one scaler serves them all: indexes 2, 0, 2
        // give the part list 0, 2. An index outside the table is passed over.
        if (part >= 0 && part < LAYER_CALC_SRC_NUM) needed[part] = true;
      }
    }
    std::uint8_t parts[LAYER_CALC_SRC_NUM];
    int part_num = 0;
    for (int k = 0; k < LAYER_CALC_SRC_NUM; ++k)
      if (needed[k]) parts[part_num++] = static_cast<std::uint8_t>(k);
    for (int k = 0; k < part_num; ++k)
      MLOG_DEBUG("4KResource: out_src_part_list[%d] = %d", k, parts[k]);

    // More parts than a bank has scalers is a card short of scalers like any other.
    std::uint8_t scalers[SCALER_BANK_NUM];
    std::fill(scalers, scalers + SCALER_BANK_NUM, SCALER_UNBOUND);
    // Capped before the cast, since 256 parts would otherwise become 0 and pass as a card that
    // needs nothing.
    const auto asked = static_cast<std::uint8_t>(std::min(part_num, 255));
    if (_ShrinkPoolApply(pScreen, slot, pLayer, asked, parts, start, scalers) != ACK_OK) {
      // The failing card has already given back its own scalers, so this covers the earlier cards.
      // Their blocks were sent already; unbinding sends zero blocks over them.
      Rollback(taken, taken_num, pScreen->screenId, *pLayer);
      return ACK_MANAGE_PARAM_INVALID;
    }
    // Counts the blocks of this card and starts again at 0 on the next, so the cut&fill offset is
    // a position within the layer's scalers on one card.
    int written = 0;
    for (int k = 0; k < part_num && k < SCALER_BANK_NUM; ++k) {
      const std::uint8_t scaler = scalers[k];
      if (scaler == SCALER_UNBOUND) continue;  // nothing taken on a card outside the chassis
      taken[taken_num++] = {slot, scaler};
      _ShrinkScalerParam_t block = ShrinkBlock(*calc, parts[k], scaler, screen_source);
      block.scaler_down_cutfill_type = cut_fill_type;
      if (cut_fill_type != 0) {
        if (written < SCALER_NUM) {
          block.scaler_down_cutfill_offset = static_cast<std::uint8_t>(written);
        } else {
          MLOG_ERROR("CutFill Scaler Para INVALID");
        }
      }
      ++written;
      LogBlock(block);
      MLOG_INFO("apply cutfill layer type = %d, offset=%d \n", block.scaler_down_cutfill_type,
                block.scaler_down_cutfill_offset);
      MLOG_INFO("apply slot_id(%d):shrink_scaler_id == %d \n", slot, scaler);
      ShrinkScalerParamSend(slot, scaler, block);
    }
  }
  return ACK_OK;
}

// Unbinds the layer from the scene's scalers on the cards listed at its last placement, then
// empties the lists, so a repeated call finds no card to visit. Unbind checks the owner, so
// scanning the whole bank leaves other layers' scalers alone.
en_err_code LayerScalerChannalRelaese(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                      _en_Layer_Status_t layer_stata) {
  if (pScreen == nullptr || pLayer == nullptr) {
    MLOG_ERROR("FAULT: LayerScalerChannalRelaese: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (const auto &hook = g_split_stage_hooks.LayerScalerChannalRelaese)
    return hook(*pLayer, layer_stata);
  if (layer_stata == LAYER_IDLE) return ACK_OK;
  ScalerBank bank = BUSL_SceneScalerBank(*pScreen, layer_stata, false);
  // An AUX layer in program was placed on the AUX group, so the search is narrowed to that group,
  // whichever bank PlayPGMIndex selects.
  if (layer_stata == LAYER_IN_PGM && pLayer->layer_info.layer_Identi.layerType == en_AuxLayer)
    bank = {kMvrAuxScalers[0], kMvrAuxScalers[3]};
  layer_Scaler_info_t &lists = pLayer->layerScalerInfo;
  // The count comes back from the pool image too.
  const int slots = std::min<int>(lists.old_slot_num, OUTPUT_SLOT_NUM);
  for (int i = 0; i < slots && !bank.empty(); ++i) {
    const std::uint8_t slot = lists.old_slot[i];
    BUSL_ScalerManage *pool = BUSL_CardScalers(slot);
    if (pool == nullptr) continue;
    // Unbind expects the mutex to be held. It is kept for the whole bank of this card and released
    // before the next card's is taken.
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    for (int s = bank.first; s <= bank.last; ++s)
      Unbind(*pool, slot, s, pScreen->screenId, *pLayer);
  }
  lists.old_slot_num = 0;
  std::memset(lists.old_slot, 0, sizeof lists.old_slot);
  lists.old_intf_num = 0;
  std::memset(lists.old_intf, 0, sizeof lists.old_intf);
  return ACK_OK;
}
