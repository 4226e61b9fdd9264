#pragma once
// A read-only view of HKEY_LOCAL_MACHINE. Key paths and value names compare
// without regard to case; a missing key reads like an empty one (the library's
// keys are opened "created when missing", which changes nothing it can read).
//
// The program reads an INI-style file whose section names are the key paths:
//
//   [Software\Wendrasil\RQ4USB]
//   OverrideFX2Frequency=5000
//   ForcePacketSize0=dword:00000100
//
// Tests use an in-memory table.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service_slot.h"

namespace platform {

class Registry {
 public:
  virtual ~Registry() = default;
  // The value's text, or nullopt when the key or the value does not exist.
  virtual std::optional<std::string> ReadValue(const std::string& keyPath, const std::string& name) = 0;
};

// Values of an INI-style file, read afresh on every lookup; a missing or
// unreadable file holds no values.
class IniFileRegistry final : public Registry {
 public:
  explicit IniFileRegistry(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> ReadValue(const std::string& keyPath, const std::string& name) override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class MemoryRegistry final : public Registry {
 public:
  void SetValue(const std::string& keyPath, const std::string& name, const std::string& value);
  void SetValue(const std::string& keyPath, const std::string& name, int64_t value);
  std::optional<std::string> ReadValue(const std::string& keyPath, const std::string& name) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;  // "key\name", folded to lower case
};

// The settings file of the program: $TESSIVARION_REGISTRY when set, else
// registry.ini in the user's configuration folder ($XDG_CONFIG_HOME or ~/.config)
// under "tessivarion".
std::string DefaultRegistryPath();

Registry& CurrentRegistry();
Registry* InstallRegistry(Registry* registry);
using ScopedRegistry = ScopedInstall<Registry, InstallRegistry>;

std::optional<std::string> ReadRegistryString(const std::string& keyPath, const std::string& name);
// The value as a 32-bit integer: decimal, "0x" hexadecimal or "dword:" followed by
// eight hexadecimal digits. nullopt when it is missing or is not such a number.
std::optional<int32_t> ReadRegistryInteger(const std::string& keyPath, const std::string& name);

}  // namespace platform
