// The auxiliary-FPGA link.
#include "MIO_AuxFPGA.h"

#include <fcntl.h>
#include <unistd.h>

#include "MIO_Fd.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"

MIO_AuxFPGAClass *MIO_GetAuxFPGAClassInstance() {
  static MIO_AuxFPGAClass *instance = new MIO_AuxFPGAClass();
  return instance;
}

bool MIO_AuxFPGAClass::getWriteEnable() {
  if (!MIO_FileExist(MIO_Paths().fpga_write_unenable.c_str())) return true;
  MLOG_DEBUG("FUNCTION: getWriteEnable %d (not support send data to subCard)", 0);
  return false;
}

void MIO_AuxFPGAClass::setWriteEnable(bool enable) {
  const std::string &marker = MIO_Paths().fpga_write_unenable;
  if (enable) {
    MIO_DeleteFile(marker.c_str());
    return;
  }
  // The marker must survive a power cut that follows at once.
  MIO_Fd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.valid()) fsync(fd.get());
}
