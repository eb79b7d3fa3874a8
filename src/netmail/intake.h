// Taking in a file that the central bank sends as a file attach: the file the
// subject names is moved into the bank directory.
#pragma once

#include "netmail/intake_result.h"
#include "config/settings.h"
#include "netmail/netmail_header.h"
#include "platform/failure_note.h"
#include "platform/file_system.h"

namespace veskoran {

// Copies the source named by the subject of the message `header` heads into the bank
// directory under its last path component, through a flushed temporary file
// renamed over the target (a copy a stopped intake left under its name is
// removed first); only once the bank directory is flushed is the source
// deleted, and its directory flushed after it.
//
// The file goes into the bank directory exactly once, or its message is to
// stay: only "no such file" in a secfile directory that is there counts as
// missing. Any other failure (a failing disk, no permission, secfile itself
// missing, a copy or a deletion that cannot be made to last) answers
// NotCopied, SourceUnreadable or SourceKept, with the failed call's file and
// error noted and in `*failure`.
//
// Whoever can deliver netmail can write such a subject, so the intake
// refuses, keeping the source and changing nothing:
// - a target name that is empty, "." or "..", or one of the bank's own files
//   (BANKINFO.BBS, or any VESKORAN.* name: the registers, the log, the
//   journal and the intake's temporary file), in any case;
// - a subject with a ".." component, and a full path ("X:\..." or "/...")
//   whose directory is not the secfile directory itself (the current
//   directory when secfile is empty), however it is spelled;
// - a source that is not a regular file: a symbolic link, a FIFO, a device
//   or a directory is refused without being opened.
// REQUIRES: the settled register held, so that no other run is mid-intake.
[[nodiscard]] IntakeResult takeInAttachedFile(platform::FileSystem& files, const Settings& settings,
                                              const NetmailHeader& header, FailureNotes& failures,
                                              IntakeFailure* failure);

}  // namespace veskoran
