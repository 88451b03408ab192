// C15 chassis: 15 slot positions, inputs 0-7, outputs 8-13 with the multiviewer card in
// slot 13, AUX card in slot 14. Include through Chassis.h only.
#pragma once

#include <cstdint>

inline constexpr int CHASSIS_ID = 15;
inline constexpr const char *CHASSIS_NAME = "C15";

// Slot positions: every per-slot table has SLOT_NUM entries.
inline constexpr int SLOT_NUM = 15;
inline constexpr int AUX_SLOT = 14;
inline constexpr int INPUT_SLOT_FIRST = 0;
inline constexpr int INPUT_SLOT_LAST = 7;
inline constexpr int INPUT_SLOT_NUM = 8;
// Output card slots, the multiviewer card included; per-output-card tables are indexed
// by slot - OUTPUT_SLOT_FIRST.
inline constexpr int OUTPUT_SLOT_FIRST = 8;
inline constexpr int OUTPUT_SLOT_LAST = 13;
inline constexpr int OUTPUT_SLOT_NUM = 6;
inline constexpr int MVR_SLOT = 13;

// Card-error bitmap of the auxiliary FPGA: bit n stands for slot n + offset; the AUX slot
// has no bit.
inline constexpr int ERR_BITMAP_BITS = 14;
inline constexpr int ERR_BITMAP_SLOT_OFFSET = 0;

// The broadcast reply of the auxiliary FPGA holds one result byte per slot: byte i is
// slot i + offset.
inline constexpr int BROADCAST_SLOT_OFFSET = 0;
// A slot's PHY bit: slots 0-13 bits 0-13, the AUX slot 14 bit 16.
constexpr std::uint32_t CardPhyBit(int slot) {
  return slot >= 0 && slot <= 13 ? 1u << slot : slot == 14 ? 0x10000u : 0u;
}
// Card polling's presence word: bit 0 the AUX card, bits 1-8 the input PHYs, 9-14 the
// first six output PHYs; here bit 0 is the AUX slot 14 and bit n (1-14) slot n - 1.
inline constexpr int PRESENCE_BIT_NUM = 15;
constexpr int PresenceBitSlot(int bit) { return bit == 0 ? 14 : bit - 1; }

// Connector records of the interface manager.
inline constexpr int CONNECTOR_DATA_NUM = 60;
// Outputs per screen (screen outputs, per-output scaler and capture tables).
inline constexpr int SCREEN_OUTPUT_NUM = 24;
// Layer positions of a multiviewer scene that the program capture looks at.
inline constexpr int MVR_LAYER_POSITIONS = 72;
inline constexpr int SPLIT_CELL_NUM = 26;
inline constexpr int BKG_SCALER_NUM = 676;
// A layer calculation's work area: the source parts and the output ports it holds.
inline constexpr int LAYER_CALC_SRC_NUM = 24;
inline constexpr int LAYER_CALC_PORT_NUM = 24;
// The highest screen id a layer may show the program of.
inline constexpr int LAYER_PGM_SOURCE_MAX_ID = 23;
// The highest layer id the scalers are bound to; a layer copy names one of 0 to this.
inline constexpr int LAYER_ID_MAX = 95;

// Control-card model id, as the version, self-test, project and discovery records carry it.
inline constexpr std::uint16_t CTRL_CARD = 0x7502;

// Layer record pool: one record and the whole image file "./data/ddrfile.struct".
inline constexpr int LAYER_RECORD_SIZE = 2260;
inline constexpr int DDR_FILE_SIZE = 716690;

inline constexpr const char *FRONT_END_PROGRAM = "C15_GUI";
inline constexpr const char *INSTALL_DIR = "/usr/c17/bin/C15_Middleware";
inline constexpr const char *BACK_MCU_FIRMWARE_FILE = "/usr/c17/etc/back_mcu/C15_Back_MCU.dat";
// Firmware stem of section code 261 (back-board microcontroller).
inline constexpr const char *BACK_MCU_FIRMWARE_STEM = "C15_back_mcu";

// The C15 back board runs its own fan control from card temperatures (chassis-specific
// source files); the C17 one runs the common fan control.
inline constexpr bool CHASSIS_OWN_FAN_CONTROL = true;

// The crosspoint's fixed serdes connections (input, output), made once at start by the
// crosspoint manager.
inline constexpr std::uint8_t CROSSPOINT_SERDES_LINKS[8][2] = {
    {48, 48}, {42, 50}, {38, 126}, {44, 110}, {48, 43}, {42, 142}, {38, 64}, {44, 80}};
