// A serial port: one terminal device in raw mode with its line settings kept as indexes
// and as a termios record; whole writes are serialised by the port lock.
#pragma once

#include <termios.h>

#include <cstdint>

#include "MIO_Pthread_Lock.h"

class MIO_ComClass {
 public:
  MIO_pthread_mutex_t mutex{};
  int comid = 0;
  int speed = 0;     // 0 2400 ... 6 115200 baud
  int parity = 0;    // 1 odd, 2 even, other none
  int stopbits = 0;  // 1 two, other one
  int databits = 0;  // 1 seven, 2 six, 3 five, other eight
  int timeout = 0;   // read time-out in tenths of a second
  bool isinit = false;
  bool isopen = false;
  char name[256] = {};
  int fd = -1;
  termios newtio{};

  int GetComID() const { return comid; }
  int GetSpeed() const { return speed; }
  int GetParity() const { return parity; }
  int GetStopbits() const { return stopbits; }
  int GetDatabits() const { return databits; }
  int GetTimeOut() const { return timeout; }
  bool GetIsOpen() const { return isopen; }
  void SetSpeed(int index);
  void SetParity(int index);
  void SetStopbits(int index);
  void SetDatabits(int index);
  void SetTimeout(int tenths);

  // Opens the device (its reads wait) and reads its settings.
  void Init(const char *device);
  // Raw mode; 0, or -1 when the settings cannot be applied.
  int Open();
  // Bytes read (0 after the time-out), -1 when the port is not open.
  int Read(std::uint8_t *buffer, int len);
  // True once bytes are waiting, false after ms without any or when the port is not open:
  // for a caller whose own deadline is shorter than the read time-out.
  bool WaitReadable(int ms);
  // Bytes written, -1 when the port is not open; one whole write at a time.
  int Write(const std::uint8_t *buffer, int len);
  void Dispose();

 private:
  friend MIO_ComClass *MIO_ComClassCreate();
  MIO_ComClass() = default;
  ~MIO_ComClass() = default;
  void Apply();
};

MIO_ComClass *MIO_ComClassCreate();
