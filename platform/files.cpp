/*
 * Tells where the program file lives and answers simple file queries. The module name comes from
 * the replaceable Files object in the slot, while FileExists and FileSize look at the disk
 * whichever object is installed.
 */
#include "platform/files.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {
ServiceSlot<Files>& Slot() {
  static ProcessFiles real;
  static ServiceSlot<Files> slot(real);
  return slot;
}
}  // namespace

std::string ProcessFiles::ModuleFileName() {
  std::error_code error;
  // A link that cannot be read yields an empty name, which ModuleFolder turns into "./".
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

TemporaryModuleFolder::TemporaryModuleFolder() {
  // mkdtemp replaces the six X characters in place, so it needs this writable string.
  std::string pattern = (fs::temp_directory_path() / "tessivarion-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  folder_ = pattern + "/";
}

TemporaryModuleFolder::~TemporaryModuleFolder() {
  std::error_code ignored;
  // The error code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(folder_, ignored);
}

Files& CurrentFiles() { return Slot().Get(); }

Files* InstallFiles(Files* files) { return Slot().Set(files); }

std::string ModuleFileName() { return CurrentFiles().ModuleFileName(); }

std::string ModuleFolder() {
  const std::string name = ModuleFileName();
  const size_t slash = name.rfind('/');
  // "/opt/app/run" gives "/opt/app/".
  return slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
  std::error_code error;
  // A directory, a missing path and a failed query all give false.
  return fs::is_regular_file(path, error);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<uint64_t>(size);
}

}  // namespace platform
