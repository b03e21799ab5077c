// Program: the process entry. It blocks the interrupt signals before any
// thread exists, builds the application on the initial thread, makes it the
// thread's application and current thread, hands the signals to their waiter
// thread, runs the application and returns its result as the exit code.
//
// Threading: main runs once, on the process's initial thread.
#pragma once

class App;

class Program {
 public:
  // The one application while main runs; null before and after.
  static App* app;

  static int main(int argc, char** argv);
};
