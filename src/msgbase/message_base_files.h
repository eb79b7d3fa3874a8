// The open files of a message base: the five Hudson files or the three JAM
// files, indexed as HudsonFile or JamFile. A run's settlements hold them open
// from the first notice of a batch until the batch is flushed.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/file_system.h"

namespace veskoran {

struct MessageBaseFiles {
  static constexpr std::size_t kMaxFiles = 5;
  bool hudson = false;
  std::array<platform::FileHandle, kMaxFiles> handles{};
  std::size_t count = 0;  // 0: not open
  bool written = false;   // a notice was written since the files were last flushed

  bool isOpen() const { return count != 0; }
  platform::FileHandle lockedFile() const { return hudson ? handles[2] : handles[1]; }
  std::span<const platform::FileHandle> open() const { return {handles.data(), count}; }
};

}  // namespace veskoran
