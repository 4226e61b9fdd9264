#pragma once
// The program's own file name (GetModuleFileNameA) and the few file queries the
// library makes. Paths on disk use '/'. Tests put the module into a temporary
// folder of their own.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/service_slot.h"

namespace platform {

class Files {
 public:
  virtual ~Files() = default;
  virtual std::string ModuleFileName() = 0;
};

class ProcessFiles final : public Files {
 public:
  std::string ModuleFileName() override;  // /proc/self/exe
};

// A module that lives in a fresh temporary folder, removed with the object.
class TemporaryModuleFolder final : public Files {
 public:
  TemporaryModuleFolder();
  ~TemporaryModuleFolder() override;
  TemporaryModuleFolder(const TemporaryModuleFolder&) = delete;
  TemporaryModuleFolder& operator=(const TemporaryModuleFolder&) = delete;

  std::string ModuleFileName() override { return folder_ + "program"; }
  const std::string& Folder() const { return folder_; }  // ends in '/'

 private:
  std::string folder_;
};

Files& CurrentFiles();
Files* InstallFiles(Files* files);
using ScopedFiles = ScopedInstall<Files, InstallFiles>;

std::string ModuleFileName();
// The folder of the program file, ending in '/'.
std::string ModuleFolder();
bool FileExists(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);

}  // namespace platform
