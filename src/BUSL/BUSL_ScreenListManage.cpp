// The screen-list manager.
#include "BUSL_ScreenListManage.h"

#include <new>

#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"
#include "nq_sigslot.h"

namespace {

void Func_PgmCaptureHandle(gpointer /*request*/) { MLOG_INFO("FUNCTION: Func_PgmCaptureHandle"); }

void *thread_CapturePgm(void *) {
  MIO_SetThreadName("thread_CapturePgm");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_PGM, Func_PgmCaptureHandle);
  nq_sigslot_run(context);
}

}  // namespace

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct() {
  return std::unique_ptr<BUSL_ScreenListManage>(new (std::nothrow) BUSL_ScreenListManage());
}

void BUSL_ScreenListManage::Init() {
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_normal, nullptr, rwlock_normal_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_MVR, nullptr, rwlock_MVR_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_AUX, nullptr, rwlock_AUX_name);
  p_Normal_ScreenHead = ZListClassCreateSimple();
  p_MVR_ScreenHead = ZListClassCreateSimple();
  p_AUX_ScreenHead = ZListClassCreateSimple();
  MIO_pthread_t thread;
  if (MIO_Phread_create(&thread, nullptr, thread_CapturePgm, this, "thread_CapturePgm") == 0)
    MIO_Phread_detach(thread, "thread_CapturePgm");
}

void BUSL_ScreenListManage::Load() {}

BUSL_ScreenListManage::~BUSL_ScreenListManage() {
  for (ZListClass *list : {p_Normal_ScreenHead, p_MVR_ScreenHead, p_AUX_ScreenHead}) {
    if (list == nullptr) continue;
    list->Clear();
    list->Dispose();
  }
}

BUSL_ScreenManage *BUSL_ScreenListManage::Func_SearchScreen_index(ZListClass *list, int index) {
  if (list == nullptr) return nullptr;
  ZNodeClass *node = index < 0 || index >= list->count ? nullptr : list->SearchNode(index);
  if (node == nullptr) {
    MLOG_ERROR("FAULT: POINT: ZNodeClass is NULL");
    return nullptr;
  }
  return static_cast<BUSL_ScreenManage *>(node->content);
}

namespace {

ZListClass *ListOfKind(const BUSL_ScreenListManage &m, std::uint8_t screenType) {
  switch (screenType) {
    case NorScreenType:
      return m.p_Normal_ScreenHead;
    case AuxScreenType:
      return m.p_AUX_ScreenHead;
    case MvrScreenType:
      return m.p_MVR_ScreenHead;
    default:
      return nullptr;
  }
}

}  // namespace

// The layers' recalculation belongs to the layer code; until then the request is logged.
en_err_code BUSL_ScreenListManage::Func_CalcParamScreenLayerForSource(std::uint8_t screenType,
                                                                      std::uint8_t screenId,
                                                                      std::uint32_t sourceId,
                                                                      std::uint8_t sourceType) {
  if (ListOfKind(*this, screenType) == nullptr) {
    MLOG_ERROR("FAULT: screen list of type %d is NULL", screenType);
    return ACK_OK;
  }
  MLOG_INFO(
      "FUNCTION: Func_CalcParamScreenLayerForSource(screenType=%d,screenId=%d,"
      "sourceId=0x%x,sourceType=%d)",
      screenType, screenId, sourceId, sourceType);
  return ACK_OK;
}

// The AUX tags of the text overlays belong to the layer code; until then it is logged.
en_err_code BUSL_ScreenListManage::Func_CalcParamScreenLayerUmdForSource(std::uint8_t screenType,
                                                                         std::uint8_t screenId,
                                                                         std::uint32_t sourceId,
                                                                         std::uint8_t sourceType) {
  if (ListOfKind(*this, screenType) == nullptr) {
    MLOG_ERROR("FAULT: screen list of type %d is NULL", screenType);
    return ACK_OK;
  }
  MLOG_INFO(
      "FUNCTION: Func_CalcParamScreenLayerUmdForSource(screenType=%d,screenId=%d,"
      "sourceId=0x%x,sourceType=%d)",
      screenType, screenId, sourceId, sourceType);
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_ResetAllScreenLayerCropForSource(std::uint8_t screenType,
                                                                         std::uint32_t sourceId,
                                                                         std::uint8_t sourceType) {
  MLOG_INFO(
      "FUNCTION: Func_ResetAllScreenLayerCropForSource(screenType = %d, sourceId = %d, "
      "sourceType = %d)",
      screenType, sourceId, sourceType);
  if (ListOfKind(*this, screenType) == nullptr) {
    MLOG_ERROR("FAULT: POINT: pScreenHead is NULL");
    return ACK_OK;
  }
  // No screen holds layers yet, so no crop follows the source.
  return ACK_OK;
}

int BUSL_ScreenListManage::busl_scan_all_screen_scene_noVS(std::uint8_t scene) {
  if (p_Normal_ScreenHead == nullptr) return 0;
  for (int i = 0; i < p_Normal_ScreenHead->count; ++i) {
    BUSL_ScreenManage *screen = Func_SearchScreen_index(p_Normal_ScreenHead, i);
    if (screen != nullptr && screen->Tbar_finish) screen->func_scan_screen_scene_noVS(scene);
  }
  return 0;
}

int BUSL_ScreenListManage::busl_scan_all_screen_for_inputbackup() {
  if (p_Normal_ScreenHead == nullptr) return 0;
  for (int i = 0; i < p_Normal_ScreenHead->count; ++i) {
    if (BUSL_ScreenManage *screen = Func_SearchScreen_index(p_Normal_ScreenHead, i))
      screen->func_scan_screen_inputbackup();
  }
  return 0;
}
