// The link to the back board's auxiliary FPGA, and through it to the cards: one object per
// process. It also owns the marker file that switches every write over the link off.
#pragma once

class MIO_AuxFPGAClass {
 public:
  // True unless the write-disable marker file exists.
  bool getWriteEnable();
  // Removes (true) or creates (false) the marker file; the marker survives restarts.
  void setWriteEnable(bool enable);

 private:
  friend MIO_AuxFPGAClass *MIO_GetAuxFPGAClassInstance();
  MIO_AuxFPGAClass() = default;
};

// The one link object, created on the first call.
MIO_AuxFPGAClass *MIO_GetAuxFPGAClassInstance();
