#pragma once
// A process-wide "current implementation" of one platform service: the real one
// unless a test (or the program at start) installs another.

#include <atomic>

namespace platform {

template <class Service>
class ServiceSlot {
 public:
  explicit ServiceSlot(Service& fallback) : fallback_(fallback) {}
  ServiceSlot(const ServiceSlot&) = delete;
  ServiceSlot& operator=(const ServiceSlot&) = delete;

  Service& Get() const {
    Service* s = current_.load(std::memory_order_acquire);
    return s != nullptr ? *s : fallback_;
  }
  // Installs `service` (nullptr: back to the real one); returns the previous one.
  Service* Set(Service* service) { return current_.exchange(service, std::memory_order_acq_rel); }

 private:
  Service& fallback_;
  std::atomic<Service*> current_{nullptr};
};

// Installs a service for the life of the object and puts the previous one back.
template <class Service, Service* (*Install)(Service*)>
class ScopedInstall {
 public:
  explicit ScopedInstall(Service& service) : previous_(Install(&service)) {}
  ~ScopedInstall() { Install(previous_); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  Service* previous_;
};

}  // namespace platform
