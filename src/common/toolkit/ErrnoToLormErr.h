// ErrnoToLormErr: the one conversion of a system error number into a
// LormErr that the local file functions share. Stateless; any thread.
#pragma once

#include "common/toolkit/LormErr.h"

// The LormErr of a Linux (x86-64) error number. Numbers without an entry of
// their own, negative numbers and numbers above 130 give InternalError; 0
// gives OK.
[[nodiscard]] LormErr ErrnoToLormErr(int error_number);
