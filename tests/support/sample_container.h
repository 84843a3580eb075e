// The sample container, examples/sample.bin: 512 bytes of text cut by the
// table below, and the report the program prints for it. In-process tests
// use the table with containers of their own; tests of the built programs
// use the file itself (sample_file.h).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "container.h"

namespace dolmer::testing {

inline constexpr std::size_t kSampleSize = 512;
inline constexpr OffsetTable kSampleEntries = {0x30, 0x40,  0x58,  0x80,  0xA0,  0xC0,
                                               0xE0, 0x100, 0x120, 0x140, 0x180, 0x1C0};
inline constexpr std::array<std::string_view, kPieceCount> kSampleReport = {
    "cur : 00030 next : 00040 - length : 0010", "cur : 00040 next : 00058 - length : 0018",
    "cur : 00058 next : 00080 - length : 0028", "cur : 00080 next : 000a0 - length : 0020",
    "cur : 000a0 next : 000c0 - length : 0020", "cur : 000c0 next : 000e0 - length : 0020",
    "cur : 000e0 next : 00100 - length : 0020", "cur : 00100 next : 00120 - length : 0020",
    "cur : 00120 next : 00140 - length : 0020", "cur : 00140 next : 00180 - length : 0040",
    "cur : 00180 next : 001c0 - length : 0040", "cur : 001c0 next : 00200 - length : 0040"};

// The first `count` report lines, one text each.
inline std::vector<std::string> sampleReportLines(std::size_t count = kPieceCount) {
  return {kSampleReport.begin(), kSampleReport.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The twelve report lines, made once, for the tests that compare with them
// again and again.
inline const std::vector<std::string>& sampleReport() {
  static const std::vector<std::string> lines = sampleReportLines();
  return lines;
}

// The report, each line followed by "\n".
inline std::string sampleReportText() { return joinLines(kSampleReport); }

}  // namespace dolmer::testing
