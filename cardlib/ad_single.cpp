/*
 * Runs a single A/D conversion as one locked request and reply, and converts between codes and
 * volts with a fixed scale.
 */
#include "cardlib/ad_single.h"

#include <cmath>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/level1.h"
#include "cardlib/request_codes.h"

namespace cardlib {

int32_t ReadADSingle(int32_t Card, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Range) {
  if (!IsCardOpen(Card)) return CARD_ERROR;
  if (Gain < 0 || Gain > 3) Gain = 0;
  // Gain 2 with Range 0 gives 2 | 4 = 6.
  const int32_t gainWord = Gain | ((Range & 1) == 0 ? AD_GAIN_UNIPOLAR : 0);
  // A lock held elsewhere gives no reading: CARD_ERROR, which no code can be.
  if (LockCard(Card) != 0) return CARD_ERROR;
  const uint32_t words[3] = {static_cast<uint32_t>(Channel), static_cast<uint32_t>(gainWord),
                             static_cast<uint32_t>(Oversampling)};
  int32_t replyCount = 0;
  int32_t code = CARD_ERROR;
  // The code is fetched as a separate word, so the lock is kept until it has arrived.
  const bool arrived =
      SendRequest(Card, HC_AD_SINGLE, words, 3, nullptr, 0, replyCount) && ReceiveWord(Card, code);
  UnlockCard(Card);
  return arrived ? code : CARD_ERROR;
}

float CodeToVolts(int32_t Code) { return static_cast<float>(static_cast<long double>(Code) / CODES_PER_VOLT); }

// 10 V scales to 524288, one above the top code, and is clamped to 524287; -10 V fits exactly.
int32_t VoltsToCode(float Volts) {
  // The default rounding mode rounds halves to the even neighbour.
  const long double code = std::nearbyint(static_cast<long double>(Volts) * CODES_PER_VOLT);
  // NaN would pass both range checks below, and casting it to an integer is undefined.
  if (std::isnan(code)) return 0;
  if (code > MAX_ANALOG_CODE) return MAX_ANALOG_CODE;
  if (code < MIN_ANALOG_CODE) return MIN_ANALOG_CODE;
  return static_cast<int32_t>(code);
}

}  // namespace cardlib
