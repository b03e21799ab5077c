/*
 * Logs an error for applications that do not override StartWorker.
 */
#include "common/threading/ThreadingApp.h"

#include "common/toolkit/Log.h"

void ThreadingApp::StartWorker(Worker* /*worker*/) { LOG(GENERAL, ERR, "BUG!!! Run here unexpected"); }
