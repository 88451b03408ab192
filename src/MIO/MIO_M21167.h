// The back board's M21167 crosspoint switch (160 inputs, 160 outputs), reached one register
// at a time through the platform's register-access call. Writes go out only while writes to
// the hardware are enabled; reads always go out.
#pragma once

#include <cstdint>
#include <memory>

class MIO_M21167Class {
 public:
  // Sets the chip up (page 0) and logs its chip code.
  void Init();
  // Ends the object's use; the owner's pointer frees it.
  void Dispose();
  // One register; the call's result (0 also when writes are disabled).
  int Write_Random(std::uint8_t page, std::uint8_t reg, std::uint8_t data);
  // Writes the first byte of `data` only.
  int Write_Sequent(std::uint8_t page, std::uint8_t reg, const std::uint8_t *data,
                    std::uint32_t count);
  // One byte read into `out`: 1 when the call succeeded, else 0.
  int Read_Random(std::uint8_t page, std::uint8_t reg, std::uint8_t *out);
  int Read_Sequent(std::uint8_t page, std::uint8_t reg, std::uint8_t *out, std::uint32_t count);
  // Connects input `in` to output `out`.
  void SignelChannel_Enable(std::uint8_t in, std::uint8_t out);
  // The input that feeds `out`, read into `in`: 1 when the read succeeded, else 0.
  int Read_ASC_Channel(std::uint8_t out, std::uint8_t *in);
  // The sixteen fixed connections onto the AUX card's input lanes.
  void LinkCard_Channel_Enable();
  // Connects `in` to `out` with the output set for a link card.
  void SignelChannel_LinkCard_Enable(std::uint8_t in, std::uint8_t out);
  // The chassis's eight fixed serdes connections.
  void Serdes_Channel_Enable();
  // The chip code (page 0, register 1); 0 when the read failed.
  std::uint8_t Read_ChipCode();
};

std::unique_ptr<MIO_M21167Class> MIO_M21167ClassCreate();

// The single register accesses every operation above is made of: the call's result.
int crosspoint_write_reg(std::uint8_t page, std::uint8_t reg, std::uint8_t data);
int crosspoint_read_reg(std::uint8_t page, std::uint8_t reg, std::uint8_t *out);
