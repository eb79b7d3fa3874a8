// Lookup and credit in an account file of 100,000 accounts. The lookup reads
// the records in large blocks; these figures show what one lookup costs at
// the front, in the middle and at the end of a big bank's file, and what a
// credit costs with its flush.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "draft/ledger.h"
#include "platform/posix_file_system.h"
#include "text/bytes.h"

namespace {

using veskoran::CountedString;
using veskoran::LedgerHeader;
using veskoran::LedgerRecord;

constexpr int kAccounts = 100000;

std::string accountName(int index) { return "Account holder " + std::to_string(index); }

// One account file for all benchmarks, in a directory of its own.
class BenchLedger {
 public:
  BenchLedger() {
    char pattern[] = "/tmp/vkbench.XXXXXX";
    directory_ = ::mkdtemp(pattern) ? pattern : "/tmp";
    path_ = veskoran::ledgerPath(directory_ + "/");

    std::vector<std::uint8_t> bytes(LedgerHeader::kSize + std::size_t{kAccounts} * LedgerRecord::kSize);
    veskoran::putU16(bytes.data(), LedgerHeader::kFormat);
    for (int i = 0; i < kAccounts; ++i) {
      std::uint8_t* record = bytes.data() + LedgerHeader::kSize + std::size_t(i) * LedgerRecord::kSize;
      std::string name = accountName(i);
      record[0] = static_cast<std::uint8_t>(name.size());
      name.copy(reinterpret_cast<char*>(record + 1), name.size());
      veskoran::putU32(record + LedgerRecord::kBalance, 1000);
      record[LedgerRecord::kCheckByte] = veskoran::recordCheckByte(record);
    }
    veskoran::platform::FileHandle handle = veskoran::platform::kNoFile;
    if (files_.createFile(path_, &handle) == veskoran::platform::OpenStatus::Opened) {
      files_.writeFile(handle, bytes.data(), bytes.size());
      files_.closeFile(handle);
    }
  }
  ~BenchLedger() {
    std::error_code ignored;
    if (directory_ != "/tmp") std::filesystem::remove_all(directory_, ignored);
  }

  veskoran::platform::PosixFileSystem& files() { return files_; }
  const std::string& path() const { return path_; }

 private:
  veskoran::platform::PosixFileSystem files_;
  std::string directory_;
  std::string path_;
};

BenchLedger& ledger() {
  static BenchLedger instance;
  return instance;
}

// Argument: the index of the account looked up; kAccounts looks up a name
// that is not there, which reads the whole file.
void BM_FindAccount(benchmark::State& state) {
  auto index = static_cast<int>(state.range(0));
  CountedString name(index < kAccounts ? accountName(index) : std::string("Nobody at all"));
  for (auto _ : state) {
    bool found = veskoran::findAccount(ledger().files(), ledger().path(), name);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{index + 1} * LedgerRecord::kSize);
}
BENCHMARK(BM_FindAccount)->Arg(0)->Arg(kAccounts / 2)->Arg(kAccounts - 1)->Arg(kAccounts)
    ->Unit(benchmark::kMicrosecond);

void BM_CreditLastAccount(benchmark::State& state) {
  CountedString payee(accountName(kAccounts - 1));
  CountedString remitter(accountName(0));
  for (auto _ : state) {
    auto result = veskoran::creditAccount(ledger().files(), ledger().path(), 'S', payee, remitter, 1);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CreditLastAccount)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
