#include "sample_file.h"

namespace dolmer::testing {

std::string sampleBytes() { return readFile(pathOf(DOLMER_SAMPLE)); }

FolderContents samplePieces(const std::string& baseName, int pieceCount) {
  return piecesOf(sampleBytes(), kSampleEntries, baseName, pieceCount);
}

void putSamplePieces(const ScratchFolder& folder, const std::string& baseName) {
  folder.put(samplePieces(baseName));
}

}  // namespace dolmer::testing
