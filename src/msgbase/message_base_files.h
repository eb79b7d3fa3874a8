// The open files of a message base: the five Hudson files or the three JAM
// files, indexed as HudsonFile or JamFile. A run's settlements hold them open
// from the first notice of a batch until the batch is flushed. And the base
// as the writers reach it (MessageBase).
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "config/message_base_location.h"
#include "config/settings.h"
#include "platform/file_system.h"
#include "platform/platform.h"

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

// The message base of a run, as filing a notice reaches it: through the
// platform (its files and clock), where the settings (board number, jampath,
// addresses) and CONFIG.RA (the Hudson directory) place it, the files held
// open through a batch, and whether a Hudson file stayed refused through
// one notice's retries (no further notice is tried then). It refers to them;
// whoever builds it keeps them.
struct MessageBase {
  platform::Platform& platform;
  const Settings& settings;
  const MessageBasePath& location;
  MessageBaseFiles& heldBase;
  bool& unavailable;

  platform::FileSystem& files() const { return platform.files; }
};

}  // namespace veskoran
