#include "dolmer-cut/cut_options.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/command_line.h"
#include "core/failures.h"
#include "core/quoting.h"
#include "core/version.h"

namespace dolmer {
namespace {

constexpr std::string_view kProgramName = "dolmer-cut";

// The command line as it is read: the settings, and which of the options
// that exclude one another were met.
struct CutReading {
  CutCommandLine commandLine;
  int sayings = 0;  // -v, --report and --json met, each counted once
  bool verboseMet = false;
  bool reportMet = false;
  bool jsonMet = false;
  bool directoryMet = false;
  bool besideMet = false;
};

// A text shown inside a message: in single quotes, or as a shell reads it
// back where it holds control characters.
std::string shown(std::string_view text) {
  if (needsQuoting(text)) return quotedName(text);
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

// A piece number of the list: digits only, 1 to 12.
int pieceNumber(std::string_view digits, std::string_view list) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    throw CommandLineException("invalid piece list " + shown(list) + ": " + shown(digits) +
                               " is not a piece number (1 to 12) or a range such as 5-7");
  }
  int value = 0;
  for (const char digit : digits) {
    value = value * 10 + (digit - '0');
    // Past the last piece already: the rest of the digits cannot bring it back.
    if (value > kPieceCount) break;
  }
  if (value < 1 || value > kPieceCount) {
    throw CommandLineException("invalid piece list " + shown(list) + ": there is no piece " +
                               std::string(digits) + "; pieces are numbered 1 to 12");
  }
  return value;
}

// "1,3,5-7": indices and ranges a-b with a <= b, separated by commas.
std::array<bool, kPieceCount> pieceList(std::string_view list) {
  std::array<bool, kPieceCount> chosen{};
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string_view item =
        list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (item.empty()) {
      throw CommandLineException("invalid piece list " + shown(list) + ": an empty entry");
    }
    const std::size_t dash = item.find('-');
    const int first = pieceNumber(item.substr(0, dash), list);
    const int last =
        dash == std::string_view::npos ? first : pieceNumber(item.substr(dash + 1), list);
    if (last < first) {
      throw CommandLineException("invalid piece list " + shown(list) + ": the range " +
                                 std::string(item) + " ends before it starts");
    }
    for (int index = first; index <= last; ++index) {
      chosen.at(static_cast<std::size_t>(index - 1)) = true;
    }
    if (comma == std::string_view::npos) return chosen;
    at = comma + 1;
  }
}

void setDirectory(CutReading& reading, std::string_view folder) {
  if (folder.empty()) {
    throw CommandLineException("option '--directory' needs a folder name, not an empty text");
  }
  reading.commandLine.place = {PiecePlace::Kind::kInFolder, std::string(folder)};
  reading.directoryMet = true;
}
void setBeside(CutReading& reading) {
  reading.commandLine.place = {PiecePlace::Kind::kBeside, {}};
  reading.besideMet = true;
}
void setPieces(CutReading& reading, std::string_view list) {
  reading.commandLine.chosen = pieceList(list);
}
void setToStandardOutput(CutReading& reading) { reading.commandLine.toStandardOutput = true; }
void setKeepOldFiles(CutReading& reading) {
  reading.commandLine.existing = CutCommandLine::Existing::kRefuse;
}
void setDryRun(CutReading& reading) { reading.commandLine.dryRun = true; }
void setKeepSame(CutReading& reading) { reading.commandLine.keepSame = true; }
void setSync(CutReading& reading) { reading.commandLine.sync = true; }
void setForce(CutReading& reading) { reading.commandLine.force = true; }

void say(CutReading& reading, CutCommandLine::Saying saying, bool& met) {
  if (!met) ++reading.sayings;
  met = true;
  reading.commandLine.saying = saying;
}
void setVerbose(CutReading& reading) {
  say(reading, CutCommandLine::Saying::kVerbose, reading.verboseMet);
}
void setReport(CutReading& reading) {
  say(reading, CutCommandLine::Saying::kReport, reading.reportMet);
}
void setJson(CutReading& reading) { say(reading, CutCommandLine::Saying::kJson, reading.jsonMet); }
void setProgress(CutReading& reading) {
  reading.commandLine.progress = CutCommandLine::Progress::kAlways;
}
void setNoProgress(CutReading& reading) {
  reading.commandLine.progress = CutCommandLine::Progress::kNever;
}
void setFilesFrom(CutReading& reading, std::string_view file) {
  if (file.empty()) {
    throw CommandLineException(
        "option '--files-from' needs a file name ('-' for standard input), not an empty text");
  }
  reading.commandLine.filesFrom = std::string(file);
}
void setNull(CutReading& reading) { reading.commandLine.nullSeparated = true; }
void setHelp(CutReading& reading) {
  reading.commandLine.action = CutCommandLine::Action::kShowHelp;
}
void setVersion(CutReading& reading) {
  reading.commandLine.action = CutCommandLine::Action::kShowVersion;
}

constexpr std::array<CommandOption<CutReading>, 18> kOptions = {{
    {{'C', {"directory"}, "write the pieces into DIR, named from the file name", false, "DIR"},
     setDirectory},
    {{'B', {"beside"}, "write the pieces into the container's own folder"}, setBeside},
    {{'p', {"pieces"}, "write only the pieces of LIST, such as 1,3,5-7", false, "LIST"}, setPieces},
    {{'O', {"to-stdout"}, "send the pieces to standard output; write no file"},
     setToStandardOutput},
    {{'k', {"keep-old-files"}, "refuse a container any of whose piece files exists"},
     setKeepOldFiles},
    {{'n', {"dry-run"}, "say what would be written; write nothing"}, setDryRun},
    {{'\0', {"keep-same"}, "leave a piece file that holds its bytes already"}, setKeepSame},
    {{'\0', {"sync"}, "flush each piece file and its folder to storage"}, setSync},
    {{'f', {"force"}, "replace piece files that this user may not write"}, setForce},
    {{'v', {"verbose"}, "print a line for each container: its pieces and bytes"}, setVerbose},
    {{'\0', {"report"}, "print dolmer's report lines for each container cut"}, setReport},
    {{'\0', {"json"}, "print one JSON object a container, one a line"}, setJson},
    {{'\0', {"progress"}, "show a progress line on standard error, always"}, setProgress},
    {{'\0', {"no-progress"}, "never show a progress line"}, setNoProgress},
    {{'\0', {"files-from"}, "cut those named in FILE too ('-': standard input)", false, "FILE"},
     setFilesFrom},
    {{'0', {"null"}, "the names in FILE end with NUL bytes, not with lines"}, setNull},
    {{'\0', {"help"}, "show this help and exit", true}, setHelp},
    {{'\0', {"version"}, "show the version and exit", true}, setVersion},
}};

// The options that -O, --to-stdout, cannot take: they are about files
// written or about what is said of them on standard output.
void checkToStandardOutput(const CutReading& reading) {
  const CutCommandLine& commandLine = reading.commandLine;
  if (!commandLine.toStandardOutput) return;
  const std::array<std::pair<bool, std::string_view>, 7> excluded = {{
      {reading.reportMet, "--report"},
      {reading.jsonMet, "--json"},
      {commandLine.dryRun, "--dry-run"},
      {reading.directoryMet, "--directory"},
      {reading.besideMet, "--beside"},
      {commandLine.existing == CutCommandLine::Existing::kRefuse, "--keep-old-files"},
      {commandLine.keepSame, "--keep-same"},
  }};
  for (const auto& [met, option] : excluded) {
    if (met) {
      throw CommandLineException("option '--to-stdout' does not go with '" + std::string(option) +
                                 "': it writes no piece file");
    }
  }
}

void checkCombinations(const CutReading& reading) {
  checkToStandardOutput(reading);
  if (reading.directoryMet && reading.besideMet) {
    throw CommandLineException(
        "option '--directory' does not go with '--beside': the pieces go one place");
  }
  if (reading.sayings > 1) {
    throw CommandLineException("only one of '--verbose', '--report' and '--json' may be given");
  }
}

}  // namespace

CutCommandLine parseCutCommandLine(const std::vector<std::string>& arguments) {
  CutReading reading;
  reading.commandLine.containers = applyCommandLine(kOptions, arguments, reading);
  if (reading.commandLine.action != CutCommandLine::Action::kCut) return reading.commandLine;
  checkCombinations(reading);
  if (reading.commandLine.containers.empty() && !reading.commandLine.filesFrom) {
    throw CommandLineException("missing container operand");
  }
  return reading.commandLine;
}

std::string cutUsageLine() { return usageLine(kProgramName, spellingsOf(kOptions), "CONTAINER"); }

std::vector<std::string> cutHelpLines() {
  std::vector<std::string> lines = {
      cutUsageLine(), endingUsageLine(kProgramName, spellingsOf(kOptions)),
      "Cuts each CONTAINER into its twelve piece files BASE01.m to BASE12.m, as",
      "dolmer does, but whole or not at all, and says on standard error why not.", ""};
  for (std::string& line : optionHelpLines(spellingsOf(kOptions))) lines.push_back(std::move(line));
  for (const char* line : {
           "",
           "BASE is the CONTAINER name in front of its first '.'; a CONTAINER whose",
           "pieces would lie outside its folder, or have no name of their own, is",
           "refused: use --beside or -C DIR, which name them from its file name.",
           "",
           "Nothing is ever written through what sits at a piece name: a link there",
           "is replaced by the new file, its target untouched, and a file with",
           "several names gets a new file. The new files are put in place only once",
           "all of a CONTAINER's pieces are written.",
           "",
           "Exit status: 0 when every CONTAINER was cut, 1 when any was refused or",
           "failed, 2 for a wrong command line.",
       }) {
    lines.emplace_back(line);
  }
  return lines;
}

std::string cutVersionLine() {
  return std::string(kProgramName) + " (dolmer) " + std::string(kVersion);
}

std::vector<std::string> namesFromList(std::string_view bytes, bool nullSeparated) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  const char end = nullSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  while (!bytes.empty()) {
    const std::size_t at = bytes.find(end);
    std::string_view name = bytes.substr(0, at);
    bytes.remove_prefix(at == std::string_view::npos ? bytes.size() : at + 1);
    if (!nullSeparated && name.ends_with('\r')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace dolmer
