// Preview-to-program switching of a set of screens: take and T-bar. The switch engine is
// not built: both log the screens they were given and answer 0, switching nothing.
#include "BUSL_ScreenListManage.h"

#include "MIO_Log.h"

en_err_code BUSL_ScreenListManage::Func_Take(BUSL_ScreenManage **screens, std::uint8_t count) {
  if (screens == nullptr) return ACK_OK;
  for (std::uint8_t i = 0; i < count; ++i)
    if (BUSL_ScreenManage *screen = screens[i])
      MLOG_INFO("Take(ScreenId = %d,ScreenId_type = %d )", screen->screenId, screen->screen_Type);
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_Tbar(BUSL_ScreenManage **screens, std::uint8_t count) {
  if (screens == nullptr) return ACK_OK;
  for (std::uint8_t i = 0; i < count; ++i) {
    BUSL_ScreenManage *screen = screens[i];
    if (screen == nullptr) {
      MLOG_ERROR("FAULT: POINT: pScreen is NULL");
      return ACK_OK;
    }
    MIO_LockGuard lock(screen->rwlock, screen->lock_name, EN_LOCK_R);
    MLOG_INFO("Tbar(ScreenId = %d,ScreenId_type = %d )", screen->screenId, screen->screen_Type);
  }
  return ACK_OK;
}
