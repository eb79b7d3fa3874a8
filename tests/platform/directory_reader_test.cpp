// The directory reader against readdir(3): the same entries in the same
// order, their types, its failures and its descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/directory_reader.h"
#include "support/test_platform.h"

namespace veskoran::platform {
namespace {

using testing::TempDir;
using testing::writeFileBytes;

using Listed = std::tuple<std::string, unsigned char, std::uint64_t>;

std::vector<Listed> readdirListing(const std::string& path) {
  std::vector<Listed> listed;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return listed;
  while (struct dirent* entry = ::readdir(dir)) {
    listed.emplace_back(entry->d_name, entry->d_type, entry->d_ino);
  }
  ::closedir(dir);
  return listed;
}

std::vector<Listed> readerListing(const std::string& path, int* error) {
  std::vector<Listed> listed;
  DirectoryReader reader;
  if (!reader.open(path)) return listed;
  DirectoryReader::Entry entry;
  while (reader.next(&entry)) listed.emplace_back(std::string(entry.name), entry.type, entry.inode);
  *error = reader.error();
  return listed;
}

// Entries of the process's own descriptor table, this count's own included.
std::size_t openDescriptors() { return readdirListing("/proc/self/fd").size(); }

// Many more entries than one read of 32 KiB holds, and names of every
// length a name can have.
TEST(DirectoryReader, ListsWhatReaddirListsInItsOrder) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::to_string(i);
    name.resize(40, 'n');
    writeFileBytes(dir.file(name), "");
  }
  for (std::size_t length = 1; length <= 255; ++length) {
    writeFileBytes(dir.file(std::string(length, static_cast<char>('a' + length % 26))), "");
  }
  int error = -1;
  const std::vector<Listed> listed = readerListing(dir.path(), &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(listed.size(), 3000u + 255u + 2u);  // "." and ".." as well
  EXPECT_EQ(listed, readdirListing(dir.path()));
}

TEST(DirectoryReader, GivesEachEntrysTypeAndInode) {
  TempDir dir;
  writeFileBytes(dir.file("FILE"), "x");
  dir.makeDir("SUB");
  ASSERT_EQ(::symlink("FILE", dir.file("LINK").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, unsigned char>> expected = {
      {"FILE", DT_REG}, {"SUB", DT_DIR}, {"LINK", DT_LNK}, {"PIPE", DT_FIFO}};
  int error = -1;
  const std::vector<Listed> listed = readerListing(dir.path(), &error);
  for (const auto& [name, type] : expected) {
    SCOPED_TRACE(name);
    struct stat info;
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &info), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), Listed{name, type, info.st_ino}), 1);
  }
  EXPECT_EQ(listed.size(), expected.size() + 2);
}

TEST(DirectoryReader, WhatCannotBeOpenedFailsWithTheSystemsError) {
  TempDir dir;
  writeFileBytes(dir.file("FILE"), "x");
  const std::vector<std::pair<std::string, int>> cases = {
      {dir.file("MISSING"), ENOENT}, {dir.file("FILE"), ENOTDIR}, {dir.file("FILE/SUB"), ENOTDIR}};
  const std::size_t before = openDescriptors();
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    DirectoryReader reader;
    errno = 0;
    EXPECT_FALSE(reader.open(path));
    EXPECT_EQ(errno, error);
    EXPECT_EQ(reader.descriptor(), -1);
    DirectoryReader::Entry entry;
    EXPECT_FALSE(reader.next(&entry));
    EXPECT_NE(reader.error(), 0);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// One descriptor, not inherited by a program started meanwhile, closed by
// the next open and when the reader goes, also in the middle of a listing.
TEST(DirectoryReader, HoldsOneDescriptorUntilItGoes) {
  TempDir dir;
  const std::string first = dir.makeDir("FIRST");
  const std::string second = dir.makeDir("SECOND");
  const std::size_t before = openDescriptors();
  {
    DirectoryReader reader;
    ASSERT_TRUE(reader.open(first));
    EXPECT_NE(::fcntl(reader.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(reader.open(second));
    EXPECT_EQ(openDescriptors(), before + 1);
    DirectoryReader::Entry entry;
    ASSERT_TRUE(reader.next(&entry));
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The kernel answers ENOENT for a directory removed while it is read; that
// is its end, as readdir(3) takes it, not a failed read.
TEST(DirectoryReader, DirectoryRemovedWhileOpenEndsWithoutError) {
  TempDir dir;
  const std::string gone = dir.makeDir("GONE");
  DirectoryReader reader;
  ASSERT_TRUE(reader.open(gone));
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  DirectoryReader::Entry entry;
  EXPECT_FALSE(reader.next(&entry));
  EXPECT_EQ(reader.error(), 0);
}

}  // namespace
}  // namespace veskoran::platform
