#include "cardlib/da_ttl.h"

#include "cardlib/adapter_usb.h"
#include "cardlib/checked_transfers.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

void PutLittleEndian(uint8_t* At, int32_t Value) {
  const auto v = static_cast<uint32_t>(Value);
  for (int i = 0; i < 4; ++i) At[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool WriteDA(int32_t Card, int32_t Channel, int32_t Code) {
  TUSBAdapter* adapter = OpenTabledAdapter(Card);
  if (adapter == nullptr) return false;
  // The packet and the request that applies it go under one lock, so that no
  // other program's request takes this packet or puts its own in between.
  if (LockCard(Card) != 0) return false;
  uint8_t packet[DA_PACKET_BYTES];
  PutLittleEndian(packet, Channel);
  PutLittleEndian(packet + 4, Code);
  // A packet that did not go out is not applied: the request would set the
  // output from whatever packet the processor last had.
  const bool written = BulkWrite(Card, PIPE_DA, packet, DA_PACKET_BYTES) == 0 &&
                       adapter->LockedProcessCommand(HC_WRITE_DA, -1, nullptr, 0, nullptr, 0) == 0;
  UnlockCard(Card);
  return written;
}

bool SetTTLBitDirection(int32_t Card, int32_t Bit, int32_t Value) {
  if (!IsTabledCardOpen(Card) || LockCard(Card) != 0) return false;
  const uint32_t word = static_cast<uint32_t>(Bit);
  int32_t replyCount = 0;
  int32_t status = CARD_ERROR;
  const bool answered = SendRequest(Card, HC_TTL_DIRECTION, &word, 1, nullptr, 0, replyCount) &&
                        SendWord(Card, Value) && ReceiveWord(Card, status);
  UnlockCard(Card);
  return answered && status == 0;
}

int32_t ReadTTL(int32_t Card, int32_t Port) {
  if (!IsTabledCardOpen(Card) || LockCard(Card) != 0) return CARD_ERROR;
  const uint32_t word = static_cast<uint32_t>(Port);
  uint32_t reply = static_cast<uint32_t>(CARD_ERROR);
  int32_t replyCount = 1;
  const bool arrived = SendRequest(Card, HC_READ_TTL, &word, 1, &reply, 1, replyCount);
  UnlockCard(Card);
  return arrived ? static_cast<int32_t>(reply) : CARD_ERROR;
}

bool WriteTTL(int32_t Card, int32_t Port, int32_t Value) {
  if (!IsTabledCardOpen(Card) || LockCard(Card) != 0) return false;
  const uint32_t words[2] = {static_cast<uint32_t>(Port), static_cast<uint32_t>(Value)};
  int32_t replyCount = 0;
  const bool sent = SendRequest(Card, HC_WRITE_TTL, words, 2, nullptr, 0, replyCount);
  UnlockCard(Card);
  return sent;
}

}  // namespace cardlib
