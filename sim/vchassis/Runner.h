// A running virtual chassis in one object: the Chassis, its control commands and the
// link threads, stopped cleanly when the Runner stops or goes out of scope.
//   Runner r(scenario); r.AttachEthernet(fd); r.AttachSerial(master_fd);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Chassis.h"
#include "Control.h"
#include "Endpoint.h"
#include "Scenario.h"

namespace vchassis {

class Runner {
 public:
  explicit Runner(const Scenario &scenario);
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  Chassis &chassis() { return *chassis_; }
  // Why the scenario's faults could not be set; empty when they were.
  const std::string &error() const { return error_; }

  // The descriptors stay the caller's; they must stay open until Stop() or destruction.
  // Attaching again replaces the link's previous descriptor.
  void AttachEthernet(int fd);
  void AttachSerial(int fd);
  // A connected SOCK_SEQPACKET socket carrying the platform call's requests.
  void AttachPlat(int fd);

  // One control command line, answered with one line.
  std::string Command(std::string_view line) { return control_.Handle(line); }

  void Stop();

 private:
  std::unique_ptr<Chassis> chassis_;
  Control control_;
  std::string error_;
  std::unique_ptr<EthernetEndpoint> eth_;
  std::unique_ptr<SerialEndpoint> serial_;
  std::unique_ptr<PlatEndpoint> plat_;
};

}  // namespace vchassis
