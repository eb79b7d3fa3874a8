// A platform for unit tests: the real POSIX file services inside a fresh
// temporary directory, a clock that stands still, and an environment and
// program path of the test's choosing.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_file_system.h"

namespace veskoran::testing {

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(platform::Moment moment) : moment_(moment) {}
  platform::Moment now() override { return moment_; }
  void set(platform::Moment moment) { moment_ = moment; }

 private:
  platform::Moment moment_;
};

// 2003-03-05 09:07:00, the moment the black-box tests freeze the clock at.
platform::Moment testMoment();
platform::Moment makeMoment(int year, int month, int day, int hour, int minute, int second);

// A temporary directory (short path, so that it fits the 50-byte directory
// settings), removed with everything in it when the object goes.
class TempDir {
 public:
  // Under `base` (a directory without its trailing "/").
  explicit TempDir(const std::string& base = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const;
  // Creates a subdirectory (and its parents) and returns its path with a
  // trailing "/".
  std::string makeDir(const std::string& relative) const;

 private:
  std::string path_;
};

struct TestPlatform {
  TestPlatform();
  TempDir dir;
  platform::PosixFileSystem files;
  FixedClock clock;
  platform::Platform platform;
};

// Whole-file helpers for arranging and checking files.
void writeFileBytes(const std::string& path, const std::string& bytes);
std::string readFileBytes(const std::string& path);
bool fileExists(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);  // sorted names

// Starts a program with the given arguments, environment and working
// directory without waiting for it, its standard output and error sent to
// the given descriptors where they are not -1. Returns the child's process
// id, or -1.
int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& workingDirectory,
                 int outDescriptor = -1, int errDescriptor = -1);

// The exit code of a started program once it ends (-1 when it did not exit
// normally).
int waitForProgram(int processId);

// The exit code of a started program that ends within `seconds`; one that
// does not is killed, and the answer is -2.
int waitForProgramWithin(int processId, int seconds);

// Runs a program with the given arguments, environment and working
// directory; returns its exit code (or -1 when it did not exit normally).
int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& workingDirectory);

}  // namespace veskoran::testing
