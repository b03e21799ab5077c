#include "admin/AclWork.h"

void AclWork::Process(char*, unsigned, char*, unsigned) {
  struct CountOnExit {
    SynchronizedCounter* counter;
    ~CountOnExit() { counter->IncCount(); }
  } count_on_exit{counter_};
  Run();
}
