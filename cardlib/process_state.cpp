/*
 * Puts the per-card tables back to their starting values, force-closing each existing adapter
 * before its object is destroyed and its slot emptied.
 */
#include "cardlib/process_state.h"

#include "cardlib/adapter_usb.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_access.h"
#include "cardlib/level1.h"
#include "cardlib/level1_fifo.h"

namespace cardlib {

void ResetProcessState() {
  for (auto& adapter : AdapterTable) {
    if (adapter) adapter->ForceClose();
    adapter.reset();
  }
  ChunkSizes.fill(DEFAULT_CHUNK_SIZE);
  CardStates.fill(TCardState{});
  ResetCardInfoCache();
  ResetFifoState();
}

}  // namespace cardlib
