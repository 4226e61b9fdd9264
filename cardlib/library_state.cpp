#include "cardlib/library_state.h"

#include <cassert>
#include <memory>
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

TUSBAdapter* OpenTabledAdapter(int32_t Card) { return HasCardEntry(Card) ? OpenAdapter(Card) : nullptr; }

void ResetProcessState() {
  // The tables are large; the fresh state is built on the heap, not on the stack.
  auto fresh = std::make_unique<TLibraryState>();
  Library() = std::move(*fresh);
}

}  // namespace cardlib
