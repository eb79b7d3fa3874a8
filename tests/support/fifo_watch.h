// Tells whether anything opened a FIFO for reading: a child process waits in
// a blocking open for writing, which returns only once a reader opens the
// FIFO. A device cannot show an open; a FIFO in its place can.
#pragma once

#include <string>

namespace veskoran::testing {

class FifoWatch {
 public:
  // Makes the FIFO at `path` and starts the waiting writer.
  explicit FifoWatch(const std::string& path);
  // Releases and reaps the writer.
  ~FifoWatch();
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  // True when the FIFO was made and the writer is still waiting.
  bool waiting();
  // Whether a reader has opened the FIFO since it was made.
  bool wasOpened() { return !waiting(); }

 private:
  std::string path_;
  int writer_ = -1;  // the writer's process id
  bool ended_ = false;
};

}  // namespace veskoran::testing
