/*
 * Looks up settings by key path and value name, in an ini-style file or an in-memory map, and
 * converts their text to 32-bit integers. Stored and requested names are reduced to the same
 * normal form before they are compared. ReadRegistryInteger builds on ReadRegistryString, which
 * asks the registry in the slot; a missing value and unusable text both come back as nullopt.
 */
#include "platform/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace platform {

namespace {

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, hence the unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

// "HKEY_LOCAL_MACHINE\Software\X", "\Software\X\" and "software\x" name one key.
std::string NormalKey(const std::string& keyPath) {
  // Lower case comes first because the root prefixes below are compared in lower case.
  std::string key = Lower(Trim(keyPath));
  for (const char* prefix : {"hkey_local_machine\\", "hklm\\"}) {
    const std::string p(prefix);
    if (key.compare(0, p.size(), p) == 0) key.erase(0, p.size());
  }
  while (!key.empty() && key.front() == '\\') key.erase(0, 1);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

std::string TableKey(const std::string& keyPath, const std::string& name) {
  return NormalKey(keyPath) + '\\' + Lower(Trim(name));
}

std::string Unquote(const std::string& value) {
  // The size test keeps a lone quote from serving as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

ServiceSlot<Registry>& Slot() {
  // The path is worked out once, at first use; later changes to the environment do not move it.
  static IniFileRegistry real(DefaultRegistryPath());
  static ServiceSlot<Registry> slot(real);
  return slot;
}

}  // namespace

// The file is opened again for each read, so an edit shows at the next call. The first matching
// line wins, and a file that cannot be opened reads as having no value.
std::optional<std::string> IniFileRegistry::ReadValue(const std::string& keyPath, const std::string& name) {
  std::ifstream file(path_);
  if (!file) return std::nullopt;
  const std::string wantedKey = NormalKey(keyPath);
  const std::string wantedName = Lower(Trim(name));
  bool inKey = false;
  std::string line;
  while (std::getline(file, line)) {
    const std::string text = Trim(line);
    // Skipping empty text also makes front and back valid below. A ';' further along a line
    // belongs to the value.
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      // A key may appear in several sections; each matching header turns reading on again.
      inKey = NormalKey(text.substr(1, text.size() - 2)) == wantedKey;
      continue;
    }
    if (!inKey) continue;
    // The first '=' splits the line, so the value may contain more of them.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    // Names may be quoted: the line "LogoWidth"=dword:00000064 matches LogoWidth and returns
    // dword:00000064.
    if (Lower(Trim(Unquote(Trim(text.substr(0, eq))))) == wantedName) {
      return Unquote(Trim(text.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

void MemoryRegistry::SetValue(const std::string& keyPath, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[TableKey(keyPath, name)] = value;
}

void MemoryRegistry::SetValue(const std::string& keyPath, const std::string& name, int64_t value) {
  // The text overload takes the mutex; locking it here as well would lock it twice in one thread.
  SetValue(keyPath, name, std::to_string(value));
}

std::optional<std::string> MemoryRegistry::ReadValue(const std::string& keyPath, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = values_.find(TableKey(keyPath, name));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string DefaultRegistryPath() {
  // A variable that is set but empty counts as unset, here and for the two below.
  if (const char* explicitPath = std::getenv("TESSIVARION_REGISTRY"); explicitPath && *explicitPath) {
    return explicitPath;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base = (xdg != nullptr && *xdg != '\0')     ? std::string(xdg)
                     : (home != nullptr && *home != '\0') ? std::string(home).append("/.config")
                                                          : std::string(".");
  return base.append("/tessivarion/registry.ini");
}

Registry& CurrentRegistry() { return Slot().Get(); }

Registry* InstallRegistry(Registry* registry) { return Slot().Set(registry); }

std::optional<std::string> ReadRegistryString(const std::string& keyPath, const std::string& name) {
  return CurrentRegistry().ReadValue(keyPath, name);
}

std::optional<int32_t> ReadRegistryInteger(const std::string& keyPath, const std::string& name) {
  const std::optional<std::string> raw = ReadRegistryString(keyPath, name);
  if (!raw) return std::nullopt;
  std::string text = Lower(Trim(*raw));
  int base = 10;
  // The prefix selects the base: "dword:00000064" and "0x64" give 100, plain "64" gives 64.
  if (text.compare(0, 6, "dword:") == 0) {
    text.erase(0, 6);
    base = 16;
  } else if (text.compare(0, 2, "0x") == 0) {
    text.erase(0, 2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it, so a leftover value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, base);
  // Text after the digits is refused: "12px" gives nullopt.
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  if (base == 16) {
    // Hexadecimal values are DWORDs: 0xFFFFFFFF reads as -1.
    if (value < 0 || value > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  // Decimal text must fit the signed range: 2147483648 is refused, although 0x80000000 is accepted
  // above as -2147483648.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace platform
