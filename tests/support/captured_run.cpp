/*
 * Runs a program with its standard output and standard error each going to a temporary file, waits
 * for it to end and then reads both files back. With files instead of pipes, a program that prints
 * a lot does not block waiting for a reader.
 */
#include "support/captured_run.h"

#include <fcntl.h>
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
    // mkstemp puts the chosen name into the array, so the path can be taken only afterwards.
    descriptor_ = ::mkstemp(pattern);
    path_ = pattern;
  }
  ~CaptureFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    ::unlink(path_.c_str());
  }
  // A copy would close the descriptor and remove the file a second time.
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
  // Without both files nothing is started; the result keeps exit code -1 and empty texts.
  if (out.descriptor() < 0 || err.descriptor() < 0) return run;
  run.exitCode = waitForProgram(startProgram(program, arguments, environment, workingDirectory,
                                              out.descriptor(), err.descriptor()));
  run.out = out.contents();
  run.err = err.contents();
  return run;
}

}  // namespace veskoran::testing
