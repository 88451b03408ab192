// linkprobe: the card link as the program opens it (raw socket on eth0), run in the
// sandbox's network namespace against the virtual chassis. Reads the auxiliary FPGA's
// version register, writes a card register and reads it back; prints what it got.
//   linkprobe SLOT MODEL
#include <cstdio>
#include <cstdlib>

#include "MIO_AuxFPGA.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: linkprobe SLOT MODEL\n");
    return 2;
  }
  const auto slot = static_cast<std::uint8_t>(std::strtoul(argv[1], nullptr, 0));
  const auto model = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
  MIO_AuxFPGAClass *link = MIO_GetAuxFPGAClassInstance();
  std::uint8_t version[7] = {};
  const int v = link->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
  std::printf("version %d:", v);
  for (std::uint8_t b : version) std::printf(" %u", b);
  const std::uint8_t colour[3] = {0x1E, 0x1E, 0x1E};
  const int w = link->write(model, slot, 0x1900053D, 3, colour);
  std::uint8_t back[3] = {};
  const int r = link->read(model, slot, 0x1900053D, 3, back);
  std::printf("\nwrite %d\nread %d: %02x %02x %02x\n", w, r, back[0], back[1], back[2]);
  return v == 0 && w == 0 && r == 0 ? 0 : 1;
}
