// The device's fixed paths.
#include "MIO_Paths.h"

#include "Chassis.h"

namespace {

// Keeps one process-wide set of paths and can shift it below another root. DevicePaths combines
// the members' default values with two constants, and g_paths starts out as that set. MIO_Paths
// returns a reference to this same object, so a root change also shows through references taken
// earlier.
MIO_DevicePaths DevicePaths() {
  MIO_DevicePaths p;
  p.install_dir = INSTALL_DIR;
  p.back_mcu_firmware = BACK_MCU_FIRMWARE_FILE;
  return p;
}

MIO_DevicePaths g_paths = DevicePaths();

}  // namespace

const MIO_DevicePaths &MIO_Paths() { return g_paths; }

void MIO_SetPathRoot(const std::string &root) {
  // Starting again from the device's paths keeps roots from stacking: after /a and then /b, the
  // syslog path is /b/var/log/syslog.
  g_paths = DevicePaths();
  if (root.empty()) return;
  // A path member added to the struct must be listed here too, or it would keep pointing at the
  // real device path under a test root.
  for (std::string *p : {&g_paths.install_dir,
                         &g_paths.fpga_write_unenable,
                         &g_paths.fpga_cfg0,
                         &g_paths.subcard_log_dir,
                         &g_paths.subcard_log_trigger,
                         &g_paths.apipc_log_dir,
                         &g_paths.gui_log_dir,
                         &g_paths.back_mcu_port,
                         &g_paths.back_mcu_firmware,
                         &g_paths.fan_temp,
                         &g_paths.fan_duty,
                         &g_paths.device_sn,
                         &g_paths.device_sn_bak,
                         &g_paths.device_mac,
                         &g_paths.device_mac_bak,
                         &g_paths.log_export_dir,
                         &g_paths.web_dir,
                         &g_paths.bin_dir,
                         &g_paths.panel_dir,
                         &g_paths.upgrade_dir,
                         &g_paths.syslog,
                         &g_paths.kern_log})
    *p = root + *p;
}

MIO_DevicePaths &MIO_PathsForTests() { return g_paths; }
