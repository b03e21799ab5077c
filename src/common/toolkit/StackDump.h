// DumpStack: logs the calling thread's stack at INFO, for faults that are
// worth a look at where they came from but do not stop the process.
//
// Threading: any thread; it allocates (symbolising needs memory) and so is
// not for signal handlers.
#pragma once

// Captures up to 32 return addresses and logs the first 11 frames, one line
// each: "<module> <function> <offset>" with the function demangled when that
// works, or the frame's text whole when it has no symbol. Throws nothing.
void DumpStack();
