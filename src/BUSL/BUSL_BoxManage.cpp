// The root object and the start-up order of the managers.
#include "BUSL_BoxManage.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "MIO_Log.h"
#include "MIO_System.h"
#include "MIO_Time.h"

// Brings the device up in one fixed sequence and holds the pointer through which the managers
// reach each other. The device manager comes first, because the back board it holds carries the
// link that the later card work uses. Midway the sequence waits for the cards and then halts card
// polling, which resumes once the protocol manager has started. The end-of-start flag goes up
// together with polling, so the global update that follows is the first one to send anything.
BUSL_BoxManage *gpBoxManage = nullptr;

namespace {

// Every manager is stored before its Init runs, so that it can see itself through the
// root object (the front panel excepted).
template <typename T>
bool Created(const std::unique_ptr<T> &manager, const char *name) {
  if (manager) return true;
  MLOG_FATAL("FAULT: %s cannot be created; start-up stops", name);
  return false;
}

void Step(const char *what) { MLOG_NOTICE("START: %s", what); }

// start_ms must come from the same monotonic clock; a start 1500 ms ago gives 1.5.
double SecondsSince(std::uint64_t start_ms) {
  return static_cast<double>(MIO_GetMonotonic_ms() - start_ms) / 1000.0;
}

}  // namespace

BUSL_BoxManage *BUSL_CreateBoxManageStruct() {
  // With nothrow a failed allocation gives null instead of an exception, so the caller has to test
  // the result.
  auto *root = new (std::nothrow) BUSL_BoxManage();
  if (root == nullptr) MLOG_FATAL("FAULT: BUSL_BoxManage is NULL");
  return root;
}

bool BUSL_BoxManage::Init() {
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_aux_tcp, nullptr, ROOT_LOCK_NAME);
  // The count starts at 0, so WaitSubOnline blocks until a post; a post made before the wait
  // begins is kept. A failure here is only logged and start-up goes on.
  if (sem_init(&semSubCardOnlineFlag, 0, 0) != 0)
    MLOG_ERROR("semSubCardOnlineFlag sem_init failed.");
  pDataList = ZListClassCreateSimple();
  pCleanDataList = ZListClassCreateSimple();
  if (pDataList == nullptr || pCleanDataList == nullptr) {
    MLOG_FATAL("FAULT: root lists cannot be created; start-up stops");
    return false;
  }
  pDataList->owner = this;
  pCleanDataList->owner = this;
  // Raised before the device manager starts, since polling threads idle while it is 0.
  IsRunning = 1;

  Step("device");
  DeviceManage = BUSL_CreateDeviceManageStruct();
  if (!Created(DeviceManage, "BUSL_DeviceManage")) return false;
  DeviceManage->Init("./data/Device/");
  // Tested once here, because the card wait and the final update dereference the back board
  // without a further check.
  if (!Created(DeviceManage->BackBoardData, "BUSL_BackBoardManage")) return false;
  Step("back-board PHY");
  BackBoardPhyCtl();

  Step("interfaces");
  InterfaceManage = BUSL_CreateInterfaceManageStruct();
  if (!Created(InterfaceManage, "BUSL_InterfaceManage")) return false;
  InterfaceManage->Init("./data/Interfaces/");

  Step("presets");
  PresetManage = BUSL_CreatePresetManageStruct();
  if (!Created(PresetManage, "BUSL_PresetManage")) return false;
  PresetManage->Init();

  Step("device load");
  DeviceManage->Load();

  Step("clock chips");
  CtrlCdcm6208 = MIO_CDCM6208ClassCreate();
  if (!Created(CtrlCdcm6208, "CtrlCdcm6208")) return false;
  CtrlCdcm6208->Init2(0, Reg_list3);
  BackCdcm6208 = MIO_CDCM6208ClassCreate();
  if (!Created(BackCdcm6208, "BackCdcm6208")) return false;
  BackCdcm6208->Init2(1, Reg_list1);

  Step("crosspoint");
  CrossManage = BUSL_CreateCrossManageStruct();
  if (!Created(CrossManage, "BUSL_CrossManage")) return false;
  CrossManage->Init();

  Step("scalers");
  // ScalerManage is indexed by slot number from 0; a failure part-way leaves the higher entries
  // null.
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    ScalerManage[slot] = BUSL_CreateScalerManageStruct();
    if (!Created(ScalerManage[slot], "BUSL_ScalerManage")) return false;
    ScalerManage[slot]->Init(static_cast<std::uint8_t>(slot));
  }

  const std::uint64_t cards_start = MIO_GetMonotonic_ms();
  Step("wait for cards");
  if (DeviceManage->BackBoardData->auxFPGA->getWriteEnable())
    WaitSubOnline();
  else
    MIO_Sleep_ms(write_disabled_pause_ms);

  Step("pause card polling");
  // Clearing checkEn must come before the wait: the other way round, a new pass could begin after
  // the wait had ended. The loop then lets a running pass finish, however long it takes.
  DeviceManage->checkEn = 0;
  while (DeviceManage->checking != 0) MIO_Sleep_ms(20);

  Step("input backup");
  DeviceManage->func_inputbackup_refresh_info();
  DeviceManage->func_send_device_interfaceRelation();

  Step("layer records");
  // The factory hands over a raw pointer, which ddr_manage owns from here on.
  ddr_manage.reset(busl_creat_ddrmanage_struct());
  if (!Created(ddr_manage, "busl_ddrmanage")) return false;
  ddr_manage->Init();
  MLOG_DEBUG("cards and layer records took %.1f s", SecondsSince(cards_start));

  Step("file store");
  FileManage = BUSL_CreatefileManageStruct();
  if (!Created(FileManage, "BUSL_FileManage")) return false;
  FileManage->Init("./data/file/");
  FileManage->Load();

  Step("auxiliary functions");
  AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
  if (!Created(AuxiliaryManage, "BUSL_AuxiliaryFuncManage")) return false;
  AuxiliaryManage->Init();
  AuxiliaryManage->Load();

  Step("screens");
  const std::uint64_t screens_start = MIO_GetMonotonic_ms();
  ScreenListManage = BUSL_CreateScreenListManageStruct();
  if (!Created(ScreenListManage, "BUSL_ScreenListManage")) return false;
  ScreenListManage->Init();
  {
    // The block limits the shared hold to the load: the card-error handler, which takes the lock
    // exclusively, is kept out meanwhile and can run again before the projects start.
    MIO_LockGuard root_lock(rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_R);
    ScreenListManage->Load();
  }
  MLOG_DEBUG("screen load took %.1f s", SecondsSince(screens_start));

  Step("projects");
  ProjectManage = BUSL_CreateProjectManageStruct();
  if (!Created(ProjectManage, "BUSL_ProjectManage")) return false;
  ProjectManage->Init();

  // The front panel is stored only after its own start.
  Step("front panel");
  const std::uint64_t lcd_start = MIO_GetMonotonic_ms();
  std::unique_ptr<BUSL_LcdManage> lcd = BUSL_CreateLcdManageStruct();
  if (!Created(lcd, "BUSL_LcdManage")) return false;
  lcd->Init("./data/Lcd/");
  lcd->Load();
  LcdManage = std::move(lcd);
  MLOG_DEBUG("front panel took %.1f s", SecondsSince(lcd_start));

  Step("upgrade");
  UpgradeManage = BUSL_CreateUpgradeManageStruct();
  if (!Created(UpgradeManage, "BUSL_UpgradeManage")) return false;
  UpgradeManage->Init();

  Step("protocol");
  ProtocolManage = BUSL_CreateProtocolManageStruct();
  if (!Created(ProtocolManage, "BUSL_ProtocolManage")) return false;
  ProtocolManage->Init();

  Step("resume card polling");
  DeviceManage->checkEn = 1;
  BoxManage_LoadFinshFlag = 1;

  Step("global update");
  DeviceManage->BackBoardData->FpgaGlobalUpdate();
  // Also turns link writes on for a start that found them disabled and took the fixed pause
  // instead of the card wait.
  DeviceManage->BackBoardData->auxFPGA->setWriteEnable(true);

  Step("images to back-board memory");
  FileManage->LoadAllImageToDdr();
  Step("done");
  return true;
}

void BUSL_BoxManage::WaitSubOnline() {
  // sem_timedwait needs an absolute time. It is computed once, so a signal does not prolong the
  // wait: with 60000 ms, an interruption after 20 s leaves 40 s.
  const timespec deadline = MIO_DeadlineIn(CLOCK_REALTIME, wait_online_ms);
  int rc;
  while ((rc = sem_timedwait(&semSubCardOnlineFlag, &deadline)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    MLOG_INFO("SUBCARD:WaitSubOnline OK");
    return;
  }
  // A time-out does not stop start-up: it leaves a marker file in the working directory, and Init
  // carries on with the cards there are.
  MLOG_WARN("WaitSubOnline timeout! \n");
  MIO_SystemOperation("touch ./timeout.a");
}

void BUSL_BoxManage::Dispose() {
  // The protocol manager goes first, while the other managers and the lists still exist.
  ProtocolManage.reset();
  if (pDataList != nullptr) pDataList->Dispose();
  if (pCleanDataList != nullptr) pCleanDataList->Dispose();
  pDataList = pCleanDataList = nullptr;
  // The object must have been made with new, and the caller's pointer is dead afterwards. The
  // managers still held are destroyed here, in reverse order of their declaration.
  delete this;
}
