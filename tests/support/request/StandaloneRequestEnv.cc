// Every test and benchmark binary that can make requests gets this file
// (cmake/Lorm.cmake, lorm_test and lorm_bench): a request environment for
// the whole process, installed before main, as the application installs its
// own at start-up. It announces no node and decodes with the whole
// catalogue, which is what a test without an application expects. A test
// that needs other answers installs its own TestMsgLibEnv on top; an
// application started in the process installs its own on top as well.
#include "support/TestMsgLibEnv.h"

namespace {

TestMsgLibEnv standalone_request_env;

}  // namespace
