// Writes the seed corpus of extraction_fuzzer: the sample container and the edge
// cases of the container layout and of the file system, each encoded as the
// fuzzer's input (extraction_input.h).
//
// usage: make_corpus SAMPLE FOLDER   writes every seed into FOLDER, which it
//                                    creates, replacing files of a seed's name
// fuzz/corpus is rewritten by the build target write_extraction_fuzzer_corpus, and
// a test of the fuzz build fails when it is not what this program writes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "extraction_input.h"

namespace {

using dolmer::fuzzing::Container;
using dolmer::fuzzing::ExtractionInput;
using dolmer::fuzzing::kFourGiBMore;
using dolmer::fuzzing::kNames;
using dolmer::fuzzing::Name;
using dolmer::fuzzing::PieceOf;
using dolmer::fuzzing::SizeChange;

// The name becomes the seed's file name in the corpus folder, so it must be unique across all
// groups: of two seeds with one name, the later would overwrite the earlier.
struct Seed {
  std::string name;
  ExtractionInput input;
};

// The offset table of examples/sample.bin.
constexpr std::array<std::uint32_t, 12> kSampleBounds = {0x30, 0x40,  0x58,  0x80,  0xa0,  0xc0,
                                                         0xe0, 0x100, 0x120, 0x140, 0x180, 0x1c0};
// 48 is 12 entries of 4 bytes, the first offset past the table. Eleven pieces are empty and the
// last runs to the end of the file: one byte in a container of 49 bytes, none in one of 48.
constexpr std::array<std::uint32_t, 12> kAllAt48 = {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48};
// The gaps are 12, 10, 10, 10 and 10, then zero. In a container of 100 bytes, pieces 1 to 5 hold
// bytes and the other seven are empty.
constexpr std::array<std::uint32_t, 12> kSixPiecesTo100 = {48,  60,  70,  80,  90,  100,
                                                           100, 100, 100, 100, 100, 100};

// Writes the value big-endian at byte 4 * k, with k counted from 0: 0x1c0 as entry 11 puts 00 00
// 01 c0 at bytes 44 to 47. The container must already hold those four bytes, or at() throws.
void putEntry(std::string& container, std::size_t k, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    container.at(4 * k + i) = static_cast<char>(value >> (24 - 8 * i) & 0xff);
  }
}

// A container of `size` bytes: the offset table `entries` (cut at `size`),
// then `fill`.
std::string table(std::span<const std::uint32_t> entries, std::size_t size, char fill = '\x5a') {
  // Room for the whole table comes first, since putEntry cannot write past the end. A size of 10
  // starts as 48 bytes, and the resize below then keeps entries 0 and 1 and half of entry 2.
  std::string container(std::max(size, 4 * entries.size()), fill);
  for (std::size_t k = 0; k < entries.size(); ++k) putEntry(container, k, entries[k]);
  container.resize(size);
  return container;
}

// `container` with entry k set to v for each {k, v} of `changes`.
std::string withEntries(std::string container,
                        std::initializer_list<std::pair<std::size_t, std::uint32_t>> changes) {
  // Entry k ends piece k and starts piece k + 1, so one change moves two pieces. Entry 8 set from
  // 0x120 to 0x80 makes piece 8, which starts at 0x100, end before it starts.
  for (const auto& [k, value] : changes) putEntry(container, k, value);
  return container;
}

// The sample must be at least 48 bytes long, because withEntries changes entries up to the last
// one; a shorter one ends in an exception.
std::vector<Seed> layoutSeeds(const std::string& sample) {
  auto alone = [](std::string bytes) {
    return ExtractionInput{.containers = {{Name::aBin, std::move(bytes)}}};
  };
  std::vector<Container> everyName;
  // The cast relies on the values of Name running from 0 in the order of kNames.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    everyName.push_back({static_cast<Name>(i), sample});
  }
  // Entries with the top bit set, such as 0x80000000, would turn negative if read as signed 32-bit
  // numbers.
  return {
      {"sample", alone(sample)},
      {"sample-every-name", {.containers = everyName}},
      {"same-base-twice",
       {.containers = {{Name::aBin, sample}, {Name::aBC, table(kSampleBounds, 0x200, 'b')}}}},
      {"same-name-twice", {.containers = {{Name::data, sample}, {Name::data, sample}}}},
      {"all-entries-48", alone(table(kAllAt48, 49, '\x01'))},
      {"exactly-48", alone(table(kAllAt48, 48))},
      {"empty-file", alone("")},
      {"top-bit-entry0", alone(withEntries(sample, {{0, 0x80000000}, {1, 0x40}}))},
      {"all-ones-entry0", alone(withEntries(sample, {{0, 0xffffffff}, {1, 0x10}}))},
      {"top-bit-end", alone(withEntries(sample, {{3, 0x80000080}}))},
      {"empty-last-piece", alone(withEntries(sample, {{11, 0x200}}))},
      {"empty-inner-piece", alone(withEntries(sample, {{5, 0xc0}}))},
      {"piece1-over-table", alone(withEntries(sample, {{0, 0}}))},
      {"out-of-order", alone(withEntries(sample, {{7, 0x100}, {8, 0x80}}))},
      {"end-past-file", alone(withEntries(sample, {{4, 0x300}}))},
      {"failure-then-good",
       {.containers = {{Name::aBin, table(kSixPiecesTo100, 100)}, {Name::data, sample}}}},
  };
}

// The file shrank below the table after its size was taken: every cut.
std::vector<Seed> tableCutSeeds(const std::string& sample) {
  std::vector<Seed> seeds;
  for (std::size_t size = 0; size < 48; ++size) {
    // The padding gives all names one width, so table-cut-05 sorts before table-cut-10.
    const std::string name =
        "table-cut-" + std::string(size < 10 ? "0" : "") + std::to_string(size);
    // The intact sample follows each cut container, so the run also covers a container after the
    // damaged one.
    seeds.push_back(
        {name,
         {.recordedSize = SizeChange{Name::aBin, 100},
          .containers = {{Name::aBin, table(kSampleBounds, size)}, {Name::data, sample}}}});
  }
  return seeds;
}

// Designated initializers must follow the order in which ExtractionInput declares its members, so
// containers stays last in each seed. A member not named keeps its default.
std::vector<Seed> fileSystemSeeds(const std::string& sample) {
  const Container aBin{Name::aBin, sample}, data{Name::data, sample};
  // The limits are small enough to matter: at 5 bytes a read, the 48-byte table alone takes ten
  // reads. The sample's first eleven pieces come to 400 bytes, more than the 300 of the full disk.
  return {
      {"shrank-during-read", {.openSize = SizeChange{Name::aBin, 10}, .containers = {aBin}}},
      {"grew-after-open", {.openSize = SizeChange{Name::aBin, -100}, .containers = {aBin}}},
      {"too-large", {.openSize = SizeChange{Name::aBin, kFourGiBMore}, .containers = {aBin, data}}},
      {"recorded-4-gib",
       {.recordedSize = SizeChange{Name::aBin, kFourGiBMore}, .containers = {aBin}}},
      {"close-fails",
       {.containers = {{.name = Name::aBin, .bytes = sample, .closeFails = true}, data}}},
      {"recorded-too-short",
       {.recordedSize = SizeChange{Name::aBin, -127},
        .containers = {{Name::aBin, table(kSampleBounds, 100)}}}},
      {"refused-piece-3", {.refusedCreation = PieceOf{Name::aBin, 3}, .containers = {aBin}}},
      {"refused-piece-12-stale",
       {.refusedCreation = PieceOf{Name::data, 12},
        .stalePieces = true,
        .containers = {data, aBin}}},
      // Piece 5 of a.bin is a.bin itself; a.b.c, of the same base name,
      // then writes its piece 5 into a.bin, which is too short the next time.
      {"piece-is-container",
       {.refusedCreation = PieceOf{Name::aBin, 5},
        .refusedIsContainerLink = true,
        .stalePieces = true,
        .containers = {aBin, {Name::aBC, sample}, aBin, data}}},
      {"short-writes", {.bytesPerWrite = 7, .containers = {aBin}}},
      {"zero-writes", {.bytesPerWrite = 0, .containers = {aBin}}},
      {"full-disk", {.bytesPerWrite = 50, .diskSpace = 300, .containers = {aBin, data}}},
      {"no-memory", {.refuseBuffer = true, .containers = {aBin, {Name::data, ""}}}},
      {"short-reads", {.bytesPerRead = 5, .containers = {aBin}}},
      {"directory",
       {.containers = {{Name::dir, std::string(100, 'x')}, {Name::dir, std::string(10, 'x')}}}},
      {"missing-name", {.containers = {{Name::nothing, sample}, {Name::hidden, sample}}}},
      {"stale-pieces",
       {.stalePieces = true, .containers = {{Name::aBin, withEntries(sample, {{6, 0x1000}})}}}},
  };
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  // The braces keep this from being parsed as a function declaration.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below;
  // the destructor would drop that error.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<Seed> allSeeds(const std::string& sample) {
  std::vector<Seed> seeds = layoutSeeds(sample);
  // Both groups are built before the loop starts and stay alive until it ends.
  for (const std::vector<Seed>& group : {tableCutSeeds(sample), fileSystemSeeds(sample)}) {
    seeds.insert(seeds.end(), group.begin(), group.end());
  }
  return seeds;
}

// The sample is read before the folder is made, so an unreadable sample leaves no trace. Files
// already in the folder under other names stay, including that of a seed since renamed or dropped.
void writeCorpus(const std::filesystem::path& samplePath, const std::filesystem::path& folder) {
  const std::string sample = readFile(samplePath);
  std::filesystem::create_directories(folder);
  for (const Seed& seed : allSeeds(sample)) {
    const std::string bytes = dolmer::fuzzing::encodeExtractionInput(seed.input);
    // The fuzzer must see the seed that was meant.
    if (dolmer::fuzzing::decodeExtractionInput(bytes) != seed.input) {
      throw std::logic_error("the seed " + seed.name + " does not decode to itself");
    }
    writeFile(folder / seed.name, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // The program's own name counts as the first of the three.
  if (arguments.size() != 3) {
    std::cerr << "usage: make_corpus SAMPLE FOLDER\n";
    return 2;
  }
  // Failures of reading, writing, creating the folder and the round trip all derive from
  // std::exception, so each ends as one line and status 1, apart from the 2 for wrong usage.
  try {
    writeCorpus(arguments[1], arguments[2]);
  } catch (const std::exception& failure) {
    std::cerr << "make_corpus: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
