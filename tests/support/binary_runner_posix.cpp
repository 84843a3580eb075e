#include "binary_runner_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "scratch_folder.h"
#include "started_program.h"
#include "unique_fd.h"

namespace dolmer::testing {

const std::filesystem::path& dolmerBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(DOLMER_BINARY);
  return binary;
}

const std::filesystem::path& packBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(DOLMER_PACK_BINARY);
  return binary;
}

const std::filesystem::path& listBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(DOLMER_LIST_BINARY);
  return binary;
}

const std::filesystem::path& cutBinary() {
  static const std::filesystem::path binary = std::filesystem::absolute(DOLMER_CUT_BINARY);
  return binary;
}

bool canProvide(StandardOutput output) {
  switch (output) {
    case StandardOutput::kFullDevice:
      return std::filesystem::exists("/dev/full");
    case StandardOutput::kNulDevice:
      return false;
    case StandardOutput::kCaptured:
    case StandardOutput::kPipeClosedAfterFirstLine:
    case StandardOutput::kNone:
      break;
  }
  return true;
}

namespace {

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Close-on-exec on both ends: the child keeps only the descriptors it is
// given as 0, 1 and 2, so closing the parent's read end leaves the pipe
// without any reader.
Pipe makePipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) throwSystemError("pipe2");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

UniqueFd openDevice(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) throwSystemError(path);
  return UniqueFd(fd);
}

// The smallest pipe Linux offers: once the reader has closed, the program
// cannot have got more than this into the pipe, so any longer output makes
// it write into a pipe without a reader.
constexpr int kSmallPipeCapacity = 4096;

void shrinkPipe(const Pipe& pipe) {
  if (::fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, kSmallPipeCapacity) < 0) {
    throwSystemError("F_SETPIPE_SZ");
  }
}

struct ChildStreams {
  int in;
  int out;  // -1: standard output closed
  int err;
};

// Everything the child needs, prepared before fork: after fork the child
// may only make calls that are safe there, so nothing is allocated.
struct ChildPlan {
  ChildStreams streams;
  const char* folder;
  char* const* argv;
  char* const* envp;
  std::span<const int> ignoredSignals;
  std::span<const ResourceLimit> limits;
  const char* linkSetting;  // the file to lay over the setting; null: none
  const std::optional<UserIdentity>& user;
  const std::function<void()>& inChildBeforeExec;
  int binary;  // open, close-on-exec
  std::string_view execFailed;
};

constexpr int kChildSetupFailed = 126;

bool takeStreams(const ChildStreams& streams) {
  if (::dup2(streams.in, STDIN_FILENO) < 0 || ::dup2(streams.err, STDERR_FILENO) < 0) {
    return false;
  }
  if (streams.out < 0) return ::close(STDOUT_FILENO) == 0;
  return ::dup2(streams.out, STDOUT_FILENO) >= 0;
}

bool setSignals(std::span<const int> ignoredSignals) {
  sigset_t none;
  ::sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return false;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : ignoredSignals) {
    if (::sigaction(signal, &ignore, nullptr) != 0) return false;
  }
  return true;
}

bool lowerLimits(std::span<const ResourceLimit> limits) {
  for (const ResourceLimit& limit : limits) {
    const rlimit value{limit.value, limit.value};
    if (::setrlimit(limit.resource, &value) != 0) return false;
  }
  return true;
}

constexpr const char* kProtectedSymlinks = "/proc/sys/fs/protected_symlinks";

// A mount namespace of the child's own, whose mounts reach no other: the
// mount of the whole tree is made private first, for where it is shared
// with the machine's.
bool isolateMounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool layOverLinkSetting(const char* file) {
  if (file == nullptr) return true;
  return isolateMounts() && ::mount(file, kProtectedSymlinks, nullptr, MS_BIND, nullptr) == 0;
}

bool becomeUser(const std::optional<UserIdentity>& user) {
  if (!user) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user->gid, user->gid, user->gid) == 0 &&
         ::setresuid(user->uid, user->uid, user->uid) == 0;
}

[[noreturn]] void becomeDolmer(const ChildPlan& plan) {
  if (!takeStreams(plan.streams) || ::chdir(plan.folder) != 0 || !setSignals(plan.ignoredSignals) ||
      !lowerLimits(plan.limits) || !layOverLinkSetting(plan.linkSetting) ||
      !becomeUser(plan.user)) {
    ::_exit(kChildSetupFailed);
  }
  if (plan.inChildBeforeExec) plan.inChildBeforeExec();
  // Every descriptor but the program's own, which the exec closes.
  const auto kept = static_cast<unsigned>(plan.binary);
  if ((kept > STDERR_FILENO + 1 && ::close_range(STDERR_FILENO + 1, kept - 1, 0) != 0) ||
      ::close_range(kept + 1, ~0U, 0) != 0) {
    ::_exit(kChildSetupFailed);
  }
  ::execveat(plan.binary, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  [[maybe_unused]] const ssize_t ignored =
      ::write(STDERR_FILENO, plan.execFailed.data(), plan.execFailed.size());
  ::_exit(127);
}

int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throwSystemError("waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The child's end of its standard output and, when there is one, the end
// the test reads.
struct OutputEnds {
  UniqueFd forChild;
  UniqueFd forReading;
};

OutputEnds standardOutputEnds(StandardOutput output) {
  switch (output) {
    case StandardOutput::kFullDevice:
      return {openDevice("/dev/full", O_WRONLY), UniqueFd()};
    case StandardOutput::kNone:
      return {};
    case StandardOutput::kPipeClosedAfterFirstLine: {
      Pipe pipe = makePipe();
      shrinkPipe(pipe);
      return {std::move(pipe.writeEnd), std::move(pipe.readEnd)};
    }
    case StandardOutput::kCaptured:
    case StandardOutput::kNulDevice:  // not on POSIX: canProvide says so
      break;
  }
  Pipe pipe = makePipe();
  return {std::move(pipe.writeEnd), std::move(pipe.readEnd)};
}

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class PosixOutputPipe final : public OutputPipe {
 public:
  explicit PosixOutputPipe(UniqueFd readEnd) : readEnd_(std::move(readEnd)) {}

  std::size_t readSome(std::span<char> into) override {
    for (;;) {
      const ssize_t got = ::read(readEnd_.get(), into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return 0;
    }
  }

 private:
  UniqueFd readEnd_;
};

std::unique_ptr<OutputPipe> pipeFor(UniqueFd readEnd) {
  if (readEnd.get() < 0) return nullptr;
  return std::make_unique<PosixOutputPipe>(std::move(readEnd));
}

class PosixProgram final : public StartedProgram {
 public:
  PosixProgram(pid_t child, UniqueFd out, UniqueFd err, const std::function<void(pid_t)>& companion)
      : child_(child), out_(std::move(out)), err_(std::move(err)) {
    if (companion) companion_ = std::jthread(companion, child);
  }
  ~PosixProgram() override = default;
  PosixProgram(const PosixProgram&) = delete;
  PosixProgram& operator=(const PosixProgram&) = delete;

  std::unique_ptr<OutputPipe> takeStandardOutput() override { return pipeFor(std::move(out_)); }
  std::unique_ptr<OutputPipe> takeStandardError() override { return pipeFor(std::move(err_)); }

  // The companion may still signal the program: it goes before the
  // program is reaped.
  std::int64_t waitForExit() override {
    if (companion_.joinable()) companion_.join();
    return waitFor(child_);
  }

 private:
  pid_t child_;
  UniqueFd out_;
  UniqueFd err_;
  std::jthread companion_;
};

}  // namespace

RunResult runDolmer(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options) {
  const std::string binary = (options.program.empty() ? dolmerBinary() : options.program).string();
  std::vector<std::string> argumentTexts = arguments;
  argumentTexts.insert(argumentTexts.begin(), binary);
  std::vector<std::string> environment = options.environment;
  const std::vector<char*> argv = nullTerminated(argumentTexts);
  const std::vector<char*> envp = nullTerminated(environment);
  const std::string folderText = folder.string();
  const std::string execFailed = "execveat of " + binary + " failed\n";
  // Opened by the test's user, who may reach the build folder where the
  // program's user may not.
  const UniqueFd binaryFile(::open(binary.c_str(), O_PATH | O_CLOEXEC));
  if (!binaryFile.valid()) throwSystemError(binary.c_str());
  std::optional<ScratchFolder> linkSetting;
  if (options.protectedSymlinks) {
    linkSetting.emplace("link-setting");
    linkSetting->put("protected_symlinks", std::to_string(*options.protectedSymlinks) + "\n");
    // Read by the program's user too.
    fs::permissions(*linkSetting / "protected_symlinks", fs::perms(0644));
  }
  const std::string linkSettingText =
      linkSetting ? (*linkSetting / "protected_symlinks").string() : std::string();

  const UniqueFd devNull = openDevice("/dev/null", O_RDONLY);
  OutputEnds out = standardOutputEnds(options.output);
  Pipe err = makePipe();
  const ChildPlan plan{{devNull.get(), out.forChild.get(), err.writeEnd.get()},
                       folderText.c_str(),
                       argv.data(),
                       envp.data(),
                       options.ignoredSignals,
                       options.limits,
                       linkSetting ? linkSettingText.c_str() : nullptr,
                       options.user,
                       options.inChildBeforeExec,
                       binaryFile.get(),
                       execFailed};

  const pid_t child = ::fork();
  if (child < 0) throwSystemError("fork");
  if (child == 0) becomeDolmer(plan);

  out.forChild.reset();
  err.writeEnd.reset();
  PosixProgram program(child, std::move(out.forReading), std::move(err.readEnd),
                       options.whileRunning);
  return finishRun(program, options.output);
}

RunResult runPackBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, RunOptions options) {
  options.program = packBinary();
  return runDolmer(folder, arguments, options);
}

RunResult runListBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, RunOptions options) {
  options.program = listBinary();
  return runDolmer(folder, arguments, options);
}

RunResult runCutBinary(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, RunOptions options) {
  options.program = cutBinary();
  return runDolmer(folder, arguments, options);
}

std::string cannotWorkAs(const UserIdentity& user, const std::filesystem::path& folder) {
  if (::geteuid() != 0) return "needs root to work as another user";
  const pid_t child = ::fork();
  if (child < 0) throwSystemError("fork");
  if (child == 0) {
    if (!becomeUser(user)) ::_exit(1);
    ::_exit(::access(folder.c_str(), X_OK) == 0 ? 0 : 2);
  }
  const std::string uid = std::to_string(user.uid);
  switch (waitFor(child)) {
    case 0:
      return "";
    case 1:
      return "cannot switch to user " + uid + ": needs CAP_SETUID and CAP_SETGID";
    default:
      break;
  }
  // A scratch folder's random name would make the reason another each run.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  std::error_code unknown;
  const std::string where = std::filesystem::equivalent(folder.parent_path(), temporary, unknown)
                                ? "the scratch folders in " + temporary.string()
                                : folder.string();
  return "user " + uid + " cannot reach " + where +
         ": every folder on the way must let other users search it";
}

std::string protectedSymlinksCannotBeSet() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "needs root to make a mount namespace";
    const ScratchFolder folder("link-setting");
    folder.put("protected_symlinks", "1\n");
    const std::string file = (folder / "protected_symlinks").string();
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) throwSystemError("pipe2");
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) throwSystemError("fork");
    if (child == 0) {
      // Which step failed, and how.
      std::array<unsigned char, 2> failure{0, 0};
      if (!isolateMounts()) {
        failure = {1, static_cast<unsigned char>(errno)};
      } else if (::mount(file.c_str(), kProtectedSymlinks, nullptr, MS_BIND, nullptr) != 0) {
        failure = {2, static_cast<unsigned char>(errno)};
      } else {
        std::array<char, 2> seen{};
        const UniqueFd setting(::open(kProtectedSymlinks, O_RDONLY | O_CLOEXEC));
        if (!setting.valid() || ::read(setting.get(), seen.data(), seen.size()) != 2 ||
            seen[0] != '1') {
          failure = {3, 0};
        }
      }
      [[maybe_unused]] const ssize_t ignored =
          ::write(writeEnd.get(), failure.data(), failure.size());
      ::_exit(0);
    }
    writeEnd.reset();
    std::array<unsigned char, 2> failure{3, 0};
    [[maybe_unused]] const ssize_t got = ::read(readEnd.get(), failure.data(), failure.size());
    waitFor(child);
    switch (failure[0]) {
      case 0:
        return "";
      case 1:
        return std::string("cannot make a private mount namespace: ") + std::strerror(failure[1]);
      case 2:
        return std::string("cannot bind-mount a file over ") + kProtectedSymlinks + ": " +
               std::strerror(failure[1]);
      default:
        return std::string("a file bind-mounted over ") + kProtectedSymlinks +
               " does not show there";
    }
  }();
  return why;
}

bool hasExited(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

std::optional<std::filesystem::path> fileWrittenIn(pid_t child,
                                                   const std::filesystem::path& folder) {
  const std::string process = "/proc/" + std::to_string(child);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(process + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    std::ifstream info(process + "/fdinfo/" + entry->path().filename().string());
    std::string line;
    long long position = 0;
    int flags = 0;
    while (std::getline(info, line)) {
      if (line.starts_with("pos:")) position = std::stoll(line.substr(4));
      if (line.starts_with("flags:")) flags = std::stoi(line.substr(6), nullptr, 8);
    }
    if ((flags & O_ACCMODE) == O_RDONLY || position == 0) continue;
    std::error_code gone;
    std::filesystem::path target = std::filesystem::read_symlink(entry->path(), gone);
    if (!gone && target.parent_path() == folder) return target;
  }
  return std::nullopt;
}

bool stopWhile(pid_t child, const std::function<bool()>& writing) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !hasExited(child)) {
    if (!writing()) {
      std::this_thread::yield();
      continue;
    }
    ::kill(child, SIGSTOP);
    siginfo_t info{};
    while (::waitid(P_PID, child, &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (writing()) return true;
    ::kill(child, SIGCONT);
    return false;
  }
  return false;
}

std::function<void(pid_t)> killedIfItWaits(bool& waited) {
  return [&waited](pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasExited(child) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited = !hasExited(child);
    if (waited) ::kill(child, SIGKILL);
  };
}

namespace {

RunOptions optionsWith(StandardOutput output) {
  RunOptions options;
  options.output = output;
  return options;
}

}  // namespace

RunResult runDolmer(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    StandardOutput output) {
  return runDolmer(folder, arguments, optionsWith(output));
}

RunResult runPackBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, StandardOutput output) {
  return runPackBinary(folder, arguments, optionsWith(output));
}

RunResult runListBinary(const std::filesystem::path& folder,
                        const std::vector<std::string>& arguments, StandardOutput output) {
  return runListBinary(folder, arguments, optionsWith(output));
}

RunResult runCutBinary(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, StandardOutput output) {
  return runCutBinary(folder, arguments, optionsWith(output));
}

}  // namespace dolmer::testing
