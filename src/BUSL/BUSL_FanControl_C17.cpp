// The C17 chassis's query thread and fan control: a proportional controller on the
// hottest fan-card sensor, fast to speed up and slow to slow down, with override files
// for the temperature and for each fan's duty.
#include <algorithm>
#include <cstdio>

#include "BUSL_BackBoardManage.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"

namespace {

constexpr int kFanCards = 2;
constexpr int kFansPerCard = 4;
constexpr std::uint8_t kLowerCard = 0;
constexpr std::uint8_t kUpperCard = 1;
constexpr int kDecayPerPass = 2;

// Owned by the query thread.
struct FanState {
  bool pid_ready = false;
  PID pid{};
  int last_auto = 0;
  int file_duty[kFanCards][kFansPerCard] = {};  // by fan card id
};
FanState g_fan;

int ClampDuty(int duty) { return std::clamp(duty, 0, 100); }

// Up to four integers from one line; what cannot be read counts as 0.
void ReadDutyLine(FILE *fp, int (&duties)[kFansPerCard]) {
  char line[256];
  std::fill(std::begin(duties), std::end(duties), 0);
  if (std::fgets(line, sizeof line, fp) == nullptr) return;
  std::sscanf(line, "%d %d %d %d", &duties[0], &duties[1], &duties[2], &duties[3]);
}

// Applies the duty override file when there is one; false when there is none.
bool ApplyDutyFile(BUSL_BackBoardManage *stu) {
  FILE *fp = MIO_OpenReadFile(MIO_Paths().fan_duty.c_str());
  if (fp == nullptr) return false;
  int upper[kFansPerCard];
  int lower[kFansPerCard];
  ReadDutyLine(fp, upper);
  ReadDutyLine(fp, lower);
  MIO_CloseFile(fp);
  const struct {
    std::uint8_t card;
    const int *duties;
  } rows[] = {{kUpperCard, upper}, {kLowerCard, lower}};
  for (const auto &row : rows) {
    for (int fan = 0; fan < kFansPerCard; ++fan) {
      // A duty outside 0..100 would wrap as a byte.
      const int duty = ClampDuty(row.duties[fan]);
      if (duty == g_fan.file_duty[row.card][fan]) continue;
      SetFanspeed(stu, row.card, static_cast<std::uint8_t>(fan), static_cast<std::uint8_t>(duty));
      g_fan.file_duty[row.card][fan] = duty;
    }
  }
  g_fan.last_auto = 0;
  return true;
}

}  // namespace

void SysFansAutoCtrl(BUSL_BackBoardManage *stu) {
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<void *>(stu));
    return;
  }
  if (!g_fan.pid_ready) {
    pidinit(g_fan.pid);
    g_fan.pid_ready = true;
  }
  int temperature = BUSL_getFancardMaxTemp(stu->FancardCondition(1));
  if (FILE *fp = MIO_OpenReadFile(MIO_Paths().fan_temp.c_str())) {
    temperature = 0;
    if (std::fscanf(fp, "%d", &temperature) != 1) temperature = 0;
    MIO_CloseFile(fp);
  }
  int duty = ClampDuty(-PIDCalc(g_fan.pid, temperature));
  if (!BUSL_FansOn()) duty = 0;
  // Slower by a step per pass, faster at once; never below 0.
  if (duty < g_fan.last_auto) duty = std::max(g_fan.last_auto - kDecayPerPass, 0);

  if (ApplyDutyFile(stu)) return;
  for (auto &card : g_fan.file_duty) std::fill(std::begin(card), std::end(card), 0);
  if (duty == g_fan.last_auto) return;
  MLOG_INFO("BACKBOARD: Auto Ctrl Fanspeed -> [%d]", duty);
  for (std::uint8_t card : {kLowerCard, kUpperCard})
    for (int fan = 0; fan < kFansPerCard; ++fan)
      SetFanspeed(stu, card, static_cast<std::uint8_t>(fan), static_cast<std::uint8_t>(duty));
  g_fan.last_auto = duty;
}

void BUSL_ResetFanControlForTests() {
  g_fan = FanState{};
  BUSL_turnOnFan();
}

void *QueryBackboard_Pthread(void *arg) { return BUSL_RunQueryThread(arg, SysFansAutoCtrl); }
