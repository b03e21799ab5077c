/*
 * Answers an exception out of a run by overwriting whatever code and text the run had already set.
 */
#include "admin/AclWork.h"

void AclWork::AnswerException() {
  *err_ = LormErr_InternalError;
  *result_ = "Internal error while processing the request";
}
