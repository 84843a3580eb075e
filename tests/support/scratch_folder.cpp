#include "scratch_folder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace dolmer::testing {

std::string utf8(std::u8string_view text) { return {text.begin(), text.end()}; }

fs::path pathOf(std::string_view utf8Name) {
  return {std::u8string(utf8Name.begin(), utf8Name.end())};
}

std::string nameOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + nameOf(path));
  std::string bytes;
  std::array<char, 65536> buffer{};
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("cannot read " + nameOf(path));
  return bytes;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + nameOf(path));
}

std::string directoryMarker() { return "<directory>"; }
std::string fifoMarker() { return "<fifo>"; }
std::string leftOutMarker() { return "<left out>"; }
std::string symlinkMarker(const fs::path& target) { return "<symlink to " + nameOf(target) + ">"; }

namespace {

std::string descriptionOf(const fs::directory_entry& entry) {
  const fs::file_status status = entry.symlink_status();
  if (fs::is_symlink(status)) return symlinkMarker(fs::read_symlink(entry.path()));
  if (fs::is_directory(status)) return directoryMarker();
  if (fs::is_fifo(status)) return fifoMarker();  // reading it would wait for a writer
  return readFile(entry.path());
}

}  // namespace

FolderContents contentsOf(const fs::path& folder, const std::vector<std::string>& leftOut) {
  FolderContents contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = nameOf(entry.path().filename());
    const bool isLeftOut = std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end();
    contents.emplace(std::move(name), isLeftOut ? leftOutMarker() : descriptionOf(entry));
  }
  return contents;
}

FolderContents merged(FolderContents into, const FolderContents& more) {
  into.insert(more.begin(), more.end());
  return into;
}

ScratchFolder::ScratchFolder(std::string_view purpose) {
  // Tests of several processes run side by side: a random name, and another
  // one where that is taken.
  static std::mt19937_64 names(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path parent = fs::temp_directory_path();
  for (;;) {
    path_ = parent / ("dolmer-" + std::string(purpose) + "-" + std::to_string(names()));
    if (fs::create_directory(path_)) return;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace dolmer::testing
