/*
 * Renders the operation and LormErrToStr's form of the result; returned tasks are left out.
 */
#include "net/messages/task/TaskOpRespMsg.h"

#include <fmt/format.h>

#include "common/toolkit/LormErr.h"

namespace task {

std::string TaskOpRespMsg::ToStr() const { return fmt::format("(op={}, err={})", op, LormErrToStr(result)); }

}  // namespace task
