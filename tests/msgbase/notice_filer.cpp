// Files numbered notices into a message base, for the test that runs several
// of these processes at once on the same base:
//   notice_filer hudson DIRECTORY BOARD WRITER COUNT
//   notice_filer jam JAMPATH WRITER COUNT
// Notice i of writer w is numberedNotice(w, i). Exit code 0 when every notice
// was filed, 1 when one was not, 2 on bad arguments.
#include <cstdlib>
#include <string>

#include "msgbase/message_base.h"
#include "platform/posix_file_system.h"
#include "platform/system_clock.h"
#include "support/test_notices.h"

int main(int argc, char** argv) {
  using namespace veskoran;
  const std::string kind = argc > 1 ? argv[1] : "";
  const bool hudson = kind == "hudson";
  if (!(hudson && argc == 6) && !(kind == "jam" && argc == 5)) return 2;

  platform::PosixFileSystem files;
  platform::SystemClock clock;
  platform::Platform platform{files, clock, {}, argv[0]};
  testing::TestMessageBase state(platform);
  int next = 3;
  if (hudson) {
    testing::useHudsonBase(&state, argv[2], static_cast<std::uint8_t>(std::atoi(argv[3])));
    next = 4;
  } else {
    testing::useJamBase(&state, argv[2]);
  }
  const int writer = std::atoi(argv[next]);
  const int count = std::atoi(argv[next + 1]);

  bool allFiled = true;
  for (int i = 0; i < count; ++i) {
    allFiled = fileNotice(state, testing::numberedNotice(writer, i)) && allFiled;
  }
  return allFiled ? 0 : 1;
}
