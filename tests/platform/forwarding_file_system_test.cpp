// ForwardingFileSystem hands each call to the same call of the file system
// below, with its arguments, and hands back its answer and what it wrote
// through the pointers: not to a neighbour (createScratchFile to
// createFile), not to FileSystem's default built of other calls (readAt of
// a seek and a read), not with an argument dropped.
#include "platform/forwarding_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace veskoran::platform {
namespace {

// Writes down every call with its arguments and answers each with values of
// its own, so that an answer shows which call gave it.
class RecordingFileSystem : public FileSystem {
 public:
  // Calls in the order they arrive, each as its name and arguments joined by spaces. The tests
  // read it directly after a call has gone through the forwarder.
  std::vector<std::string> calls;

  // The mode is recorded as its number, so a forwarder that passed another mode would change the
  // text: ReadWrite arrives as 2 and gives "openFile A/B.MSG 2".
  OpenStatus openFile(std::string_view path, OpenMode mode, FileHandle* handle) override {
    return opened("openFile " + std::string(path) + " " +
                      std::to_string(static_cast<int>(mode)),
                  handle, 11, OpenStatus::AccessDenied);
  }
  OpenStatus createFile(std::string_view path, FileHandle* handle) override {
    return opened("createFile " + std::string(path), handle, 12, OpenStatus::Opened);
  }
  OpenStatus openPlainFile(std::string_view path, FileHandle* handle) override {
    return opened("openPlainFile " + std::string(path), handle, 13, OpenStatus::NotFound);
  }
  OpenStatus createNewFile(std::string_view path, FileHandle* handle) override {
    return opened("createNewFile " + std::string(path), handle, 14, OpenStatus::Opened);
  }
  // A failing status is answered together with a handle, here 15, so the row also shows that the
  // handle comes back when the call did not succeed.
  OpenStatus createScratchFile(std::string_view path, FileHandle* handle) override {
    return opened("createScratchFile " + std::string(path), handle, 15, OpenStatus::Failed);
  }
  bool deleteScratchFile(std::string_view path) override {
    return said("deleteScratchFile " + std::string(path), true);
  }
  OpenStatus openOrCreateFile(std::string_view path, FileHandle* handle) override {
    return opened("openOrCreateFile " + std::string(path), handle, 16, OpenStatus::Opened);
  }
  // This shares the status Failed with createScratchFile, so the handle is what tells the two
  // answers apart: 40 here, 15 there. Keep the handle numbers of the opening calls distinct when
  // adding one.
  OpenStatus createMissingFile(std::string_view path, FileHandle* handle) override {
    return opened("createMissingFile " + std::string(path), handle, 40, OpenStatus::Failed);
  }
  OpenStatus openListedFile(std::string_view path, FileHandle* handle) override {
    return opened("openListedFile " + std::string(path), handle, 17, OpenStatus::NotFound);
  }
  // Writes one byte and a count of 3 whatever size was asked, so the buffer needs room for at
  // least one byte and got must not be null. The count differs from the requested 8, so a
  // forwarder that reported the size asked for would not match.
  bool readFile(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override {
    static_cast<char*>(buffer)[0] = 'r';
    *got = 3;
    return said("readFile " + std::to_string(handle) + " " + std::to_string(size), true);
  }
  // The data is turned into text with its explicit size, so it needs no terminating zero, and one
  // string checks both arguments: a size of 2 instead of 3 would record "ab" and not "abc".
  bool writeFile(FileHandle handle, const void* data, std::size_t size) override {
    return said("writeFile " + std::to_string(handle) + " " +
                    std::string(static_cast<const char*>(data), size),
                false);
  }
  bool truncateHere(FileHandle handle) override {
    return said("truncateHere " + std::to_string(handle), true);
  }
  bool seekFile(FileHandle handle, std::int64_t offset, SeekFrom from,
                std::uint64_t* position) override {
    // A caller may pass null when it does not want the new position; the recorded call and the
    // answer stay the same.
    if (position != nullptr) *position = 77;
    return said("seekFile " + std::to_string(handle) + " " + std::to_string(offset) + " " +
                    std::to_string(static_cast<int>(from)),
                true);
  }
  // Answers false yet still fills the buffer and the count, so the row proves that both outputs
  // come back even with a failing answer. If the call were made of a seek and a read instead, the
  // record would hold seekFile and readFile, and the output would be 'r' and 3 in place of 'p' and
  // 4.
  bool readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* got) override {
    static_cast<char*>(buffer)[0] = 'p';
    *got = 4;
    return said("readAt " + std::to_string(handle) + " " + std::to_string(offset) + " " +
                    std::to_string(size),
                false);
  }
  bool writeAt(FileHandle handle, std::uint64_t offset, const void* data,
               std::size_t size) override {
    return said("writeAt " + std::to_string(handle) + " " + std::to_string(offset) + " " +
                    std::string(static_cast<const char*>(data), size),
                true);
  }
  // The answer is the opposite of truncateHere's, and the size is part of the record, so neither
  // call can stand in for the other unnoticed.
  bool truncateAt(FileHandle handle, std::uint64_t size) override {
    return said("truncateAt " + std::to_string(handle) + " " + std::to_string(size), false);
  }
  bool syncFile(FileHandle handle) override {
    return said("syncFile " + std::to_string(handle), false);
  }
  // Answers true where syncFile answers false, so that swapping the two flushes changes the answer
  // as well as the recorded name.
  bool syncFileData(FileHandle handle) override {
    return said("syncFileData " + std::to_string(handle), true);
  }
  // There is no answer to compare, so the entry in calls is the sole proof that the close reached
  // this object.
  void closeFile(FileHandle handle) override {
    calls.push_back("closeFile " + std::to_string(handle));
  }
  bool deleteFile(std::string_view path) override {
    return said("deleteFile " + std::string(path), false);
  }
  bool renameFile(std::string_view from, std::string_view to) override {
    return said("renameFile " + std::string(from) + " " + std::string(to), true);
  }
  // Both renames take the same two names, so this one answers false against renameFile's true. The
  // names are recorded in the order received: a swap would read "T F" instead of "F T".
  bool renameOverListed(std::string_view from, std::string_view to) override {
    return said("renameOverListed " + std::string(from) + " " + std::string(to), false);
  }
  bool mayWriteListed(std::string_view path) override {
    return said("mayWriteListed " + std::string(path), false);
  }
  bool mayChangeDirectory(std::string_view directory) override {
    return said("mayChangeDirectory " + std::string(directory), false);
  }
  // Four different values, one for each field, let the row see a field that was lost or exchanged
  // on the way back.
  bool spaceLeft(std::string_view directory, SpaceLeft* space) override {
    *space = {1, 2, 3, 4};
    return said("spaceLeft " + std::string(directory), true);
  }
  bool roomHeld(std::string_view path, std::uint64_t* bytes) override {
    *bytes = 4096;
    return said("roomHeld " + std::string(path), true);
  }
  bool syncDirectory(std::string_view directory) override {
    return said("syncDirectory " + std::string(directory), false);
  }
  bool createDirectory(std::string_view directory) override {
    return said("createDirectory " + std::string(directory), true);
  }
  bool sameFile(std::string_view first, std::string_view second) override {
    return said("sameFile " + std::string(first) + " " + std::string(second), true);
  }
  // Two outputs are set besides the answer. The identity 8, 9 differs from the 6, 7 of
  // identifyOpen, so the numbers show which of the two calls filled it in.
  bool identify(std::string_view path, FileIdentity* identity, bool* known) override {
    *identity = {8, 9};
    *known = true;
    return said("identify " + std::string(path), true);
  }
  bool identifyOpen(FileHandle handle, FileIdentity* identity) override {
    *identity = {6, 7};
    return said("identifyOpen " + std::to_string(handle), true);
  }
  // Offset and length have the same type, so the compiler would accept them swapped; their order
  // in the recorded text is what catches it.
  bool reserveRoom(FileHandle handle, std::uint64_t offset, std::uint64_t length) override {
    return said("reserveRoom " + std::to_string(handle) + " " + std::to_string(offset) + " " +
                    std::to_string(length),
                true);
  }
  void holdListing(std::string_view directory) override {
    calls.push_back("holdListing " + std::string(directory));
  }
  void releaseListing() override { calls.push_back("releaseListing"); }
  bool stillNamed(FileHandle handle) override {
    return said("stillNamed " + std::to_string(handle), false);
  }
  // The three lock calls take the same argument and each gives a different status, none of them
  // the status of its neighbours, so a mix-up shows in the answer too.
  LockStatus tryLockByte0(FileHandle handle) override {
    calls.push_back("tryLockByte0 " + std::to_string(handle));
    return LockStatus::HeldByOther;
  }
  LockStatus waitLockByte0(FileHandle handle) override {
    calls.push_back("waitLockByte0 " + std::to_string(handle));
    return LockStatus::NoLocking;
  }
  LockStatus unlockByte0(FileHandle handle) override {
    calls.push_back("unlockByte0 " + std::to_string(handle));
    return LockStatus::Failed;
  }
  // A const method cannot append to calls, so this one leaves no record. It therefore has no row
  // in the table and is checked by a test of its own, through the value 28.
  int lastError() const override { return 28; }
  // The returned name has nothing in common with the argument, so a forwarder that merely gave the
  // directory back as written would fail.
  std::string resolveDirectoryName(std::string_view directory) override {
    calls.push_back("resolveDirectoryName " + std::string(directory));
    return "RESOLVED/";
  }
  // The visitor runs twice before this returns, so the caller may collect names in a local
  // variable. Two names, not one, show that the visit goes on after the first and keeps its order.
  void visitFiles(std::string_view pattern, const VisitName& visit) override {
    calls.push_back("visitFiles " + std::string(pattern));
    visit("ONE.MSG");
    visit("TWO.MSG");
  }

 private:
  // Common end of the opening calls: records the text, then sets the handle whatever the status
  // is. The handle pointer must not be null.
  OpenStatus opened(std::string call, FileHandle* handle, FileHandle given, OpenStatus status) {
    calls.push_back(std::move(call));
    *handle = given;
    return status;
  }
  // Common end of the calls that answer with a bool. Calls that return nothing or another type
  // push to calls themselves.
  bool said(std::string call, bool answer) {
    calls.push_back(std::move(call));
    return answer;
  }
};

// Joins status and handle so that one comparison covers both: AccessDenied with handle 11 becomes
// "2 handle 11". The numbers in the table follow the enum's order, so reordering OpenStatus
// changes the expected texts.
std::string text(OpenStatus status, FileHandle handle) {
  return std::to_string(static_cast<int>(status)) + " handle " + std::to_string(handle);
}

// One row of the table. The expected texts are compared with std::string values, so their contents
// count and not the pointers.
struct Forwarded {
  const char* name;
  std::function<std::string(FileSystem&)> call;  // makes the call; its answer as text
  const char* expectedCall;                      // as the file system below saw it
  const char* expectedAnswer;
};

// A call is covered only through its row, so a new one in FileSystem needs an override in the
// recorder, with an answer unlike its neighbours', and a row here.
TEST(ForwardingFileSystem, HandsEveryCallWithItsArgumentsAndAnswerToTheFileSystemBelow) {
  // Builds the row's function for the opening calls that take just a path and a handle; openFile
  // also takes a mode and is written out by hand. Calling a virtual method through a member
  // pointer still dispatches on the object, so &FileSystem::createFile reaches the forwarder's
  // override.
  const auto open = [](OpenStatus (FileSystem::*call)(std::string_view, FileHandle*)) {
    // The member pointer is captured by value because the outer lambda has returned long before
    // the row is run.
    return [call](FileSystem& files) {
      FileHandle handle = kNoFile;
      OpenStatus status = (files.*call)("A/B.MSG", &handle);
      return text(status, handle);
    };
  };
  // Rows capture this lambda by reference, which holds because the table is used up within the
  // same function.
  const auto yes = [](bool answer) { return std::string(answer ? "true" : "false"); };
  const std::vector<Forwarded> table = {
      {"openFile",
       [](FileSystem& files) {
         FileHandle handle = kNoFile;
         OpenStatus status = files.openFile("A/B.MSG", OpenMode::ReadWrite, &handle);
         return text(status, handle);
       },
       "openFile A/B.MSG 2", "2 handle 11"},
      {"createFile", open(&FileSystem::createFile), "createFile A/B.MSG", "0 handle 12"},
      {"openPlainFile", open(&FileSystem::openPlainFile), "openPlainFile A/B.MSG",
       "1 handle 13"},
      {"createNewFile", open(&FileSystem::createNewFile), "createNewFile A/B.MSG",
       "0 handle 14"},
      {"createScratchFile", open(&FileSystem::createScratchFile), "createScratchFile A/B.MSG",
       "3 handle 15"},
      {"deleteScratchFile", [&](FileSystem& files) { return yes(files.deleteScratchFile("X")); },
       "deleteScratchFile X", "true"},
      {"openOrCreateFile", open(&FileSystem::openOrCreateFile), "openOrCreateFile A/B.MSG",
       "0 handle 16"},
      {"createMissingFile", open(&FileSystem::createMissingFile), "createMissingFile A/B.MSG",
       "3 handle 40"},
      {"openListedFile", open(&FileSystem::openListedFile), "openListedFile A/B.MSG",
       "1 handle 17"},
      {"readFile",
       [&](FileSystem& files) {
         // The answer joins the bool, the count and the first byte: true, 3 and 'r' give "true
         // 3r". The buffer starts zeroed, so the 'r' can only have been written by the call.
         char buffer[8] = {};
         std::size_t got = 0;
         bool read = files.readFile(5, buffer, sizeof buffer, &got);
         return yes(read) + " " + std::to_string(got) + buffer[0];
       },
       "readFile 5 8", "true 3r"},
      {"writeFile", [&](FileSystem& files) { return yes(files.writeFile(5, "abc", 3)); },
       "writeFile 5 abc", "false"},
      {"truncateHere", [&](FileSystem& files) { return yes(files.truncateHere(5)); },
       "truncateHere 5", "true"},
      {"seekFile",
       [&](FileSystem& files) {
         std::uint64_t position = 0;
         // A negative offset shows that the sign survives the way down, and End, recorded as 2,
         // that the starting point does.
         bool moved = files.seekFile(5, -12, SeekFrom::End, &position);
         return yes(moved) + " " + std::to_string(position);
       },
       "seekFile 5 -12 2", "true 77"},
      {"readAt",
       [&](FileSystem& files) {
         char buffer[8] = {};
         std::size_t got = 0;
         // The size 6 is neither the buffer's 8 nor the answered count 4, so each number in the
         // row can have just one source.
         bool read = files.readAt(5, 4096, buffer, 6, &got);
         return yes(read) + " " + std::to_string(got) + buffer[0];
       },
       "readAt 5 4096 6", "false 4p"},
      {"writeAt", [&](FileSystem& files) { return yes(files.writeAt(5, 300, "xyz", 3)); },
       "writeAt 5 300 xyz", "true"},
      {"truncateAt", [&](FileSystem& files) { return yes(files.truncateAt(5, 190)); },
       "truncateAt 5 190", "false"},
      {"syncFile", [&](FileSystem& files) { return yes(files.syncFile(5)); }, "syncFile 5",
       "false"},
      {"syncFileData", [&](FileSystem& files) { return yes(files.syncFileData(6)); }, "syncFileData 6",
       "true"},
      {"closeFile",
       [](FileSystem& files) {
         // Nothing comes back, so the row expects empty text and relies on the recorded call.
         files.closeFile(5);
         return std::string();
       },
       "closeFile 5", ""},
      {"deleteFile", [&](FileSystem& files) { return yes(files.deleteFile("D")); },
       "deleteFile D", "false"},
      {"renameFile", [&](FileSystem& files) { return yes(files.renameFile("F", "T")); },
       "renameFile F T", "true"},
      {"renameOverListed",
       [&](FileSystem& files) { return yes(files.renameOverListed("F", "T")); },
       "renameOverListed F T", "false"},
      {"mayWriteListed", [&](FileSystem& files) { return yes(files.mayWriteListed("W")); },
       "mayWriteListed W", "false"},
      {"mayChangeDirectory",
       [&](FileSystem& files) { return yes(files.mayChangeDirectory("DIR/")); },
       "mayChangeDirectory DIR/", "false"},
      {"spaceLeft",
       [&](FileSystem& files) {
         FileSystem::SpaceLeft space;
         bool told = files.spaceLeft("DIR/", &space);
         // The fields are written without separators, which stays unambiguous because each value
         // is a single digit: 1, 2, 3, 4 give "1234", and two swapped fields would give another
         // order.
         return yes(told) + " " + std::to_string(space.fileSystem) +
                std::to_string(space.blockSize) + std::to_string(space.blocks) +
                std::to_string(space.files);
       },
       "spaceLeft DIR/", "true 1234"},
      {"roomHeld",
       [&](FileSystem& files) {
         std::uint64_t bytes = 0;
         bool told = files.roomHeld("R", &bytes);
         return yes(told) + " " + std::to_string(bytes);
       },
       "roomHeld R", "true 4096"},
      {"syncDirectory", [&](FileSystem& files) { return yes(files.syncDirectory("DIR/")); },
       "syncDirectory DIR/", "false"},
      {"createDirectory", [&](FileSystem& files) { return yes(files.createDirectory("NEW")); },
       "createDirectory NEW", "true"},
      {"sameFile", [&](FileSystem& files) { return yes(files.sameFile("a", "A")); },
       "sameFile a A", "true"},
      {"identify",
       [&](FileSystem& files) {
         FileSystem::FileIdentity identity;
         // Starts as false so that the "true" in the expected text must come from below.
         bool known = false;
         bool told = files.identify("I", &identity, &known);
         return yes(told) + " " + yes(known) + " " + std::to_string(identity.device) +
                std::to_string(identity.inode);
       },
       "identify I", "true true 89"},
      {"identifyOpen",
       [&](FileSystem& files) {
         FileSystem::FileIdentity identity;
         bool told = files.identifyOpen(4, &identity);
         return yes(told) + " " + std::to_string(identity.device) + std::to_string(identity.inode);
       },
       "identifyOpen 4", "true 67"},
      {"reserveRoom", [&](FileSystem& files) { return yes(files.reserveRoom(5, 100, 8192)); },
       "reserveRoom 5 100 8192", "true"},
      {"holdListing",
       [](FileSystem& files) {
         files.holdListing("bank/");
         return std::string();
       },
       "holdListing bank/", ""},
      {"releaseListing",
       [](FileSystem& files) {
         files.releaseListing();
         return std::string();
       },
       "releaseListing", ""},
      {"stillNamed", [&](FileSystem& files) { return yes(files.stillNamed(5)); },
       "stillNamed 5", "false"},
      {"tryLockByte0",
       [](FileSystem& files) { return std::to_string(static_cast<int>(files.tryLockByte0(5))); },
       "tryLockByte0 5", "1"},
      {"waitLockByte0",
       [](FileSystem& files) { return std::to_string(static_cast<int>(files.waitLockByte0(5))); },
       "waitLockByte0 5", "2"},
      {"unlockByte0",
       [](FileSystem& files) { return std::to_string(static_cast<int>(files.unlockByte0(5))); },
       "unlockByte0 5", "3"},
      {"resolveDirectoryName",
       [](FileSystem& files) { return files.resolveDirectoryName("dir/"); },
       "resolveDirectoryName dir/", "RESOLVED/"},
      {"visitFiles",
       [](FileSystem& files) {
         std::string names;
         // The visitor must reach the recorder unharmed: each name it is handed is appended with a
         // semicolon, so a dropped, repeated or reordered name changes the text.
         files.visitFiles("NET/*.MSG", [&](std::string_view name) {
           names += std::string(name) + ";";
         });
         return names;
       },
       "visitFiles NET/*.MSG", "ONE.MSG;TWO.MSG;"},
  };
  for (const Forwarded& row : table) {
    SCOPED_TRACE(row.name);
    // A new recorder for each row starts with no calls, so rows cannot influence each other and
    // their order does not matter.
    RecordingFileSystem below;
    ForwardingFileSystem files(below);
    // This comparison makes the call, so it has to come before the one that reads the record.
    // EXPECT lets the remaining rows run after a mismatch, and the trace names the row.
    EXPECT_EQ(row.call(files), row.expectedAnswer);
    // The whole list is compared, not just its last entry, so an extra call below fails the row as
    // surely as a missing one.
    EXPECT_EQ(below.calls, std::vector<std::string>{row.expectedCall});
  }
}

TEST(ForwardingFileSystem, AnswersTheLastErrorOfTheFileSystemBelow) {
  RecordingFileSystem below;
  // Built const to show that the error can be asked for through a const forwarder.
  const ForwardingFileSystem files(below);
  EXPECT_EQ(files.lastError(), 28);
}

}  // namespace
}  // namespace veskoran::platform
