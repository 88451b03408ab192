// The input cards' multiviewer mosaic.
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

void BUSL_Init_MVR2_ForInput() {}
en_err_code _SetMVR2ResConfig_ForInput(std::uint8_t) { return ACK_OK; }
en_err_code _CaclInputMvrPos(std::uint8_t, size_pos_info_t *) { return ACK_OK; }
en_err_code _SetMVR2ChannelConfig_ForInput(std::uint8_t, std::uint8_t) { return ACK_OK; }
