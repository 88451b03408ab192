// C17 chassis: 17 slot positions, AUX card in slot 0, inputs 1-8, outputs 9-16 with the
// multiviewer card in slot 16. Include through Chassis.h only.
#pragma once

#include <cstdint>

inline constexpr int CHASSIS_ID = 17;
inline constexpr const char *CHASSIS_NAME = "C17";

// Slot positions: every per-slot table has SLOT_NUM entries.
inline constexpr int SLOT_NUM = 17;
inline constexpr int AUX_SLOT = 0;
inline constexpr int INPUT_SLOT_FIRST = 1;
inline constexpr int INPUT_SLOT_LAST = 8;
inline constexpr int INPUT_SLOT_NUM = 8;
// Output card slots, the multiviewer card included; per-output-card tables are indexed
// by slot - OUTPUT_SLOT_FIRST.
inline constexpr int OUTPUT_SLOT_FIRST = 9;
inline constexpr int OUTPUT_SLOT_LAST = 16;
inline constexpr int OUTPUT_SLOT_NUM = 8;
inline constexpr int MVR_SLOT = 16;

// Card-error bitmap of the auxiliary FPGA: bit n stands for slot n + offset.
inline constexpr int ERR_BITMAP_BITS = 16;
inline constexpr int ERR_BITMAP_SLOT_OFFSET = 1;

// The broadcast reply of the auxiliary FPGA holds one result byte per slot: byte i is
// slot i + offset.
inline constexpr int BROADCAST_SLOT_OFFSET = 1;
// A slot's PHY bit: slot 0 has none, slots 1-16 bits 0-15.
constexpr std::uint32_t CardPhyBit(int slot) {
  return slot >= 1 && slot <= 16 ? 1u << (slot - 1) : 0u;
}
// Card polling's presence word: bit 0 the AUX card, bits 1-8 the input PHYs, 9-16 the
// output PHYs; here bit n is slot n.
inline constexpr int PRESENCE_BIT_NUM = 17;
constexpr int PresenceBitSlot(int bit) { return bit; }

// Connector records of the interface manager.
inline constexpr int CONNECTOR_DATA_NUM = 68;
// Outputs per screen (screen outputs, per-output scaler and capture tables).
inline constexpr int SCREEN_OUTPUT_NUM = 32;
// Layer positions of a multiviewer scene that the program capture looks at.
inline constexpr int MVR_LAYER_POSITIONS = 88;
inline constexpr int SPLIT_CELL_NUM = 34;
inline constexpr int BKG_SCALER_NUM = 1156;
// A layer calculation's work area: the source parts and the output ports it holds.
inline constexpr int LAYER_CALC_SRC_NUM = 32;
inline constexpr int LAYER_CALC_PORT_NUM = 32;
// The highest screen id a layer may show the program of.
inline constexpr int LAYER_PGM_SOURCE_MAX_ID = 31;
// The highest layer id the scalers are bound to; a layer copy names one of 0 to this.
inline constexpr int LAYER_ID_MAX = 127;

// Control-card model id, as the version, self-test, project and discovery records carry it.
inline constexpr std::uint16_t CTRL_CARD = 0x7507;

// Layer record pool: one record and the whole image file "./data/ddrfile.struct".
inline constexpr int LAYER_RECORD_SIZE = 2264;
inline constexpr int DDR_FILE_SIZE = 717954;

inline constexpr const char *FRONT_END_PROGRAM = "C17_Panel_GUI";
inline constexpr const char *INSTALL_DIR = "/usr/c17/bin/Middleware";
inline constexpr const char *BACK_MCU_FIRMWARE_FILE = "/usr/c17/etc/back_mcu/C17_Back_MCU.dat";
// Firmware stem of section code 261 (back-board microcontroller).
inline constexpr const char *BACK_MCU_FIRMWARE_STEM = "C17_back_mcu";

// The C17 back board runs the common fan control; the C15 one has its own.
inline constexpr bool CHASSIS_OWN_FAN_CONTROL = false;

// The crosspoint's fixed serdes connections (input, output), made once at start by the
// crosspoint manager.
inline constexpr std::uint8_t CROSSPOINT_SERDES_LINKS[8][2] = {
    {75, 57}, {83, 59}, {96, 130}, {88, 129}, {75, 42}, {83, 158}, {96, 147}, {88, 146}};
