/*
 * Runs the application from signal blocking to exit code, with the signal waiter living inside the
 * application's scope.
 */
#include "app/Program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/App.h"
#include "app/SignalWaiter.h"

App* Program::app = nullptr;

int Program::main(int argc, char** argv) {
  SignalWaiter::BlockSignals();
  AbstractApp::did_runtime_check_ = true;
  int result = 0;
  {
    App application(argc, argv);
    app = &application;
    Thread::SetCurrent(&application);
    Thread::SetCurrentApp(&application);
    Thread::SetCurrentThreadNames(application.GetName());
    SignalWaiter waiter(application);
    waiter.Start();
    application.Run();
    if (!application.UnstoppedModules().empty()) {
      // Their threads still use the application's objects: end here,
      // without destroying any of them.
      std::fflush(nullptr);
      // _Exit runs no destructors or exit handlers, so the streams are flushed beforehand.
      std::_Exit(application.getAppResult());
    }
    // The waiter calls into the application, so its thread must end before that object is
    // destroyed.
    waiter.TerminateSelf();
    waiter.Join();
    result = application.getAppResult();
    app = nullptr;
    Thread::SetCurrentApp(nullptr);
    Thread::SetCurrent(nullptr);
  }
  return result;
}
