// The device's fixed paths outside the working directory, in one place. The program uses
// them as they stand; unit tests move them below a temporary directory, so that code
// which touches the device's paths never touches this machine's.
#pragma once

#include <string>

struct MIO_DevicePaths {
  // The install directory, the working directory on the device.
  std::string install_dir;
  // Writes over the auxiliary-FPGA link are off while this file exists.
  std::string fpga_write_unenable = "/usr/c17/tmp/fpga_write_unenable";
  // The back-board FPGA's configuration state ("1": reset needed).
  std::string fpga_cfg0 = "/usr/c17/tmp/fpga_cfg0";
  // The card logs, and the file that asks for them to be read.
  std::string subcard_log_dir = "/var/log/subcard/";
  std::string subcard_log_trigger = "/home/linaro/subcard_log";
  // The back-board microcontroller's serial port and its stored firmware.
  std::string back_mcu_port = "/dev/ttyS3";
  std::string back_mcu_firmware;
  // Fan override files: a temperature, and duties per fan.
  std::string fan_temp = "/home/linaro/fan_temp";
  std::string fan_duty = "/home/linaro/fan_duty";
  // The device's identity, as the legacy identity writes store it, and their copies.
  std::string device_sn = "/usr/c17/bin/deviceInfo/SN";
  std::string device_sn_bak = "/usr/c17/bin/deviceInfo/SN.BAK";
  std::string device_mac = "/usr/c17/bin/deviceInfo/MAC";
  std::string device_mac_bak = "/usr/c17/bin/deviceInfo/MAC.BAK";
  // The program's own logs and the front-end program's.
  std::string apipc_log_dir = "/var/log/apipc/";
  std::string gui_log_dir = "/var/log/gui/";
  // The log export: its staging tree, the folder the web daemon serves, and the sources
  // it copies besides the install directory and the logs above.
  std::string log_export_dir = "/temp/logExport/";
  std::string web_dir = "/usr/c17/bin/appweb/";
  std::string bin_dir = "/usr/c17/bin/";
  std::string panel_dir = "/usr/c17/bin/C17_Panel_GUI/";
  std::string upgrade_dir = "/usr/c17/bin/Upgrade/";
  std::string syslog = "/var/log/syslog";
  std::string kern_log = "/var/log/kern.log";
};

// The paths in use.
const MIO_DevicePaths &MIO_Paths();
// Puts every path below `root` (tests only); an empty root restores the device's paths.
void MIO_SetPathRoot(const std::string &root);
// The paths, to change one of them (tests only).
MIO_DevicePaths &MIO_PathsForTests();
