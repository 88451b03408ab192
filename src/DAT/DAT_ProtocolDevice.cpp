// The device command group 0x11. The commands are registered by name; their handlers come
// with the group's JSON, and until then a request for one answers "not supported".
#include "DAT_ProtocolDevice.h"

#include <cstdint>

#include "DAT_ProtocolHelper.h"

namespace {

constexpr std::uint8_t kDeviceGroup = 0x11;

const DAT_ProcessorStru kDeviceRows[] = {
    {0x00, "Device Full Detail", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x01, "Device General Info", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x02, "Device SubCard WorkMode", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x03, "Device Power Info", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x04, "Device Genlock Cfg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x05, "Device Genlock State", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x06, "Device Net Cfg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x07, "Device Swap Cfg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x08, "Device InterfaceTestPattern", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x09, "Device DynamicRangConversion", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0A, "Device Group Infos", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0C, "Device InterfaceRelation", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0D, "Device noVS Enable", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0E, "Device Preset apply type", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void DAT_Protocol_Device_Init() {
  DAT_RegisterProcessor(kDeviceGroup, kDeviceRows,
                        static_cast<int>(sizeof kDeviceRows / sizeof kDeviceRows[0]));
}
