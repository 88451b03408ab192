// The interface command group 0x12. The rows are named here; a row answers once its
// handlers are in place.
#include "DAT_ProtocolInterface.h"

#include <cstdint>

#include "DAT_ProtocolHelper.h"

namespace {

constexpr std::uint8_t kInterfaceGroup = 0x12;

const DAT_ProcessorStru kInterfaceRows[] = {
    {0x00, "Interface Full Detail", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x01, "Interface General", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x02, "Interface TestPattern", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x03, "Interface PresetTiming", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x04, "Interface ActualResolution", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x05, "Interface ImageQuality", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x06, "Interface Crop", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x07, "Interface CutoutGeneral", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x08, "Interface HDCP", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x09, "Interface ColorDepth", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0A, "Interface ColorSpace", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0B, "Interface ColorRange", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0C, "Interface FormatMapping", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0D, "Interface HDR", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void DAT_Protocol_Interface_Init() {
  DAT_RegisterProcessor(kInterfaceGroup, kInterfaceRows,
                        static_cast<int>(sizeof kInterfaceRows / sizeof kInterfaceRows[0]));
}
