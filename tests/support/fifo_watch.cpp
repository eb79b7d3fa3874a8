#include "support/fifo_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace veskoran::testing {

FifoWatch::FifoWatch(const std::string& path) : path_(path) {
  if (::mkfifo(path.c_str(), 0644) != 0) return;
  writer_ = ::fork();
  if (writer_ == 0) {
    int fd = ::open(path.c_str(), O_WRONLY);  // blocks until a reader comes
    ::_exit(fd >= 0 ? 0 : 1);
  }
  // Give the writer time to reach its open, so that a reader's open meets it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool FifoWatch::waiting() {
  if (writer_ <= 0 || ended_) return false;
  int status = 0;
  if (::waitpid(writer_, &status, WNOHANG) == 0) return true;
  ended_ = true;
  return false;
}

FifoWatch::~FifoWatch() {
  if (writer_ <= 0 || ended_) return;
  // Opening the read end lets the writer's open return; a kill ends it if not.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  for (int i = 0; i < 100 && waiting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended_) {
    ::kill(writer_, SIGKILL);
    ::waitpid(writer_, nullptr, 0);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace veskoran::testing
