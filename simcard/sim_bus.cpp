/*
 * Hands device calls from the platform to the simulated cards and keeps their state file current.
 * An opened path becomes a number in handles_ that leads to one card; later requests and the close
 * find the card by it. A request that changes what a card keeps comes back through CardChanged
 * while the bus is still inside IoControl, which works because the mutex is recursive. CardChanged
 * puts the card in unsaved_, and SaveState empties that set into the file, at once or when the
 * interval allows.
 */
#include "simcard/sim_bus.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"
#include "platform/win_errors.h"
#include "simcard/driver_protocol.h"

namespace simcard {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// What a driver short of memory answers: no exception leaves a device call.
constexpr uint32_t OUT_OF_RESOURCES = platform::ERROR_NO_SYSTEM_RESOURCES;

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each byte passes through
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

SimBus::SimBus(const SimBusOptions& options) {
  // An absent and an empty name both leave stateFile_ null; Plug then sets no listener and
  // SaveState returns early.
  if (!options.stateFile || options.stateFile->empty()) return;
  stateFile_ = std::make_unique<CardStateFile>(*options.stateFile);
  stateFile_->Load();  // a file that does not load gives fresh cards
}

// The members are still alive while this body runs, so the cards can be read for their last
// records.
SimBus::~SimBus() { SaveState(); }

SimCard& SimBus::Plug(const SimCardConfig& config) {
  Lock lock(mutex_);
  // Counts the earlier cards of the same identity, absent ones included. Plugging Card,
  // SecondFamily, Card gives family indices 0, 0, 1 but plug indices 0, 1, 2.
  const auto family =
      static_cast<uint32_t>(std::count_if(cards_.begin(), cards_.end(), [&](const std::unique_ptr<SimCard>& card) {
        return card->Config().identity == config.identity;
      }));
  cards_.push_back(std::make_unique<SimCard>(mutex_, config, static_cast<uint32_t>(cards_.size()), family));
  SimCard& card = *cards_.back();
  if (stateFile_) {
    // The serial comes from the card, not from the argument, because the card fills in an empty
    // one. Restoring comes before the listener is set, so it is not reported as a change.
    if (const CardStateRecord* record = stateFile_->Find(card.Config().serial)) card.RestorePersistentState(*record);
    card.SetPersistListener([this](SimCard& changed, StateChange change) { CardChanged(changed, change); });
  }
  return card;
}

void SimBus::CardChanged(SimCard& card, StateChange change) {
  unsaved_.insert(&card);
  if (change == StateChange::Lasting) {
    SaveState();
  } else {
    SaveWhenDue();
  }
}

void SimBus::SaveWhenDue() {
  if (unsaved_.empty()) return;
  // Without an earlier save the write happens at once. After a save at 1000 ms, a change at 1100
  // ms waits, and a request at 1250 ms writes, since 250 is no longer below the interval.
  if (lastSaveNs_ && platform::MonotonicNanoseconds() - *lastSaveNs_ < OUTPUT_SAVE_INTERVAL_NS) return;
  SaveState();
}

// A file that cannot be written leaves the old one; the cards run on, and the
// next write takes their records along. Short of memory for a record, the
// card stays to be written.
void SimBus::SaveState() {
  Lock lock(mutex_);
  if (!stateFile_ || unsaved_.empty()) return;
  try {
    while (!unsaved_.empty()) {
      SimCard* card = *unsaved_.begin();
      stateFile_->Put(card->Config().serial, card->PersistentState());
      // Erased only after Put has returned, so an exception there keeps the card in the set.
      unsaved_.erase(unsaved_.begin());
    }
    stateFile_->Save();
  } catch (...) {
    return;
  }
  lastSaveNs_ = platform::MonotonicNanoseconds();
}

size_t SimBus::CardCount() const {
  Lock lock(mutex_);
  return cards_.size();
}

SimCard& SimBus::Card(size_t plugIndex) {
  Lock lock(mutex_);
  // An index past the last card throws std::out_of_range.
  return *cards_.at(plugIndex);
}

void SimBus::SetEnumerationAvailable(bool available) {
  Lock lock(mutex_);
  enumerationAvailable_ = available;
}

void SimBus::FailOpen(const std::string& path, uint32_t error, FailureMode mode) {
  Lock lock(mutex_);
  openFailures_[Lower(path)] = OpenFailure{error, mode};
}

void SimBus::ClearOpenFailures() {
  Lock lock(mutex_);
  openFailures_.clear();
}

size_t SimBus::OpenHandleCount() const {
  Lock lock(mutex_);
  return handles_.size();
}

bool SimBus::EnumerationAvailable() {
  Lock lock(mutex_);
  return enumerationAvailable_;
}

std::optional<std::vector<std::string>> SimBus::PresentInterfacePaths(const platform::Guid& interfaceClass) {
  Lock lock(mutex_);
  // No value means the enumeration itself failed; an empty list means it worked and found nothing.
  if (!enumerationAvailable_) return std::nullopt;
  try {
    std::vector<std::string> paths;
    if (!(interfaceClass == RQ4_INTERFACE_GUID)) return paths;
    for (const auto& card : cards_) {
      if (card->Present()) paths.push_back(card->InterfacePath());
    }
    return paths;
  } catch (...) {
    return std::nullopt;
  }
}

uint32_t SimBus::Open(const std::string& path, platform::DeviceHandle& handle) {
  Lock lock(mutex_);
  handle = platform::DeviceHandle();
  try {
    return OpenLocked(path, handle);
  } catch (...) {
    handle = platform::DeviceHandle();
    return OUT_OF_RESOURCES;
  }
}

uint32_t SimBus::OpenLocked(const std::string& path, platform::DeviceHandle& handle) {
  const std::string key = Lower(path);
  if (const auto failure = openFailures_.find(key); failure != openFailures_.end()) {
    const uint32_t error = failure->second.error;
    // The error is copied out first, because erasing invalidates the iterator.
    if (failure->second.mode == FailureMode::Once) openFailures_.erase(failure);
    return error;
  }
  for (const auto& card : cards_) {
    if (!card->Present()) continue;
    const bool byInterface = key == Lower(card->InterfacePath());
    const bool byFallback = card->FallbackName() && key == Lower(*card->FallbackName());
    if (!byFallback && !(byInterface && card->Config().interfacePathOpens)) continue;
    const uint64_t id = nextHandle_;
    // Numbers run 0x100, 0x104, 0x108 and are not reused, so a closed handle cannot reach a later
    // open.
    nextHandle_ += 4;
    card->HandleOpened(id);
    handles_[id] = card.get();
    handle = platform::DeviceHandle(id);
    return platform::ERROR_SUCCESS;
  }
  return platform::ERROR_FILE_NOT_FOUND;
}

uint32_t SimBus::IoControl(platform::DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t& bytesReturned) {
  Lock lock(mutex_);
  bytesReturned = 0;
  const auto it = handles_.find(handle.Id());
  if (it == handles_.end()) return platform::ERROR_INVALID_HANDLE;
  try {
    const uint32_t error = it->second->IoControl(handle.Id(), code, in, inSize, out, outSize, bytesReturned);
    SaveWhenDue();  // output changes that waited for the interval
    return error;
  } catch (...) {
    bytesReturned = 0;
    return OUT_OF_RESOURCES;
  }
}

void SimBus::Close(platform::DeviceHandle handle) {
  Lock lock(mutex_);
  const auto it = handles_.find(handle.Id());
  if (it == handles_.end()) return;
  it->second->HandleClosed(handle.Id());
  handles_.erase(it);
}

}  // namespace simcard
