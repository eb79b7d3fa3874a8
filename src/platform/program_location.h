// Where the running program lies, for the configuration beside it.
//
// The configuration is named after the program's path. A program that is a
// file of its own (a copy in the bank's directory) is found as the kernel
// names it (/proc/self/exe). A bank may instead hold a symbolic link to the
// installed program (`veskoran -> /usr/sbin/veskoran`), so that one program
// serves every bank and an upgrade reaches them all: then the path the
// caller ran, the link's own, is the program's path, as DOS gave a program
// the path it was started by. That path comes from outside (any caller sets
// argv[0] as it likes), so it counts only when it is found the way a shell
// finds a command and leads to the very file that is running.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskoran::platform {

// What finding the program asks of the system; tests give their own.
class ProgramLookup {
 public:
  virtual ~ProgramLookup() = default;
  // The running program's file as the kernel names it, every link
  // followed; empty when the kernel cannot tell.
  virtual std::string runningProgram() = 0;
  // The directory the process runs in; empty when it cannot be told.
  virtual std::string currentDirectory() = 0;
  // Whether the path itself is a symbolic link (the link is not followed).
  virtual bool isSymbolicLink(const std::string& path) = 0;
  // Whether the path leads to a regular file this process may execute, as
  // a shell's search of PATH takes one.
  virtual bool isExecutableFile(const std::string& path) = 0;
  // Whether the path, links followed, is the running program's own file.
  virtual bool isRunningProgram(const std::string& path) = 0;
};

// The real machine's answers.
class PosixProgramLookup final : public ProgramLookup {
 public:
  std::string runningProgram() override;
  std::string currentDirectory() override;
  bool isSymbolicLink(const std::string& path) override;
  bool isExecutableFile(const std::string& path) override;
  bool isRunningProgram(const std::string& path) override;
};

// The absolute path the caller ran, as a shell finds the command
// `invokedAs` (argv[0]): a name with a "/" from the current directory, a
// bare name in the directories of PATH in `environment`. Empty when it
// cannot be told (no PATH, no such file, no current directory) or the name
// is no plain POSIX path (empty, over 4095 bytes, or holding a "\", which
// the settings' paths would take for a separator).
std::string invokedPath(ProgramLookup& system, std::string_view invokedAs,
                        const std::vector<std::string>& environment);

// The program's path for its configuration: the invoked path when that is a
// symbolic link to the running program, else the running program's file
// (`invokedAs` itself when the kernel cannot tell).
std::string locateProgram(ProgramLookup& system, const char* invokedAs,
                          const std::vector<std::string>& environment);

// Puts the program in a bank's directory, at `path`, where nothing stands
// yet: a symbolic link to `installed`, or a copy of it (executable by all,
// flushed, removed again when it cannot be completed). False, with the
// system's error in `*problem`, when it cannot.
bool linkProgram(const std::string& installed, const std::string& path, std::string* problem);
bool copyProgram(const std::string& installed, const std::string& path, std::string* problem);

}  // namespace veskoran::platform
