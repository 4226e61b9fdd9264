#pragma once
// The library's process-wide tables (adapters, chunk sizes, caches, card states)
// as they are at program start. A test that models a new run of the program
// calls ResetProcessState; the program itself never does.

namespace cardlib {

void ResetProcessState();

}  // namespace cardlib
