// What dolmer-cut says of a container, from outcomes made here: the line
// of -v and of a dry run, the report lines, the JSON line and the reason of
// a container not cut; and the progress line, on a clock the tests drive.
#include "dolmer-cut/cut_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/offset_table.h"
#include "dolmer-cut/progress_line.h"

namespace dolmer {
namespace {

using Fate = PieceOutcome::Fate;
using Status = CutOutcome::Status;
using namespace std::chrono_literals;

// Twelve pieces of 10 bytes each from byte 48, each written to BASEkk.m,
// or to standard output where base is empty.
CutOutcome cutOutcome(const std::string& container, const std::string& base) {
  CutOutcome outcome;
  outcome.container = container;
  outcome.size = 48 + 120;
  for (int index = 1; index <= kPieceCount; ++index) {
    PieceOutcome piece;
    const std::uint64_t start = 38 + 10 * static_cast<std::uint64_t>(index);
    piece.bounds = {index, start, start + 10, 10};
    if (!base.empty()) piece.file = base + (index < 10 ? "0" : "") + std::to_string(index) + ".m";
    piece.fate = Fate::kWritten;
    outcome.pieces.push_back(piece);
  }
  outcome.bytesWritten = 120;
  return outcome;
}

// Only the pieces listed chosen; the others not written.
CutOutcome choosing(CutOutcome outcome, std::initializer_list<int> chosen) {
  for (PieceOutcome& piece : outcome.pieces) {
    piece.chosen = std::find(chosen.begin(), chosen.end(), piece.bounds.index) != chosen.end();
    if (!piece.chosen) piece.fate = Fate::kNotWritten;
  }
  outcome.bytesWritten = 10 * chosen.size();
  return outcome;
}

CutOutcome nothingWritten(CutOutcome outcome) {
  for (PieceOutcome& piece : outcome.pieces) piece.fate = Fate::kNotWritten;
  outcome.bytesWritten = 0;
  return outcome;
}

CutCommandLine commandLineWith(bool dryRun, bool toStandardOutput) {
  CutCommandLine commandLine;
  commandLine.dryRun = dryRun;
  commandLine.toStandardOutput = toStandardOutput;
  return commandLine;
}

std::string summaryOf(const CutOutcome& outcome, const CutCommandLine& commandLine) {
  std::string text = "what the text held before";
  formSummaryLine(text, outcome, commandLine);
  return text;
}

struct SummaryCase {
  const char* name;
  CutOutcome outcome;
  CutCommandLine commandLine;
  const char* line;
};

TEST(CutSummaryLineTest, NamesThePiecesTheirNumberAndTheirBytes) {
  const CutOutcome all = cutOutcome("x.bin", "x");
  CutOutcome someKept = all;
  someKept.pieces.at(1).fate = Fate::kKeptSame;
  someKept.pieces.at(6).fate = Fate::kKeptSame;
  CutOutcome oneByte = choosing(all, {5});
  oneByte.pieces.at(4).bounds.length = 1;
  const std::vector<SummaryCase> cases = {
      {"all twelve", all, {}, "x.bin: x01.m … x12.m, 12 pieces, 120 bytes"},
      {"some kept the same",
       someKept,
       {},
       "x.bin: x01.m … x12.m, 12 pieces, 120 bytes, 2 kept the same"},
      {"chosen pieces, runs shortened",
       choosing(all, {1, 3, 5, 6, 7, 11, 12}),
       {},
       "x.bin: x01.m, x03.m, x05.m … x07.m, x11.m, x12.m, 7 pieces, 70 bytes"},
      {"one piece of one byte", oneByte, {}, "x.bin: x05.m, 1 piece, 1 byte"},
      {"a dry run", nothingWritten(all), commandLineWith(true, false),
       "x.bin: would write x01.m … x12.m, 12 pieces, 120 bytes"},
      {"a dry run of chosen pieces", nothingWritten(choosing(all, {2, 3, 4, 9})),
       commandLineWith(true, false), "x.bin: would write x02.m … x04.m, x09.m, 4 pieces, 40 bytes"},
      {"to standard output", cutOutcome("x.bin", ""), commandLineWith(false, true),
       "x.bin: pieces 1 … 12, 12 pieces, 120 bytes to standard output"},
      {"one piece to standard output", choosing(cutOutcome("x.bin", ""), {4}),
       commandLineWith(false, true), "x.bin: piece 4, 1 piece, 10 bytes to standard output"},
      {"names with control characters quoted",
       cutOutcome("a\nb.bin", "a\nb"),
       {},
       "'a'$'\\n''b.bin': 'a'$'\\n''b01.m' … 'a'$'\\n''b12.m', 12 pieces, 120 bytes"},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summaryOf(c.outcome, c.commandLine), c.line);
  }
}

TEST(CutReportLinesTest, AreDolmersLinesForEachPiece) {
  std::string text = "held before";
  formReportLines(text, cutOutcome("x.bin", "x"));
  std::string expected;
  for (int index = 1; index <= kPieceCount; ++index) {
    if (index != 1) expected += '\n';
    const std::uint64_t start = 38 + 10 * static_cast<std::uint64_t>(index);
    expected += formatReportLine(start, start + 10, 10);
  }
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(text.starts_with("cur : 00030 next : 0003a - length : 000a\n")) << text;
}

std::string jsonOf(const CutOutcome& outcome, const CutCommandLine& commandLine = {}) {
  std::string text = "held before";
  formJsonLine(text, outcome, commandLine);
  return text;
}

// The JSON text of the pieces, each written as the given word.
std::string jsonPieces(const std::string& base, const std::vector<std::string>& written) {
  std::string text = "[";
  for (int index = 1; index <= kPieceCount; ++index) {
    if (index != 1) text += ',';
    const int start = 38 + 10 * index;
    text += "{\"piece\":" + std::to_string(index) + ",\"file\":";
    text += base.empty() ? std::string("null")
                         : "\"" + base + (index < 10 ? "0" : "") + std::to_string(index) + ".m\"";
    text += ",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(start + 10) +
            R"(,"length":10,"written":")" + written.at(static_cast<std::size_t>(index - 1)) + "\"}";
  }
  return text + "]";
}

std::vector<std::string> twelve(const std::string& word) {
  std::vector<std::string> words(kPieceCount, word);
  return words;
}

TEST(CutJsonLineTest, SaysTheContainerItsStatusAndEachPiece) {
  const CutOutcome all = cutOutcome("x.bin", "x");
  EXPECT_EQ(jsonOf(all),
            "{\"container\":\"x.bin\",\"size\":168,\"status\":\"cut\",\"reason\":null,"
            "\"dolmer\":null,\"pieces\":" +
                jsonPieces("x", twelve("written")) + "}");

  CutOutcome kept = choosing(all, {1, 2, 3});
  kept.pieces.at(1).fate = Fate::kKeptSame;
  std::vector<std::string> fates = twelve("not written");
  fates.at(0) = "written";
  fates.at(1) = "same";
  fates.at(2) = "written";
  EXPECT_EQ(jsonOf(kept),
            "{\"container\":\"x.bin\",\"size\":168,\"status\":\"cut\",\"reason\":null,"
            "\"dolmer\":null,\"pieces\":" +
                jsonPieces("x", fates) + "}");

  std::vector<std::string> dryFates = twelve("not written");
  dryFates.at(3) = "would write";
  EXPECT_EQ(jsonOf(nothingWritten(choosing(all, {4})), commandLineWith(true, false)),
            "{\"container\":\"x.bin\",\"size\":168,\"status\":\"cut\",\"reason\":null,"
            "\"dolmer\":null,\"pieces\":" +
                jsonPieces("x", dryFates) + "}");
}

TEST(CutJsonLineTest, SaysWhyAContainerWasNotCutAndWhatDolmerPrints) {
  CutOutcome refused = nothingWritten(cutOutcome("x.bin", "x"));
  refused.status = Status::kRefused;
  refused.reason = "piece 4 ends before it starts (start 0x94, end 0x6c)";
  refused.dolmerLine = "catch ArrayBoundsError dolmer(36)";
  EXPECT_EQ(jsonOf(refused, commandLineWith(true, false)),
            "{\"container\":\"x.bin\",\"size\":168,\"status\":\"refused\",\"reason\":\"piece 4 "
            "ends before it starts (start 0x94, end 0x6c)\",\"dolmer\":\"catch ArrayBoundsError "
            "dolmer(36)\",\"pieces\":" +
                jsonPieces("x", twelve("not written")) + "}");

  CutOutcome missing;
  missing.container = "gone\"\xff.bin";
  missing.status = Status::kFailed;
  missing.reason = "No such file or directory";
  missing.dolmerLine = "catch gone";
  EXPECT_EQ(jsonOf(missing),
            "{\"container\":\"gone\\\"\xEF\xBF\xBD.bin\",\"container_bytes\":\"Z29uZSL/LmJpbg==\","
            "\"size\":null,\"status\":\"failed\",\"reason\":\"No such file or directory\","
            "\"dolmer\":\"catch gone\",\"pieces\":[]}");

  CutOutcome partly = cutOutcome("x.bin", "x");
  partly.status = Status::kPartlyReplaced;
  partly.reason = "x05.m: Operation not permitted";
  std::vector<std::string> fates = twelve("not written");
  for (std::size_t at = 0; at < 4; ++at) fates.at(at) = "written";
  for (std::size_t at = 4; at < 12; ++at) partly.pieces.at(at).fate = Fate::kNotWritten;
  EXPECT_EQ(jsonOf(partly),
            "{\"container\":\"x.bin\",\"size\":168,\"status\":\"partly replaced\",\"reason\":"
            "\"x05.m: Operation not permitted\",\"dolmer\":null,\"pieces\":" +
                jsonPieces("x", fates) + "}");

  CutOutcome sent = choosing(cutOutcome("x.bin", ""), {1});
  sent.status = Status::kFailed;
  EXPECT_TRUE(jsonOf(sent).find("{\"piece\":1,\"file\":null,") != std::string::npos)
      << jsonOf(sent);
}

TEST(CutReasonTest, SaysWhatAlreadyWentToStandardOutput) {
  CutOutcome refused = nothingWritten(cutOutcome("x.bin", "x"));
  refused.status = Status::kRefused;
  refused.reason = "x03.m: not a regular file";
  EXPECT_EQ(reasonText(refused, {}), "x03.m: not a regular file");

  CutOutcome sent = nothingWritten(cutOutcome("x.bin", ""));
  sent.status = Status::kFailed;
  sent.reason = "Input/output error";
  sent.bytesWritten = 30;
  EXPECT_EQ(reasonText(sent, commandLineWith(false, true)),
            "Input/output error (30 bytes of it already went to standard output)");
  sent.bytesWritten = 1;
  EXPECT_EQ(reasonText(sent, commandLineWith(false, true)),
            "Input/output error (1 byte of it already went to standard output)");
  sent.bytesWritten = 0;
  EXPECT_EQ(reasonText(sent, commandLineWith(false, true)), "Input/output error");
}

// --- The progress line.

class DrivenClock final : public ProgressClock {
 public:
  std::chrono::nanoseconds sinceStart() override { return now; }
  std::chrono::nanoseconds now{};
};

// What a terminal shows of what was written to standard error: "\r" goes
// back to the line's start, and what follows writes over it.
class TerminalConsole final : public Console {
 public:
  void writeLine(std::string_view /*text*/) noexcept override {}
  void writeErrorLine(std::string_view prefix, std::string_view text) noexcept override {
    written += std::string(prefix) + std::string(text) + "\n";
  }
  void flush() noexcept override {}
  bool passLinesOn() noexcept override { return true; }
  std::string_view closeOutput() noexcept override { return {}; }
  void writeOutputBytes(std::span<const std::byte> /*bytes*/) noexcept override {}
  void writeErrorText(std::string_view text) noexcept override {
    written += text;
    ++writes;
  }
  [[nodiscard]] bool errorIsTerminal() noexcept override { return true; }

  // The line the terminal shows now, its trailing spaces cut.
  [[nodiscard]] std::string shownLine() const {
    std::string line;
    std::size_t column = 0;
    for (const char c : written.substr(written.rfind('\n') + 1)) {
      if (c == '\r') {
        column = 0;
        continue;
      }
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }

  std::string written;
  int writes = 0;
};

TEST(CutProgressTest, FormsTheLineWithBytesRateAndTimeLeft) {
  EXPECT_EQ(formProgressLine(3, 120, 13107200, 4s, 7s),
            "dolmer-cut: 3/120 containers, 12.5 MiB, 3.1 MiB/s, 0:07 left");
  EXPECT_EQ(formProgressLine(0, 1, 512, 1500ms, std::nullopt),
            "dolmer-cut: 0/1 container, 512 B, 341 B/s");
  EXPECT_EQ(bytesShown(1023), "1023 B");
  EXPECT_EQ(bytesShown(1024), "1.0 KiB");
  EXPECT_EQ(bytesShown(1024 * 1024 - 1), "1.0 MiB");
  EXPECT_EQ(bytesShown(std::uint64_t{3} << 30), "3.0 GiB");
  EXPECT_EQ(durationShown(0s), "0:00");
  EXPECT_EQ(durationShown(6100ms), "0:07");
  EXPECT_EQ(durationShown(754s), "12:34");
  EXPECT_EQ(durationShown(3723s), "1:02:03");
}

TEST(CutProgressTest, IsShownOnlyAfterASecondAndAtMostFourTimesASecond) {
  TerminalConsole console;
  DrivenClock clock;
  ProgressLine progress(console, clock, true, 4);
  clock.now = 500ms;
  progress.advanced(100);
  progress.containerDone();
  EXPECT_EQ(console.written, "") << "shown before the run lasted a second";

  clock.now = 1s;
  progress.advanced(100);
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 1/4 containers, 200 B, 200 B/s, 0:03 left");
  const int drawn = console.writes;
  clock.now = 1100ms;
  progress.advanced(100);
  EXPECT_EQ(console.writes, drawn) << "rewritten within a quarter of a second";
  clock.now = 1250ms;
  progress.containerDone();
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 2/4 containers, 300 B, 240 B/s, 0:02 left");
  EXPECT_EQ(console.written.find('\n'), std::string::npos) << "the line ended";

  progress.clear();
  EXPECT_EQ(console.shownLine(), "");
  EXPECT_TRUE(console.written.ends_with("\r")) << "the cursor left past the cleared line";
  const int cleared = console.writes;
  progress.clear();
  EXPECT_EQ(console.writes, cleared) << "cleared twice";
}

TEST(CutProgressTest, AShorterLineCoversTheLongerOne) {
  TerminalConsole console;
  DrivenClock clock;
  ProgressLine progress(console, clock, true, 2);
  clock.now = 1s;
  progress.advanced(std::uint64_t{1000} << 20);
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 0/2 containers, 1000.0 MiB, 1000.0 MiB/s");
  // No container is done: no time left is told.
  clock.now = 1000000s;
  progress.advanced(0);
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 0/2 containers, 1000.0 MiB, 1.0 KiB/s");
}

TEST(CutProgressTest, TheContainerUnderWayCountsByTheShareOfItsBytes) {
  TerminalConsole console;
  DrivenClock clock;
  ProgressLine progress(console, clock, true, 1);
  progress.containerStarts(48 + 1000);
  clock.now = 2s;
  progress.advanced(250);
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 0/1 container, 250 B, 125 B/s, 0:06 left");
  clock.now = 3s;
  progress.advanced(250);
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 0/1 container, 500 B, 166 B/s, 0:03 left");

  // A size that is not known, or no larger than the table, tells nothing.
  TerminalConsole other;
  ProgressLine unknown(other, clock, true, 2);
  unknown.containerStarts(std::nullopt);
  clock.now = 4s;
  unknown.advanced(100);
  EXPECT_EQ(other.shownLine(), "dolmer-cut: 0/2 containers, 100 B, 25 B/s");
  TerminalConsole third;
  ProgressLine tableOnly(third, clock, true, 2);
  tableOnly.containerStarts(48);
  clock.now = 5s;
  tableOnly.advanced(0);
  EXPECT_EQ(third.shownLine(), "dolmer-cut: 0/2 containers, 0 B, 0 B/s");
}

TEST(CutProgressTest, ContainersWithNoBytesAreTimedByTheirNumber) {
  TerminalConsole console;
  DrivenClock clock;
  ProgressLine progress(console, clock, true, 10);
  clock.now = 2s;
  progress.containerDone();
  clock.now = 4s;
  progress.containerDone();
  EXPECT_EQ(console.shownLine(), "dolmer-cut: 2/10 containers, 0 B, 0 B/s, 0:16 left");
}

TEST(CutProgressTest, IsClearedWhenItsRunEndsHoweverItEnds) {
  TerminalConsole console;
  DrivenClock clock;
  {
    ProgressLine progress(console, clock, true, 3);
    clock.now = 2s;
    progress.advanced(4096);
    ASSERT_NE(console.shownLine(), "");
  }
  EXPECT_EQ(console.shownLine(), "");
}

TEST(CutProgressTest, IsNeverShownWhenOff) {
  TerminalConsole console;
  DrivenClock clock;
  ProgressLine progress(console, clock, false, 3);
  for (int step = 1; step <= 10; ++step) {
    clock.now = std::chrono::seconds(step);
    progress.advanced(4096);
    progress.containerDone();
  }
  progress.clear();
  EXPECT_EQ(console.written, "");
}

}  // namespace
}  // namespace dolmer
