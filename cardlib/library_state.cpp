#include "cardlib/library_state.h"

#include <cassert>
#include <thread>

namespace cardlib {

TLibraryState& Library() {
  static TLibraryState state;
#ifndef NDEBUG
  // Nothing in the library guards its tables against a second thread.
  static const std::thread::id owner = std::this_thread::get_id();
  assert(std::this_thread::get_id() == owner && "the card library is used from more than one thread");
#endif
  return state;
}

void ResetProcessState() { Library() = TLibraryState{}; }

}  // namespace cardlib
