// Runner: owns the chassis and its link endpoints; the endpoints go first, so no link
// thread outlives the chassis it calls.
#include "Runner.h"

namespace vchassis {

Runner::Runner(const Scenario &scenario)
    : chassis_(std::make_unique<Chassis>(scenario)),
      control_(*chassis_),
      error_(control_.Preset(scenario.faults)) {}

Runner::~Runner() { Stop(); }

void Runner::AttachEthernet(int fd) {
  eth_.reset();
  eth_ = std::make_unique<EthernetEndpoint>(fd, *chassis_);
}

void Runner::AttachSerial(int fd) {
  serial_.reset();
  serial_ = std::make_unique<SerialEndpoint>(fd, *chassis_);
}

void Runner::AttachPlat(int fd) {
  plat_.reset();
  plat_ = std::make_unique<PlatEndpoint>(fd, *chassis_);
}

void Runner::Stop() {
  eth_.reset();
  serial_.reset();
  plat_.reset();
}

}  // namespace vchassis
