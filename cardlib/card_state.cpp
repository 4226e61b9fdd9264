/*
 * Defines the table of per-card run-time records.
 */
#include "cardlib/card_state.h"

namespace cardlib {

// Each entry starts as CARD_STATUS_FAILED; index only after HasCardEntry.
std::array<TCardState, CARD_TABLE_SIZE> CardStates{};

}  // namespace cardlib
