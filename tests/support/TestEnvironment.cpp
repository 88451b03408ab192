// Set-up for the whole unit-test run.
#include <gtest/gtest.h>

#include "InProcessChassis.h"

namespace {

class Environment : public ::testing::Environment {
 public:
  // Before any test: the process's card link is one that reaches nothing.
  void SetUp() override { MIO_SetAuxFPGAClassInstance(testsupport::QuietLink()); }
};

const auto *const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
