#include "app/ios/reporter_probe.h"

#include <gtest/gtest.h>

#include "app/ios/app_environment.h"
#include "server/session_stack.h"

namespace tarvex::app {
namespace {

// Before a test the stack is prepared as the host session prepares it: the app's connection context (the
// environment itself) and the code list holding 2.
TEST(ReporterProbeTest, PreparingTheStackHandsItTheContextAndTheCodeList) {
  server::SessionStack::ClearEnvironment();
  server::SessionStack::SetInt16List({});
  AppEnvironment environment;
  ReporterProbe::PrepareStack(environment.ConnectionContext());
  const auto context = server::SessionStack::Environment();
  ASSERT_EQ(context.type(), typeid(const foundation::IosEnvironment*));
  EXPECT_EQ(std::any_cast<const foundation::IosEnvironment*>(context), &environment.Ios());
  EXPECT_EQ(server::SessionStack::Int16List(), std::vector<int16_t>{2});
  server::SessionStack::ClearEnvironment();
}

}  // namespace
}  // namespace tarvex::app
