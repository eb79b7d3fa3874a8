/*
 * Runs the bank's own dispatch loop against an in-memory overlay of the disk, then turns what the
 * overlay refused into advice for the operator. runDry comes first: it fills the overlay's failure
 * list as a side effect and returns the exit code, message count and unhandled names. reportDryRun
 * then needs that result together with the same overlay, and sorts the failures by error number to
 * choose each fix. It falls back on the exit code only when the report holds no problem.
 */
#include "dry_run/dry_run.h"

#include <cerrno>

#include "io/file_io.h"
#include "platform/system_error.h"

namespace veskoran::morva {
namespace {

// Keeps the trailing separator, so the root survives: "/in/a.msg" gives "/in/", "/a.msg" gives
// "/", and a bare "a.msg" gives ".".
std::string directoryOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? std::string_view(".") : path.substr(0, cut + 1));
}

// These strings must match the call names the overlay records. Such calls alter a directory entry,
// so the permission that counts is the directory's, not the file's.
bool changesADirectory(const std::string& call) {
  return call == "create" || call == "delete" || call == "rename" || call == "rename to";
}

// A failure the run meets in the normal course of things: a file it asks
// for that is not there yet is made, or was never needed. Those that
// matter (the account file, CONFIG.RA, a base) are named by the checks of
// their own before the dry run.
bool expected(const OverlayFileSystem::FailedCall& failure) {
  // ENOENT from "create" or "rename to" does not pass as expected: there the target directory is
  // missing, which reportFailure explains.
  return failure.error == ENOENT && (failure.call == "open" || failure.call == "open for writing");
}

void reportFailure(const OverlayFileSystem::FailedCall& failure, platform::FileSystem& files,
                   CheckReport& report) {
  const std::string cause = platform::systemErrorText(failure.error);
  const std::string directory = directoryOf(failure.path);
  const std::string what = "the run would fail to " + failure.call + " " + failure.path + ": " + cause;
  switch (failure.error) {
    // The overlay records a wait for a held lock with error 0, as no call has failed.
    case 0:
      report.warning(failure.path +
                     " is locked by another program (a BBS tool, or a run): the run would wait until it is "
                     "let go");
      return;
    case ENOSPC:
      report.problem(what, "make room on the file system that holds " + directory + " (df " + directory +
                               " shows what is left)");
      return;
    case EROFS:
      report.problem(what, "mount the file system that holds " + directory + " for writing");
      return;
    case EACCES:
    case EPERM:
      if (changesADirectory(failure.call)) {
        report.problem(what, "give the user who runs the bank write access to the directory " + directory,
                       {"chmod u+rwx " + shellPath(withoutTrailingSeparators(directory)), ""});
      } else {
        report.problem(what, "give the user who runs the bank read and write access to " + failure.path,
                       {"chmod u+rw " + shellPath(failure.path), ""});
      }
      return;
    case ENOENT: {
      const std::string missing = missingPart(files, directory);
      report.problem(what + " (" + (missing.empty() ? directory : missing) + " does not exist)",
                     "set the setting that names " + directory +
                         " to the directory meant, or make it (mkdir -p " +
                         shellPath(withoutTrailingSeparators(directory)) + ")");
      return;
    }
    default:
      report.problem(what, "look at the file system that holds " + failure.path +
                               " (the system's own log names such errors)");
      return;
  }
}

}  // namespace

DryRun runDry(Tool& tool, const BankDirectory& bank, OverlayFileSystem& overlay,
              const std::function<void(RunState&)>& after,
              const std::function<void(const RunState&)>& before) {
  // The overlay takes the place of the disk here, while clock and environment stay the tool's own.
  platform::Platform platform{overlay, tool.clock, tool.environment, bank.runsAs};
  DryRun run;
  run.exitCode = runBank(platform, [&](RunState& state) {
    if (before) before(state);
    dispatchDraft(state);
    ++run.messages;
    // The outcome can be read only after dispatchDraft. It is noted before `after` runs, so a
    // change `after` makes to the state does not alter this list.
    if (state.outcome.kind == OutcomeKind::NotHandled) {
      const std::size_t cut = state.message.path.find_last_of("/\\");
      run.leftUnhandled.push_back(cut == std::string::npos ? state.message.path
                                                           : state.message.path.substr(cut + 1));
    }
    if (after) after(state);
  });
  return run;
}

int reportDryRun(const DryRun& run, const OverlayFileSystem& overlay, platform::FileSystem& disk,
                 CheckReport& report) {
  const int before = report.problems();
  std::vector<std::string> reported;
  for (const OverlayFileSystem::FailedCall& failure : overlay.failures()) {
    // A problem that names the directory also silences failures of files directly in it.
    if (expected(failure) || report.named(failure.path) || report.named(directoryOf(failure.path))) continue;
    // A call repeated with the same path and error is reported once; the same path with another
    // error is reported again.
    const std::string key = failure.call + failure.path + std::to_string(failure.error);
    bool again = false;
    for (const std::string& seen : reported) again = again || seen == key;
    if (again) continue;
    reported.push_back(key);
    reportFailure(failure, disk, report);
  }
  std::string left;
  for (const std::string& name : run.leftUnhandled) left += (left.empty() ? "" : ", ") + name;
  report.note("dry run (the run's own code, every write kept in memory): exit code " +
              std::to_string(run.exitCode) + ", " + std::to_string(run.messages) +
              (run.messages == 1 ? " message" : " messages") + " for the bank" +
              (left.empty() ? "" : ", left as they arrived: " + left));
  // Tests the whole report, not just what was added here: with two problems from earlier checks, a
  // bad exit code adds no third, since a cause may already be named.
  if ((run.exitCode != kExitNormal || !left.empty()) && report.problems() == 0) {
    report.problem("a run would end with exit code " + std::to_string(run.exitCode) +
                       (left.empty() ? "" : " and leave " + left + " as they arrived"),
                   "see morva plan for each message, and morva journal");
  }
  return report.problems() - before;
}

}  // namespace veskoran::morva
