// Helpers for the Windows tests: handles a test holds itself, beside the
// folder and file helpers of every system (scratch_folder.h).
#pragma once

#include "core/platform.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/windows_headers.h"
#include "scratch_folder.h"
#include "seam_bytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace dolmer::windows_testing {

// The opens of dolmer-pack's pieces and of dolmer-list's looks.
inline constexpr ReadOptions kPieceReading{
    .regularOnly = true, .longNames = true, .sharing = ReadOptions::Sharing::kReadOnly};
inline constexpr ReadOptions kLooking{
    .regularOnly = true, .keepAccessTime = true, .longNames = true};

namespace fs = std::filesystem;

// The folder and file helpers every system shares, under the names these
// tests have always used.
using dolmer::testing::nameOf;
using dolmer::testing::pathOf;
using dolmer::testing::readFile;
using dolmer::testing::ScratchFolder;
using dolmer::testing::utf8;
using dolmer::testing::writeFile;

// A handle the test opens itself, owned as the platform owns its own.
using dolmer::OwnedHandle;

// CreateFileW as another program would call it. Not open when refused;
// GetLastError tells why.
inline OwnedHandle openDirectly(const fs::path& path, DWORD access, DWORD sharing,
                                DWORD disposition = OPEN_EXISTING) {
  return OwnedHandle(::CreateFileW(path.c_str(), access, sharing, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The HANDLE behind the platform's FileHandle.
inline HANDLE handleOf(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A text's bytes and what is left to read from a file, as the tests of
// every system take them.
using dolmer::testing::bytesOf;
using dolmer::testing::restOf;

}  // namespace dolmer::windows_testing
