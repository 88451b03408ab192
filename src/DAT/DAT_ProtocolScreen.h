// The screen command group 0x13: the protocol face of the screen lists and screens.
#pragma once

#include <cstdint>

#include "BUSL_ScreenListManage.h"
#include "MIO_ErrCode.h"
#include "MIO_JSON.h"
#include "MIO_Pthread_Lock.h"

// Registers the group's commands with the registry; once, from the screen lists' Init.
void DAT_Protocol_Screen_Init();

// The screen an item names: the low bytes of its "screenId" and "screenType"; 18 for no
// item or when either is missing or no number.
en_err_code _get_screen_id_type_from_json(const MIO_JSON *item, std::uint8_t *id,
                                          std::uint8_t *type);

// One kind's list, held for reading while a handler uses its screens, so that no deletion
// from another port frees one meanwhile. Nothing is held without the screen lists or for
// a kind that has no list.
class DAT_ScreenListHold {
 public:
  explicit DAT_ScreenListHold(std::uint8_t type);
  DAT_ScreenListHold(const DAT_ScreenListHold &) = delete;
  DAT_ScreenListHold &operator=(const DAT_ScreenListHold &) = delete;
  // The screen of that id in the held list; none while nothing is held.
  BUSL_ScreenManage *Find(std::uint8_t id) const;
  // The screen at a position of the held list, or none.
  BUSL_ScreenManage *At(int index) const;
  int Count() const;

 private:
  static BUSL_ScreenListManage::ListLock RefOf(BUSL_ScreenListManage *lists, std::uint8_t type);
  BUSL_ScreenListManage *lists_;
  std::uint8_t type_;
  BUSL_ScreenListManage::ListLock ref_;
  MIO_LockGuard lock_;
};

// A screen held for one item: its list for reading, itself as `op` says (for writing in
// the writes, so that two ports never change one screen at once). No screen when the list
// or the screen is missing.
struct DAT_ScreenHold {
  DAT_ScreenHold(std::uint8_t id, std::uint8_t type, en_lock_op_t op);
  DAT_ScreenListHold list;
  BUSL_ScreenManage *screen;
  MIO_LockGuard own;
};
