// The file services the system uses, behind one interface so that tests can
// replace or wrap them (fail the Nth write, refuse a delete) without touching
// the real machine. Paths are byte strings in the form the settings give
// them: "\" and "/" both separate directories, and a leading drive "X:" names
// the root. Every result is reported; nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veskoran::platform {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class OpenStatus : std::uint8_t {
  Opened,
  NotFound,      // no such file or directory
  AccessDenied,  // refused by permissions or held exclusively by another program
  Failed,        // anything else: a directory, a device, out of handles
};

enum class OpenMode : std::uint8_t { Read, Write, ReadWrite };

enum class SeekFrom : std::uint8_t { Start, Current, End };

// The answer to a lock request on byte 0 of an open file.
enum class LockStatus : std::uint8_t {
  Granted,
  HeldByOther,   // another program (or another open file) holds the byte
  NoLocking,     // this file system cannot lock; callers treat it as granted
  Failed,        // the handle is unusable
};

// A call added here is forwarded in forwarding_file_system.h too.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file; never creates one. Sharing is allowed to
  // all. A FIFO, a device or a directory is refused with Failed, without
  // blocking on it.
  virtual OpenStatus openFile(std::string_view path, OpenMode mode, FileHandle* handle) = 0;
  // Creates an empty file for reading and writing, replacing an existing one.
  virtual OpenStatus createFile(std::string_view path, FileHandle* handle) = 0;
  // Opens an existing regular file for reading only when the path itself
  // names one: it is looked at before anything is opened, and a symbolic
  // link, a FIFO, a device or a directory is refused with Failed without
  // being opened, since a device may act on the open alone. A file system
  // that cannot look without opening refuses everything.
  virtual OpenStatus openPlainFile(std::string_view path, FileHandle* handle) {
    (void)path;
    *handle = kNoFile;
    return OpenStatus::Failed;
  }
  // Creates a file that does not exist yet, for reading and writing, never
  // through a symbolic link: Failed when the name is taken by anything, a
  // link included. A file system that cannot create exclusively creates
  // nothing.
  virtual OpenStatus createNewFile(std::string_view path, FileHandle* handle) {
    (void)path;
    *handle = kNoFile;
    return OpenStatus::Failed;
  }
  // createFile for a scratch file of the program's own (a temporary copy to
  // be renamed into place): the directories are found as createFile finds
  // them, but the name itself is used as written, never looked up without
  // regard to case, so that creating it needs no read of its directory (a
  // netmail directory can hold 100,000 names). A leftover of another case is
  // left where it is. Never opens what stands there already: a leftover of
  // the same name makes it fail with EEXIST (scratch_file.h removes it and
  // creates again). This default creates as createNewFile does.
  virtual OpenStatus createScratchFile(std::string_view path, FileHandle* handle) {
    return createNewFile(path, handle);
  }
  // deleteFile for a scratch file that createScratchFile or createNewFile
  // made: the name is used as written (only the directories are looked up
  // without regard to case), as they create it. This default deletes as
  // deleteFile does.
  virtual bool deleteScratchFile(std::string_view path) { return deleteFile(path); }
  // Opens a file for reading and writing, creating it empty only when it does
  // not exist; an existing file is never emptied, even by two programs that
  // race to create it.
  virtual OpenStatus openOrCreateFile(std::string_view path, FileHandle* handle) {
    OpenStatus status = openFile(path, OpenMode::ReadWrite, handle);
    return status == OpenStatus::NotFound ? createFile(path, handle) : status;
  }
  // openOrCreateFile for a name that openFile has just answered NotFound:
  // no name of any case stands there, so the name is created as written
  // (only the directories are looked up without regard to case) without a
  // second search of its directory; a file another program made meanwhile
  // is opened, never emptied. This default opens or creates as
  // openOrCreateFile does.
  virtual OpenStatus createMissingFile(std::string_view path, FileHandle* handle) {
    return openOrCreateFile(path, handle);
  }

  // Opens for reading a file that visitFiles has just named, by the
  // directory of its pattern and that name. The listing has already found it
  // a regular file, so it is not asked again; a name that is a symbolic link
  // by now is refused (NotFound or Failed), and one that has become a FIFO
  // cannot block the run. This default opens it as openFile does.
  virtual OpenStatus openListedFile(std::string_view path, FileHandle* handle) {
    return openFile(path, OpenMode::Read, handle);
  }

  // Reads up to `size` bytes at the current position; `*got` is what came
  // back (0 at the end of the file). False on an I/O error.
  virtual bool readFile(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) = 0;
  // Writes all `size` bytes at the current position; false unless all went.
  virtual bool writeFile(FileHandle handle, const void* data, std::size_t size) = 0;
  // Cuts the file at the current position.
  virtual bool truncateHere(FileHandle handle) = 0;
  // Moves the position; `*position` (optional) receives the new position,
  // so seeking 0 from End gives the size.
  virtual bool seekFile(FileHandle handle, std::int64_t offset, SeekFrom from,
                        std::uint64_t* position) = 0;
  // Positioned reads and writes: one call where a seek and a read or write
  // would be two. The position afterwards is not to be relied on (these
  // defaults move it; the POSIX ones leave it alone), so a caller that reads
  // or writes at the position does not mix the two on one handle.
  //
  // Reads up to `size` bytes from `offset`; `*got` is what came back, fewer
  // than `size` only at the end of the file (0 past it). False on an I/O
  // error.
  virtual bool readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                      std::size_t* got) {
    *got = 0;
    return seekFile(handle, static_cast<std::int64_t>(offset), SeekFrom::Start, nullptr) &&
           readFile(handle, buffer, size, got);
  }
  // Writes all `size` bytes at `offset`; false unless all went.
  virtual bool writeAt(FileHandle handle, std::uint64_t offset, const void* data,
                       std::size_t size) {
    return seekFile(handle, static_cast<std::int64_t>(offset), SeekFrom::Start, nullptr) &&
           writeFile(handle, data, size);
  }
  // Cuts (or extends with zeros) the file to `size` bytes.
  virtual bool truncateAt(FileHandle handle, std::uint64_t size) {
    return seekFile(handle, static_cast<std::int64_t>(size), SeekFrom::Start, nullptr) &&
           truncateHere(handle);
  }

  // Flushes the file's data to the disk.
  virtual bool syncFile(FileHandle handle) = 0;
  // Flushes the file's data but not what only describes it (its times):
  // safe only for bytes written over room the file already held and had
  // flushed, neither past its flushed size nor into room never written. A
  // file system that cannot tell the two apart flushes the whole file.
  virtual bool syncFileData(FileHandle handle) { return syncFile(handle); }
  virtual void closeFile(FileHandle handle) = 0;

  virtual bool deleteFile(std::string_view path) = 0;
  // Renames `from` over `to`, replacing it; both in the same file system.
  virtual bool renameFile(std::string_view from, std::string_view to) = 0;
  // renameFile onto a name that visitFiles has just given, by the directory of
  // its pattern and that name: the name stands as written, so it is not
  // looked up again. This default renames as renameFile does.
  virtual bool renameOverListed(std::string_view from, std::string_view to) {
    return renameFile(from, to);
  }
  // Whether this program may write to a file that visitFiles has just named
  // (the listing found it a regular file), asked without opening it where the
  // platform can. This default opens it for writing and closes it again.
  virtual bool mayWriteListed(std::string_view path) {
    FileHandle handle = kNoFile;
    if (openFile(path, OpenMode::Write, &handle) != OpenStatus::Opened) return false;
    closeFile(handle);
    return true;
  }
  // Whether this program may create, rename and delete files in an existing
  // directory (write and search permission, a file system mounted for
  // writing), asked without changing anything; lastError() says why not.
  // Only a dry run asks: the run itself finds out by trying. This default
  // cannot tell and says true.
  virtual bool mayChangeDirectory(std::string_view directory) {
    static_cast<void>(directory);
    return true;
  }
  // The room left on the file system that holds `directory`, as this
  // program may use it: for a dry run that must refuse a write the disk
  // could not take. False when this file system cannot tell.
  struct SpaceLeft {
    std::uint64_t fileSystem = 0;  // tells file systems apart
    std::uint64_t blockSize = 0;   // what a file's data is allotted in
    std::uint64_t blocks = 0;      // free blocks of that size
    std::uint64_t files = 0;       // free entries for new files
  };
  virtual bool spaceLeft(std::string_view directory, SpaceLeft* space) {
    static_cast<void>(directory);
    static_cast<void>(space);
    return false;
  }
  // The disk room a file holds, its room kept beyond its end (reserveRoom)
  // included. False where the platform cannot tell, or nothing is there.
  virtual bool roomHeld(std::string_view path, std::uint64_t* bytes) {
    static_cast<void>(path);
    *bytes = 0;
    return false;
  }
  // Flushes a directory, so that the files created, renamed or deleted in it
  // stay so across a power cut. `directory` is a directory path as the
  // settings give one (a trailing separator is allowed); empty names the
  // current directory.
  virtual bool syncDirectory(std::string_view directory) = 0;
  // Makes one directory (its parent must exist). False when it cannot be
  // made or something already stands there. The clearing run never makes
  // one; the sysop's tool does when it sets up a bank.
  [[nodiscard]] virtual bool createDirectory(std::string_view) { return false; }
  // Whether two paths name one and the same existing file, however they are
  // spelled (case, drive letter, separators, links). This default knows only
  // the spelling; a platform that can tell files apart overrides it.
  virtual bool sameFile(std::string_view first, std::string_view second) {
    return first == second;
  }
  // Which file a path names, as sameFile compares them: `*known` false when
  // nothing is there. False when this file system cannot tell files apart
  // that way (the caller compares pairs with sameFile instead).
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  virtual bool identify(std::string_view path, FileIdentity* identity, bool* known) {
    static_cast<void>(path);
    static_cast<void>(identity);
    static_cast<void>(known);
    return false;
  }
  // Which file an open handle is, as identify tells files apart, from what
  // its open learnt: no call is made. False where this file system cannot
  // tell (the caller identifies the path instead).
  virtual bool identifyOpen(FileHandle handle, FileIdentity* identity) {
    static_cast<void>(handle);
    static_cast<void>(identity);
    return false;
  }
  // Allocates disk room for the `length` bytes after `offset` without
  // changing the file's size, so that later writes into that room succeed
  // on a disk that has filled up meanwhile. Readers see the file as before.
  // False where the disk or the platform cannot (nothing is changed). This
  // default cannot.
  virtual bool reserveRoom(FileHandle handle, std::uint64_t offset, std::uint64_t length) {
    static_cast<void>(handle);
    static_cast<void>(offset);
    static_cast<void>(length);
    return false;
  }
  // Keeps one listing of `directory` (as the settings give it, a trailing
  // separator allowed) until releaseListing: a name not found there as
  // written is looked for without regard to case in that listing, read at
  // the first such lookup, instead of in a fresh one each time. A name made
  // there by createMissingFile joins them; any other create, a rename or a
  // delete through this file system drops them, to be read again.
  // Only for a directory no other program gives names to meanwhile (the
  // bank's, as a run opens its files): a name given there by another program
  // after the listing is found only as written. This default keeps nothing.
  virtual void holdListing(std::string_view directory) { static_cast<void>(directory); }
  virtual void releaseListing() {}

  // Whether an open file still has a name: false once it was deleted, or
  // another file renamed over it. This default cannot tell and says true.
  virtual bool stillNamed(FileHandle handle) {
    static_cast<void>(handle);
    return true;
  }

  // Byte 0 of an open file (one byte at offset 0). tryLock answers at once;
  // waitLock returns only when the lock is granted or cannot be had at all.
  virtual LockStatus tryLockByte0(FileHandle handle) = 0;
  virtual LockStatus waitLockByte0(FileHandle handle) = 0;
  virtual LockStatus unlockByte0(FileHandle handle) = 0;

  // The system's error number (errno, or kNotRegularFile from
  // system_error.h) of the last call of this file system that failed; 0
  // when none has or this file system cannot tell. Read it right after the
  // call whose failure is to be reported: a later failure replaces it.
  virtual int lastError() const { return 0; }

  // A directory path as the settings give one, with each component that does
  // not exist as written replaced by the entry of its directory that matches
  // it but for case; separators, drive and a trailing separator kept as
  // written. A scan names the files it lists on this, so that every later
  // call on a listed name (open, access check, rename, delete) finds it as
  // written, through one resolved name. This default answers the path as it
  // is.
  virtual std::string resolveDirectoryName(std::string_view directory) {
    return std::string(directory);
  }

  // Hands `visit` the regular files (no directories, symbolic links, FIFOs
  // or devices; no names beginning with ".") of the directory part of
  // `pattern` whose names match its last component ("*" and "?" wildcards,
  // ASCII case ignored), one name at a time as the directory is read, in
  // directory order; nothing is gathered first, so memory does not grow with
  // the directory. A missing directory gives no names. `visit` may open,
  // rewrite or delete the file it is given; a file created in the directory
  // meanwhile may or may not be visited (as readdir(3) leaves it open).
  using VisitName = std::function<void(std::string_view name)>;
  virtual void visitFiles(std::string_view pattern, const VisitName& visit) = 0;

  // The names visitFiles gives, gathered.
  std::vector<std::string> findFiles(std::string_view pattern) {
    std::vector<std::string> names;
    visitFiles(pattern, [&names](std::string_view name) { names.emplace_back(name); });
    return names;
  }
};

// Waits for byte 0 of an open file, asking again should a wait come back
// with the byte still held. True once it is held, or when the file system has
// no locking (which counts as granted); false when the handle cannot be
// locked at all.
inline bool waitForByte0(FileSystem& files, FileHandle handle) {
  for (;;) {
    switch (files.waitLockByte0(handle)) {
      case LockStatus::Granted:
      case LockStatus::NoLocking:
        return true;
      case LockStatus::HeldByOther:
        continue;
      case LockStatus::Failed:
        return false;
    }
  }
}

}  // namespace veskoran::platform
