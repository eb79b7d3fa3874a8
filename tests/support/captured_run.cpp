#include "support/captured_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

// A temporary file for one stream; removed when it goes.
class CaptureFile {
 public:
  CaptureFile() {
    char pattern[] = "/tmp/vk-capture.XXXXXX";
    descriptor_ = ::mkstemp(pattern);
    path_ = pattern;
  }
  ~CaptureFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    ::unlink(path_.c_str());
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  int descriptor() const { return descriptor_; }
  std::string contents() const { return readFileBytes(path_); }

 private:
  int descriptor_ = -1;
  std::string path_;
};

}  // namespace

CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& workingDirectory) {
  CaptureFile out;
  CaptureFile err;
  CapturedRun run;
  if (out.descriptor() < 0 || err.descriptor() < 0) return run;
  pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
    ::dup2(out.descriptor(), STDOUT_FILENO);
    ::dup2(err.descriptor(), STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) < 0) return run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = out.contents();
  run.err = err.contents();
  return run;
}

}  // namespace veskoran::testing
