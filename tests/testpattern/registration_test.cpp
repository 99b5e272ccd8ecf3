// The test pattern's row of the registration table: one class.
#include "RegistrationTest.h"
#include "TestPatternClsid.h"
#include "TestPatternModule.h"

namespace {

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationTest,
    ::testing::Values(ServerRegistration{
        "TestPattern", &TestPatternPath, {testpattern::kClsidString}, nullptr}),
    CaseName());

}  // namespace
