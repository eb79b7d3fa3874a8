/*
 * Supplies the pieces tests stand on: a fixed moment, a temporary directory that lasts as long as
 * its object, whole-file helpers and child processes. A child is started first and waited for
 * separately, so a test can run several at once or act on one while it runs. The process id is the
 * only link between the two steps, and a failed fork travels through it as a negative number that
 * the wait functions turn into -1.
 */
#include "support/test_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "text/forms.h"

namespace veskoran::testing {

// timegm reads the fields as UTC, so the result does not depend on the host's time zone:
// 2003-03-05 09:07:00 becomes tm_year 103, tm_mon 2 and 1046855220 seconds.
platform::Moment makeMoment(int year, int month, int day, int hour, int minute, int second) {
  platform::Moment moment{year, month, day, hour, minute, second, 0};
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  moment.localEpochSeconds = static_cast<std::uint32_t>(::timegm(&fields));
  return moment;
}

platform::Moment testMoment() { return makeMoment(2003, 3, 5, 9, 7, 0); }

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/vk.XXXXXX";
  // mkdtemp writes the generated name over the X's in place, so it needs a mutable buffer, and
  // `base` must already exist.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

std::string TempDir::makeDir(const std::string& relative) const {
  std::filesystem::create_directories(file(relative));
  // Ends in a slash, unlike file(), so a name can be appended directly.
  return file(relative) + "/";
}

TestPlatform::TestPlatform()
    : files("/"), clock(testMoment()), platform{files, clock, {}, dir.file("veskoran")} {}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads the same as an empty one; fileExists tells them apart.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  // A missing directory sets the error and gives an empty list.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& workingDirectory,
                 int outDescriptor, int errDescriptor) {
  pid_t child = ::fork();
  if (child != 0) return child;
  // From here on this is the child. The directory changes before execve, so a relative program
  // path is resolved against `workingDirectory`. _exit leaves the stdio buffers copied from the
  // parent unflushed, and 127 marks a failed start.
  if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
  if (outDescriptor >= 0) ::dup2(outDescriptor, STDOUT_FILENO);
  if (errDescriptor >= 0) ::dup2(errDescriptor, STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The child sees exactly these entries and inherits no other variables.
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

int waitForProgram(int processId) {
  int status = 0;
  if (processId < 0 || ::waitpid(processId, &status, 0) < 0) return -1;
  // Death by a signal has no exit code and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitForProgramWithin(int processId, int seconds) {
  if (processId < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(processId, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(processId, SIGKILL);
      ::waitpid(processId, &status, 0);
      // The killed child has been reaped by now; -2 keeps a timeout distinct from -1.
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& workingDirectory) {
  return waitForProgram(startProgram(program, arguments, environment, workingDirectory));
}

}  // namespace veskoran::testing
