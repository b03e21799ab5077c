/*
 * Binds the shared project id setter to either an add or a delete quota task; both constructors
 * only forward worker and index.
 */
#include "quota/SetProjectIDTaskHandler.h"

#include "quota/AddProjectQuotaTaskWorker.h"
#include "quota/DeleteProjectQuotaTaskWorker.h"

SetProjectIDTaskHandler::SetProjectIDTaskHandler(task::AddProjectQuotaTaskWorker* worker, unsigned long index)
    : SetProjectIDHandler(worker, index) {}

SetProjectIDTaskHandler::SetProjectIDTaskHandler(task::DeleteProjectQuotaTaskWorker* worker, unsigned long index)
    : SetProjectIDHandler(worker, index) {}
