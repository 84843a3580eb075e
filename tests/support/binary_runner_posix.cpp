#include "binary_runner_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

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
  const std::optional<UserIdentity>& user;
  const std::function<void()>& inChildBeforeExec;
  const char* binary;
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

bool becomeUser(const std::optional<UserIdentity>& user) {
  if (!user) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user->gid, user->gid, user->gid) == 0 &&
         ::setresuid(user->uid, user->uid, user->uid) == 0;
}

[[noreturn]] void becomeDolmer(const ChildPlan& plan) {
  if (!takeStreams(plan.streams) || ::chdir(plan.folder) != 0 || !setSignals(plan.ignoredSignals) ||
      !lowerLimits(plan.limits) || !becomeUser(plan.user)) {
    ::_exit(kChildSetupFailed);
  }
  if (plan.inChildBeforeExec) plan.inChildBeforeExec();
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) ::_exit(kChildSetupFailed);
  ::execve(plan.binary, plan.argv, plan.envp);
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
  const std::string execFailed = "execve of " + binary + " failed\n";

  const UniqueFd devNull = openDevice("/dev/null", O_RDONLY);
  OutputEnds out = standardOutputEnds(options.output);
  Pipe err = makePipe();
  const ChildPlan plan{{devNull.get(), out.forChild.get(), err.writeEnd.get()},
                       folderText.c_str(),
                       argv.data(),
                       envp.data(),
                       options.ignoredSignals,
                       options.limits,
                       options.user,
                       options.inChildBeforeExec,
                       binary.c_str(),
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

bool hasExited(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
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

}  // namespace dolmer::testing
