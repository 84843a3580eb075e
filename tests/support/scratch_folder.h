// Folders and files for the tests that use the real file system: whole
// files, what a folder holds, and a scratch folder of the test's own.
// Names are UTF-8 on every system.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dolmer::testing {

namespace fs = std::filesystem;

// UTF-8 text written as a u8 literal, as the program's char text.
std::string utf8(std::u8string_view text);

// The path of a UTF-8 name, converted by the standard library rather than
// by the code under test.
fs::path pathOf(std::string_view utf8Name);

// A path as the program's UTF-8 name.
std::string nameOf(const fs::path& path);

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, std::string_view bytes);

// Every entry of a folder by its UTF-8 name: a regular file by its contents,
// a directory, FIFO or symlink by a marker, so one comparison covers which
// files exist, which do not, and what they hold. Entries named in leftOut
// (containers too big to hold in memory, checked by a FileSnapshot) are
// listed by a marker too.
using FolderContents = std::map<std::string, std::string>;

std::string directoryMarker();
std::string fifoMarker();
std::string leftOutMarker();
std::string symlinkMarker(const fs::path& target);
FolderContents contentsOf(const fs::path& folder, const std::vector<std::string>& leftOut = {});

// Entries already in `into` win over those of the same name in `more`.
FolderContents merged(FolderContents into, const FolderContents& more);

// A fresh folder in the system's temporary folder, removed with everything
// in it when the test ends. Every test works in a folder of its own, so
// tests can run side by side and, where sharing modes are enforced, never
// meet on one file. The purpose goes into the folder's name.
class ScratchFolder final {
 public:
  explicit ScratchFolder(std::string_view purpose = "test");
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  [[nodiscard]] const fs::path& path() const { return path_; }
  // The path of a UTF-8 name inside the folder.
  [[nodiscard]] fs::path operator/(std::string_view utf8Name) const {
    return path_ / pathOf(utf8Name);
  }
  // The same as the program's UTF-8 name.
  [[nodiscard]] std::string name(std::string_view utf8Name) const {
    return nameOf(*this / utf8Name);
  }
  void put(std::string_view utf8Name, std::string_view bytes) const {
    writeFile(*this / utf8Name, bytes);
  }
  // Every file of the map, under its name inside the folder.
  void put(const FolderContents& files) const {
    for (const auto& [utf8Name, bytes] : files) put(utf8Name, bytes);
  }
  [[nodiscard]] FolderContents contents(const std::vector<std::string>& leftOut = {}) const {
    return contentsOf(path_, leftOut);
  }

 private:
  fs::path path_;
};

}  // namespace dolmer::testing
