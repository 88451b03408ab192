// Crosspoint routes: platform requests per connection and per eight-card input chain,
// each beside the chip's floor of one read and three writes per connection, as a ratio;
// and the time of one connection beside those four bare requests.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "BUSL_BoxManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceManage.h"
#include "Chassis.h"
#include "MIO_M21167.h"
#include "MIO_Paths.h"
#include "MIO_PlatReg.h"
#include "TestSupport.h"

namespace {

constexpr double kFloorPerConnection = 4;  // one read, three writes

// A manager whose chip answers in process, counting the requests.
struct Rig {
  testsupport::TempDir dir;
  std::uint8_t page1[256] = {};
  std::uint64_t requests = 0;
  MIO_PlatRegHandler previous;
  std::unique_ptr<BUSL_CrossManage> cross;
  Rig() {
    MIO_SetPathRoot(dir.path());
    gpBoxManage = BUSL_CreateBoxManageStruct();
    gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
    previous = MIO_SetPlatRegHandler([this](void *request, std::uint32_t) {
      ++requests;
      auto *r = static_cast<spidev_ioctl_access_t *>(request);
      const unsigned page = r->extra.offset >> 8, reg = r->extra.offset & 0xFF;
      if (page != 1) return 0;
      if (r->header.cmd == COMIF_READ)
        r->value[0] = page1[reg];
      else
        page1[reg] = static_cast<std::uint8_t>(r->value[0]);
      return 0;
    });
    cross = BUSL_CreateCrossManageStruct();
    cross->M21167 = MIO_M21167ClassCreate();
  }
  ~Rig() {
    cross.reset();
    MIO_SetPlatRegHandler(previous);
    gpBoxManage->DeviceManage.reset();
    gpBoxManage->Dispose();
    gpBoxManage = nullptr;
    MIO_SetPathRoot("");
  }
};

void Report(benchmark::State &state, const Rig &rig, double connections) {
  const double per_op = static_cast<double>(rig.requests) / state.iterations();
  state.counters["requests"] = per_op;
  state.counters["floor"] = connections * kFloorPerConnection;
  state.counters["ratio"] = per_op / (connections * kFloorPerConnection);
}

void BM_CrossConnection(benchmark::State &state) {
  Rig rig;
  std::uint8_t in = 0;
  for (auto _ : state) rig.cross->CrosspointChannelSwitch(in++ % CROSSPOINT_PORT_NUM, 8);
  Report(state, rig, 1);
}
BENCHMARK(BM_CrossConnection);

// The floor in time: the four requests of one connection, bare.
void BM_CrossConnectionFloor(benchmark::State &state) {
  Rig rig;
  std::uint8_t in = 0;
  for (auto _ : state) {
    std::uint8_t was = 0;
    crosspoint_read_reg(1, 8, &was);
    crosspoint_write_reg(1, 8, in);
    crosspoint_write_reg(12, in, 0x20);
    crosspoint_write_reg(14, 8, 0x04);
    in = static_cast<std::uint8_t>((in + 1) % CROSSPOINT_PORT_NUM);
  }
  Report(state, rig, 1);
}
BENCHMARK(BM_CrossConnectionFloor);

// Eight cards: seven links of two lanes, and the two lanes of the chain's end.
void BM_CrossInputChainOfEight(benchmark::State &state) {
  Rig rig;
  std::uint8_t slots[INPUT_SLOT_NUM];
  for (int i = 0; i < INPUT_SLOT_NUM; ++i)
    slots[i] = static_cast<std::uint8_t>(INPUT_SLOT_FIRST + i);
  for (auto _ : state) rig.cross->InputCard_Mvr_Channel_Switch(slots, INPUT_SLOT_NUM);
  Report(state, rig, (INPUT_SLOT_NUM - 1) * 2 + 2);
}
BENCHMARK(BM_CrossInputChainOfEight);

}  // namespace
