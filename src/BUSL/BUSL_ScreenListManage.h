// The screen-list manager: the lists of normal, AUX and multiviewer screens, their files
// under "./data/ScreenList/", and program-output capture.
#pragma once

#include <cstdint>
#include <memory>

#include "MIO_ErrCode.h"

#include "MIO_Pthread_Lock.h"
#include "ZListClass.h"

class BUSL_ScreenManage;

class BUSL_ScreenListManage {
 public:
  ZListClass *p_Normal_ScreenHead = nullptr;
  ZListClass *p_MVR_ScreenHead = nullptr;
  ZListClass *p_AUX_ScreenHead = nullptr;
  MIO_pthread_rwlock_t rwlock_normal{};
  MIO_pthread_rwlock_t rwlock_MVR{};
  MIO_pthread_rwlock_t rwlock_AUX{};
  char rwlock_normal_name[50] = "BUSL_NorScreenListManage";
  char rwlock_MVR_name[50] = "BUSL_MVRScreenListManage";
  char rwlock_AUX_name[50] = "BUSL_AUXScreenListManage";
  // Bit n set while multiviewer screen n exists: 3 with both. Kept in the raw file "MVR_en".
  std::uint8_t MVR_en = 0;

  // Disposes every screen still listed, with the lists.
  ~BUSL_ScreenListManage();

  // Locks, lists and the program-capture listener.
  void Init();
  // Creates the stored screens; called with the root lock held shared.
  void Load();

  // Recalculates the layers that show a source on the screens of one kind (screenId 255:
  // every screen of that kind), and refreshes their AUX tags.
  en_err_code Func_CalcParamScreenLayerForSource(std::uint8_t screenType, std::uint8_t screenId,
                                                 std::uint32_t sourceId, std::uint8_t sourceType);
  en_err_code Func_CalcParamScreenLayerUmdForSource(std::uint8_t screenType, std::uint8_t screenId,
                                                    std::uint32_t sourceId,
                                                    std::uint8_t sourceType);
  // Resets, on every screen of one kind, the crop that layers keep for a source to that
  // source's own crop, and recalculates the layers that show it.
  en_err_code Func_ResetAllScreenLayerCropForSource(std::uint8_t screenType, std::uint32_t sourceId,
                                                    std::uint8_t sourceType);
  // Rescans the no-signal state of the normal screens' program (2) or preview scenes, and
  // the layers' input backup.
  int busl_scan_all_screen_scene_noVS(std::uint8_t scene);
  int busl_scan_all_screen_for_inputbackup();

  // The screen at that position of a list; none for a missing list or a position outside
  // it. Takes no lock.
  static BUSL_ScreenManage *Func_SearchScreen_index(ZListClass *list, int index);
};

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct();
