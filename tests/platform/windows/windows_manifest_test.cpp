// The application manifest that dolmer.exe carries, read back from the
// built program the way Windows finds it: resource 1 of type RT_MANIFEST.
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "binary_runner.h"

namespace dolmer {
namespace {

// Frees a module loaded as data.
class ModuleAsData final {
 public:
  explicit ModuleAsData(const std::filesystem::path& path)
      : module_(::LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ModuleAsData(const ModuleAsData&) = delete;
  ModuleAsData& operator=(const ModuleAsData&) = delete;
  ~ModuleAsData() {
    if (module_ != nullptr) static_cast<void>(::FreeLibrary(module_));
  }
  [[nodiscard]] HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// The manifest's text, or "" when the program has none.
std::string manifestOf(const std::filesystem::path& program) {
  const ModuleAsData module(program);
  if (module.get() == nullptr) return {};
  // CREATEPROCESS_MANIFEST_RESOURCE_ID, the one a program's start reads.
  // Resource names and types given by number are passed as addresses.
  constexpr WORD kProcessManifest = 1;
  constexpr WORD kManifestType = 24;  // RT_MANIFEST
  const HRSRC resource = ::FindResourceW(
      module.get(), MAKEINTRESOURCEW(kProcessManifest),  // NOLINT(performance-no-int-to-ptr)
      MAKEINTRESOURCEW(kManifestType));                  // NOLINT(performance-no-int-to-ptr)
  if (resource == nullptr) return {};
  const HGLOBAL loaded = ::LoadResource(module.get(), resource);
  const void* bytes = loaded == nullptr ? nullptr : ::LockResource(loaded);
  if (bytes == nullptr) return {};
  return {static_cast<const char*>(bytes), ::SizeofResource(module.get(), resource)};
}

TEST(WindowsManifest, DeclaresLongPathsTheSupportedSystemsAndNoElevation) {
  const std::string manifest = manifestOf(testing::dolmerBinary());
  ASSERT_FALSE(manifest.empty()) << "dolmer.exe carries no manifest";
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  for (const char* system : {
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
       }) {
    EXPECT_NE(manifest.find(system), std::string::npos) << system;
  }
  // Names go through the wide-character functions; a UTF-8 code page for
  // the narrow ones would change nothing but the C runtime's behaviour.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

}  // namespace
}  // namespace dolmer
