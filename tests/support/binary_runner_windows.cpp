#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "binary_runner.h"
#include "binary_runner_windows.h"
#include "platform/windows/system_text.h"
#include "platform/windows/utf.h"
#include "started_program.h"
#include "windows_test_support.h"

namespace dolmer::testing {

using windows_testing::OwnedHandle;

// Made absolute in the folder the tests were started in: the program runs
// in another.
const std::filesystem::path& dolmerBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(pathOf(DOLMER_BINARY));
  return binary;
}

const std::filesystem::path& packBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(pathOf(DOLMER_PACK_BINARY));
  return binary;
}

const std::filesystem::path& listBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(pathOf(DOLMER_LIST_BINARY));
  return binary;
}

const std::filesystem::path& cutBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(pathOf(DOLMER_CUT_BINARY));
  return binary;
}

bool canProvide(StandardOutput output) { return output != StandardOutput::kFullDevice; }

namespace {

// UTF-8 as UTF-16, taking the three-byte form of a surrogate as that
// surrogate, which no conversion of the standard library lets through.
std::wstring utf16ArgumentOf(std::string_view text) {
  std::wstring units;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (point >= 0x10000) {
      units += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units += static_cast<wchar_t>(point);
    }
    i += length;
  }
  return units;
}

// One argument as the C runtime's parser gives it back: in double quotes,
// backslashes doubled only where a quote follows them.
std::wstring quotedArgument(std::wstring_view argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += unit;
  }
  text.append(2 * backslashes, L'\\');
  text += L'"';
  return text;
}

std::wstring commandLineOf(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
  std::wstring commandLine = quotedArgument(program.wstring());
  for (const std::string& argument : arguments) {
    commandLine += L' ' + quotedArgument(utf16ArgumentOf(argument));
  }
  return commandLine;
}

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

[[noreturn]] void raiseLastError(const std::string& what) {
  throw std::runtime_error(what + ": " + systemErrorText(::GetLastError()));
}

struct Pipe {
  OwnedHandle readEnd;
  OwnedHandle writeEnd;
};

// The child inherits the write end; the read end stays here.
Pipe makePipe() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (::CreatePipe(&readEnd, &writeEnd, &attributes, 0) == 0) raiseLastError("CreatePipe");
  Pipe pipe{OwnedHandle(readEnd), OwnedHandle(writeEnd)};
  if (::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0) == 0) {
    raiseLastError("SetHandleInformation");
  }
  return pipe;
}

OwnedHandle openNulDevice(DWORD access) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  OwnedHandle device(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                   OPEN_EXISTING, 0, nullptr));
  if (!device.isOpen()) raiseLastError("NUL");
  return device;
}

class WindowsOutputPipe final : public OutputPipe {
 public:
  explicit WindowsOutputPipe(OwnedHandle readEnd) : readEnd_(std::move(readEnd)) {}

  std::size_t readSome(std::span<char> into) override {
    DWORD got = 0;
    if (::ReadFile(readEnd_.get(), into.data(), static_cast<DWORD>(into.size()), &got, nullptr) ==
        0) {
      return 0;
    }
    return got;
  }

 private:
  OwnedHandle readEnd_;
};

std::unique_ptr<OutputPipe> pipeFor(OwnedHandle readEnd) {
  if (!readEnd.isOpen()) return nullptr;
  return std::make_unique<WindowsOutputPipe>(std::move(readEnd));
}

class WindowsProgram final : public StartedProgram {
 public:
  WindowsProgram(OwnedHandle process, OwnedHandle out, OwnedHandle err)
      : process_(std::move(process)), out_(std::move(out)), err_(std::move(err)) {}

  std::unique_ptr<OutputPipe> takeStandardOutput() override { return pipeFor(std::move(out_)); }
  std::unique_ptr<OutputPipe> takeStandardError() override { return pipeFor(std::move(err_)); }

  std::int64_t waitForExit() override {
    ::WaitForSingleObject(process_.get(), INFINITE);
    DWORD status = STILL_ACTIVE;
    ::GetExitCodeProcess(process_.get(), &status);
    return status;
  }

 private:
  OwnedHandle process_;
  OwnedHandle out_;
  OwnedHandle err_;
};

OwnedHandle openInput(const std::filesystem::path& standardInput) {
  if (standardInput.empty()) return openNulDevice(GENERIC_READ);
  SECURITY_ATTRIBUTES attributes = inheritable();
  OwnedHandle file(::CreateFileW(standardInput.c_str(), GENERIC_READ, FILE_SHARE_READ, &attributes,
                                 OPEN_EXISTING, 0, nullptr));
  if (!file.isOpen()) raiseLastError(standardInput.string());
  return file;
}

RunResult runBinary(const std::filesystem::path& program, const std::filesystem::path& folder,
                    const std::vector<std::string>& arguments, StandardOutput output,
                    const std::filesystem::path& standardInput = {}) {
  std::wstring commandLine = commandLineOf(program, arguments);
  const OwnedHandle input = openInput(standardInput);
  Pipe err = makePipe();
  Pipe out;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdError = err.writeEnd.get();
  switch (output) {
    case StandardOutput::kCaptured:
    case StandardOutput::kPipeClosedAfterFirstLine:
      out = makePipe();
      startup.hStdOutput = out.writeEnd.get();
      break;
    case StandardOutput::kNulDevice:
      out.writeEnd = openNulDevice(GENERIC_WRITE);
      startup.hStdOutput = out.writeEnd.get();
      break;
    case StandardOutput::kNone:
      startup.hStdOutput = INVALID_HANDLE_VALUE;
      break;
    case StandardOutput::kFullDevice:
      throw std::logic_error("no full device on Windows");
  }

  PROCESS_INFORMATION child{};
  if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.c_str(), &startup, &child) == 0) {
    raiseLastError("CreateProcessW");
  }
  const OwnedHandle thread(child.hThread);
  // Only the child may hold the write ends now, so the reads end with it.
  out.writeEnd.reset();
  err.writeEnd.reset();
  WindowsProgram started(OwnedHandle(child.hProcess), std::move(out.readEnd),
                         std::move(err.readEnd));
  return finishRun(started, output);
}

}  // namespace

RunResult runWindowsProgram(const std::filesystem::path& program,
                            const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& standardInput) {
  return runBinary(program, folder, arguments, StandardOutput::kCaptured, standardInput);
}

RunResult runDolmer(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    StandardOutput output) {
  return runBinary(dolmerBinary(), folder, arguments, output);
}

RunResult runPackBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, StandardOutput output) {
  return runBinary(packBinary(), folder, arguments, output);
}

RunResult runListBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, StandardOutput output) {
  return runBinary(listBinary(), folder, arguments, output);
}

RunResult runCutBinary(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, StandardOutput output) {
  return runBinary(cutBinary(), folder, arguments, output);
}

}  // namespace dolmer::testing
