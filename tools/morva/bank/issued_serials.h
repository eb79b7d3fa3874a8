// The serials this bank has issued drafts under: VESKORAN.ISS beside its
// account file, entries of the registers' form (the remitter's bank and the
// serial, draft/key_register.h), only ever appended to. The central bank
// drops a second draft with the same bank and serial as a duplicate, and a
// payee's bank finds it settled already: a serial used twice loses the
// money of the second draft. So `morva draft --debit` refuses a serial found
// here, and records a new one, flushed, before it takes the money: whatever
// stops the tool, no debit stands whose serial is not recorded. A serial
// recorded whose debit never followed (the tool stopped, or the debit could
// not be written) is only a number that is not used again.
//
// The file is read and changed only under the account file's byte-0 lock,
// so that two drafts issued at once cannot both take one serial.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "draft/key_register.h"
#include "platform/file_system.h"

namespace veskoran::morva {

// "VESKORAN.ISS"
extern const char kIssuedSerialsName[];

// The file beside the account file `ledgerPath`.
std::string issuedSerialsPath(std::string_view ledgerPath);

enum class SerialUse : std::uint8_t { Fresh, Used, Failed };

// Whether `key` is among the whole entries of the file, read in pieces
// through to its end. A file that does not exist holds nothing; one that
// cannot be read answers Failed with `*problem` set.
[[nodiscard]] SerialUse lookUpIssuedSerial(platform::FileSystem& files, const std::string& path,
                                           const DupEntry& key, std::string* problem);

// Appends `key` and flushes it (and the directory, when the file is
// created). False with `*problem` set when it may not be on the disk.
[[nodiscard]] bool recordIssuedSerial(platform::FileSystem& files, const std::string& path,
                                      const DupEntry& key, std::string* problem);

}  // namespace veskoran::morva
