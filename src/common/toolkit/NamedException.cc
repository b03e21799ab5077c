/*
 * Copies both texts into owned strings, so the caller's buffers may go away afterwards.
 */
#include "common/toolkit/NamedException.h"

NamedException::NamedException(const char* name, const char* message)
    : name_(name ? name : ""), message_(message ? message : "<unexpected nullptr>") {}
