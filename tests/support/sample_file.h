// examples/sample.bin itself, and the piece files the program cuts it into.
#pragma once

#include <string>

#include "container.h"
#include "sample_container.h"
#include "scratch_folder.h"

namespace dolmer::testing {

std::string sampleBytes();

// Pieces 1 to pieceCount of the sample, as piece files of the given base name.
FolderContents samplePieces(const std::string& baseName, int pieceCount = kPieceCount);

// Writes the sample's twelve piece files of the given base name into folder.
void putSamplePieces(const ScratchFolder& folder, const std::string& baseName);

}  // namespace dolmer::testing
