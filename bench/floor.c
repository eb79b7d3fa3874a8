/* The floor of bench/run_bench.sh: a hand-written C program that does a
 * run's work on the same bank directory with the fewest system calls, so
 * that the clearing program's figures can be given as ratios.
 *
 *   floor                (run in the bank's directory, with RA set, as the
 *                         program runs)
 *
 * It reads the configuration beside itself (its path from /proc/self/exe:
 * address, netmail, bankpath) and CONFIG.RA (the Hudson directory), opens and
 * locks the settled register and opens the journal and the run history in
 * the bank directory (a history line with the local time, flushed at the
 * end, as the program writes), and walks the netmail
 * directory once: getdents64 into one buffer, the entry's type, one open, one read and
 * one close per message, the addressee compared. A bank message with a draft
 * line is then
 *   - at a member, settled, with the program's writes and flushes: MSGHDR.BBS
 *     locked (the five Hudson files held open for the run); the ledger opened,
 *     its lock tried, read from 0 in one block of 1 MB or less with the
 *     header; the sizes of the five files and MSGINFO.BBS read; the journal
 *     entry (the program's size, with its CRC) written and flushed; the
 *     payee's record and the header written; the ledger unlocked and closed;
 *     the notice's five writes; the base unlocked; the message deleted; a
 *     history line. One flush.
 *   - at the central bank, forwarded: the journal entry flushed; the new
 *     message written whole to a temporary file, flushed, renamed over the
 *     old one; its VESKORAN.DUP key, its log line and its history line held
 *     in memory until the batch has flushed the directory. Two flushes.
 * Every 64 drafts (a batch) and at the end: the ledger opened, flushed and
 * closed, the batch's keys appended to VESKORAN.SET in one write and flushed,
 * the Hudson files flushed (member); the netmail directory flushed, then the
 * held history lines, keys (to VESKORAN.DUP) and log lines written in one
 * write each, VESKORAN.DUP and the log flushed (central); the journal cut. At the end the journal and the history are
 * flushed once.
 * The start makes the looks the program's start makes, each once: the
 * netmail and bank directories looked at as written (the program spells
 * them as they stand); a bank file not found as written looked for in one
 * listing of the bank directory without regard to case (read with
 * getdents64, kept for the other names: one not in it is made at once, a
 * kept-notices file not in it not looked for); a register an older
 * installation left in the current directory looked for, in a listing of it
 * where it is not there as written; the bank's files told apart by identity
 * (the register and the journal by their opens, the history by an fstat, the
 * ledger and the five Hudson files by a look each); the bank directory
 * flushed once where a file was made there, before anything is written to
 * one; the history's room allocated. The journal is flushed at the end only
 * where it was written or cut.
 * The registers' windows are read once and kept, as one writer may. The
 * checks the program makes in memory (checksum, registry, outcome) are left
 * out: they cost no system call. The bytes of the notice, the journal and
 * the history are not the program's; only their sizes and places are. Never
 * run it on a bank's real files.
 *
 * Built with -DJOURNAL_IN_PLACE, the journal is the one a journal written in
 * place would be: 512 KiB of room written with zeros and flushed when it is
 * shorter, each entry an overwrite flushed with fdatasync (its data alone),
 * and a batch's end goes back to the start without cutting the file. The
 * program does not do this (yet); to see what it would gain beside the
 * floor:
 *   cc -O2 -DJOURNAL_IN_PLACE -o /tmp/floor_in_place bench/floor.c
 *   VESKORAN=/tmp/floor_in_place bench/run_bench.sh settle-1000-100 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kHeader = 190, kText = 1024, kDraft = 108, kRecord = 50, kLedgerHeader = 13 };
enum { kWindow = 16384, kBlock = 20971 * kRecord, kForward = 347 };

static char netmail[256], bankpath[256], hudson[256];
static unsigned ownNet, ownNode;
static int central;

static void die(const char *what) {
  perror(what);
  exit(1);
}

static void setting(const char *text, const char *key, char *out, size_t size) {
  const char *at = strstr(text, key);
  if (!at) return;
  at += strlen(key);
  size_t n = strcspn(at, "\r\n");
  if (n >= size) n = size - 1;
  memcpy(out, at, n);
  out[n] = 0;
}

static uint16_t u16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static void put16(uint8_t *p, unsigned v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static uint32_t u32(const uint8_t *p) { return u16(p) | (uint32_t)u16(p + 2) << 16; }
static void put32(uint8_t *p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

static int lockByte0(int fd, short type) {
  struct flock l = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
  return fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &l);
}

static void fullWrite(int fd, const void *data, size_t size, off_t at) {
  if (pwrite(fd, data, size, at) != (ssize_t)size) die("pwrite");
}

/* A register: the window of its last 16384 bytes, read once. */
struct Register {
  int fd;
  off_t end;
  uint8_t window[kWindow];
  size_t length;
};

static void openBankFile(const char *name, int *fd);

/* `bankName`: a register of the bank directory, else one in the current one. */
static void openRegister(struct Register *r, const char *name, const char *bankName) {
  if (bankName) {
    openBankFile(bankName, &r->fd);
  } else {
    r->fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (r->fd < 0) die(name);
  struct stat info;
  if (fstat(r->fd, &info) != 0) die("fstat");
  r->end = info.st_size - info.st_size % 8;
  off_t start = r->end > kWindow ? r->end - kWindow : 0;
  r->length = 0;
  if (r->end > start) {
    ssize_t n = pread(r->fd, r->window, (size_t)(r->end - start), start);
    r->length = n > 0 ? (size_t)n : 0;
  }
}

static int registerHolds(const struct Register *r, const uint8_t key[8]) {
  for (size_t at = 0; at + 8 <= r->length; at += 8) {
    if (memcmp(r->window + at, key, 8) == 0) return 1;
  }
  return 0;
}

/* Appends `count` keys in one write; not flushed. */
static void registerAppend(struct Register *r, const uint8_t *keys, size_t count) {
  fullWrite(r->fd, keys, 8 * count, r->end);
  r->end += (off_t)(8 * count);
  for (size_t k = 0; k < count; ++k) {
    if (r->length == kWindow) {
      memmove(r->window, r->window + 8, kWindow - 8);
      r->length -= 8;
    }
    memcpy(r->window + r->length, keys + 8 * k, 8);
    r->length += 8;
  }
}

static unsigned base62(const uint8_t *d, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    unsigned c = d[i];
    unsigned digit = c <= '9' ? c - '0' : c <= 'Z' ? c - 'A' + 10 : c - 'a' + 36;
    v = v * 62 + digit;
  }
  return v;
}

static void draftKey(const uint8_t *line, int payeeGroup, uint8_t key[8]) {
  const uint8_t *bank = line + (payeeGroup ? 79 : 85);
  put16(key, base62(bank, 3) & 0xFFFF);
  put16(key + 2, base62(bank + 3, 3) & 0xFFFF);
  put16(key + 4, base62(line + 99, 3) & 0xFFFF);
  put16(key + 6, base62(line + 102, 3) & 0xFFFF);
}

static const uint8_t *findDraft(const uint8_t *text, size_t length) {
  for (size_t at = 0; at + kDraft <= length; ++at) {
    if (text[at] == 1 && memcmp(text + at + 1, "KSID", 4) == 0) return text + at;
  }
  return NULL;
}

/* Settlement at a member ------------------------------------------------- */

static struct Register settled, duplicates;
static uint8_t *ledgerBlock;
static int hudsonFiles[5];  /* MSGINFO, MSGIDX, MSGHDR, MSGTXT, MSGTOIDX */
static int logFile = -1;
static int journal = -1, history = -1, netmailFd = -1;
static off_t journalEnd;
static int journalWritten;  /* an entry written or the file cut: flushed at the end */
#ifdef JOURNAL_IN_PLACE
static const int journalInPlace = 1;
#else
static const int journalInPlace = 0;
#endif
static off_t baseSizes[5];

/* The bank directory's names, read once at the first name not found there. */
static char bankNames[256][256];
static int bankListed, bankNameCount, bankFileMade;

/* Whether `directory` holds `name` in any case: one listing. With `keep`,
 * its names are kept in bankNames. */
static int listedIgnoringCase(const char *directory, const char *name, int keep) {
  int fd = open(*directory ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char buffer[32768];
  int found = 0;
  ssize_t n;
  while ((n = getdents64(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const struct dirent64 *entry = (const struct dirent64 *)(buffer + at);
      if (strcasecmp(entry->d_name, name) == 0) found = 1;
      if (keep && bankNameCount < 256) snprintf(bankNames[bankNameCount++], 256, "%s", entry->d_name);
      at += entry->d_reclen;
    }
  }
  close(fd);
  return found;
}

/* The netmail directory's entries one at a time, as readdir(3) hands them
 * out, without its fstat. */
static const struct dirent64 *nextEntry(int fd) {
  static char buffer[32768];
  static ssize_t filled, at;
  if (at >= filled) {
    filled = getdents64(fd, buffer, sizeof buffer);
    at = 0;
    if (filled <= 0) return NULL;
  }
  const struct dirent64 *entry = (const struct dirent64 *)(buffer + at);
  at += entry->d_reclen;
  return entry;
}

static int inBankListing(const char *name) {
  for (int i = 0; i < bankNameCount; ++i) {
    if (strcasecmp(bankNames[i], name) == 0) return 1;
  }
  return 0;
}

/* Opens a bank file, making it where it is nowhere: as written, else (once
 * the directory is listed) made at once when the listing lacks it. */
static void openBankFile(const char *name, int *fd) {
  char path[512];
  snprintf(path, sizeof path, "%s%s", bankpath, name);
  if (!bankListed || inBankListing(name)) {
    *fd = open(path, O_RDWR | O_CLOEXEC);
    if (*fd >= 0) return;
    if (errno != ENOENT) die(path);
    if (!bankListed) {
      bankListed = 1;
      listedIgnoringCase(bankpath, name, 1);
    }
  }
  *fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (*fd < 0) die(path);
  bankFileMade = 1;
}

static void flush(int fd) {
  if (fsync(fd) != 0) die("fsync");
}

static uint32_t crcTable[256];

static void makeCrcTable(void) {
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t c = v;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    crcTable[v] = c;
  }
}

/* The journal: entries appended, each flushed, and cut once a batch ends. */
static void journalEntry(size_t size) {
  static uint8_t entry[4096];
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 8; i < size; ++i) crc = (crc >> 8) ^ crcTable[(crc ^ entry[i]) & 0xFF];
  put32(entry + 4, ~crc);
  fullWrite(journal, entry, size, journalEnd);
  journalEnd += (off_t)size;
  journalWritten = 1;
  if (journalInPlace) {
    if (fdatasync(journal) != 0) die("fdatasync");
  } else {
    flush(journal);
  }
}

/* Emptied without a flush of its own: the next entry's flush, or the one at
 * the end of the run, carries it, as in the program. */
static void journalClear(void) {
  if (!journalInPlace && ftruncate(journal, 0) != 0) die("ftruncate");
  journalEnd = 0;
  journalWritten = 1;
}

static void historyLine(size_t size) {
  static uint8_t line[64];
  if (write(history, line, size) < 0) die("write");
}

static void openHudson(void) {
  static const char *names[5] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                 "MSGTOIDX.BBS"};
  char path[512];
  for (int i = 0; i < 5; ++i) {
    snprintf(path, sizeof path, "%s/%s", hudson, names[i]);
    hudsonFiles[i] = open(path, O_RDWR | O_CLOEXEC);
    if (hudsonFiles[i] < 0) die(path);
  }
}

enum { kBatch = 64 };
static uint8_t pendingKeys[8 * kBatch];
/* A central batch's keys, log lines and history lines, held behind its renames. */
static uint8_t passedKeys[8 * kBatch];
static size_t passed;
static char heldLog[64 * kBatch];
static size_t heldLogLength;
static size_t heldHistory;
static size_t batched, pending;
static char ledgerPath[512];

/* Under the base's lock: the ledger's lock tried, the header and records read
 * from 0, the notice planned, the journal entry flushed, the record and the
 * header written. */
static int credit(const uint8_t *line) {
  size_t nameLength = 36;
  while (nameLength > 0 && line[7 + nameLength - 1] == ' ') --nameLength;
  uint32_t amount = base62(line + 91, 4);
  int fd = open(ledgerPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) die(ledgerPath);
  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) die("lock");
  int applied = 0;
  off_t size = lseek(fd, 0, SEEK_END);
  /* The first block from 0 carries the header; the others are whole records. */
  off_t at = 0;
  while (!applied && at < size) {
    size_t want = size - at > kBlock + kLedgerHeader ? kBlock + (at == 0 ? kLedgerHeader : 0)
                                                      : (size_t)(size - at);
    uint8_t *block = at == 0 ? ledgerBlock : ledgerBlock + kLedgerHeader;
    ssize_t n = pread(fd, block, want, at);
    if (n <= 0) break;
    for (ssize_t r = at == 0 ? kLedgerHeader : 0; r + kRecord <= n; r += kRecord) {
      uint8_t *record = block + r;
      if (record[0] != nameLength || memcmp(record + 1, line + 7, nameLength) != 0) continue;
      uint32_t credited = amount - amount / 100;
      put32(record + 40, u32(record + 40) + credited);
      unsigned sum = 0;
      for (size_t i = 0; i <= nameLength; ++i) sum += record[i];
      for (size_t i = 36; i < 48; ++i) sum += record[i];
      record[48] = (uint8_t)sum;
      put32(ledgerBlock + 2, u32(ledgerBlock + 2) + credited);  /* the header stays at 0 */
      /* the notice planned: the base's sizes and its summary */
      static uint8_t info[406];
      for (int i = 0; i < 5; ++i) baseSizes[i] = lseek(hudsonFiles[i], 0, SEEK_END);
      if (pread(hudsonFiles[0], info, sizeof info, 0) < 0) die("pread");
      journalEntry(3970);
      fullWrite(fd, record, kRecord, at + r);
      fullWrite(fd, ledgerBlock, kLedgerHeader, 0);
      applied = 1;
      break;
    }
    at += n;
  }
  lock.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &lock);
  close(fd);
  return applied;
}

static void fileNotice(void) {
  static uint8_t info[406], index[3], text[1280], header[187], to[36];
  fullWrite(hudsonFiles[0], info, sizeof info, 0);
  fullWrite(hudsonFiles[1], index, sizeof index, baseSizes[1]);
  fullWrite(hudsonFiles[3], text, sizeof text, baseSizes[3]);
  fullWrite(hudsonFiles[2], header, sizeof header, baseSizes[2]);
  fullWrite(hudsonFiles[4], to, sizeof to, baseSizes[4]);
}

static void endBatch(void) {
  if (batched == 0) return;
  if (central) {
    flush(netmailFd);
    if (heldHistory > 0) {
      static uint8_t lines[64 * kBatch];
      if (write(history, lines, heldHistory) < 0) die("write");
    }
    registerAppend(&duplicates, passedKeys, passed);
    if (write(logFile, heldLog, heldLogLength) < 0) die("write");
    flush(duplicates.fd);
    flush(logFile);
    passed = heldLogLength = heldHistory = 0;
  } else {
    int fd = open(ledgerPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(ledgerPath);
    flush(fd);
    close(fd);
    registerAppend(&settled, pendingKeys, pending);
    flush(settled.fd);
    for (int i = 0; i < 5; ++i) flush(hudsonFiles[i]);
  }
  pending = 0;
  batched = 0;
  journalClear();
}

static void settle(const char *path, const uint8_t *line) {
  uint8_t key[8];
  draftKey(line, 0, key);
  if (registerHolds(&settled, key)) return;
  if (lockByte0(hudsonFiles[2], F_WRLCK) != 0) die("lock");
  int applied = credit(line);
  if (applied) fileNotice();
  lockByte0(hudsonFiles[2], F_UNLCK);
  if (!applied) return;
  if (unlink(path) != 0) die("unlink");
  memcpy(pendingKeys + 8 * pending++, key, 8);
  historyLine(44);
  if (++batched == kBatch) endBatch();
}

/* Forward at the central bank -------------------------------------------- */

static void forward(const char *path, uint8_t *message, const uint8_t *line) {
  uint8_t key[8];
  draftKey(line, 0, key);
  if (registerHolds(&duplicates, key)) return;
  for (size_t k = 0; k < passed; ++k) {
    if (memcmp(passedKeys + 8 * k, key, 8) == 0) return;
  }
  /* destination: the payee's bank; origin: the central bank */
  put16(message + 174, base62(line + 79, 3));
  put16(message + 166, base62(line + 82, 3));
  put16(message + 172, 600);
  put16(message + 168, 1);
  memset(message + kHeader, ' ', kForward - kHeader);
  journalEntry(575);
  int fd = openat(netmailFd, "VESKORAN.RWT", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) die("VESKORAN.RWT");
  fullWrite(fd, message, kForward, 0);
  flush(fd);
  close(fd);
  if (renameat(netmailFd, "VESKORAN.RWT", AT_FDCWD, path) != 0) die("rename");
  memcpy(passedKeys + 8 * passed++, key, 8);
  static const char logLine[] =
      "Forwarded: Account 1234 (120/34) <- Remitter (7/1005) 100 Halvo\r\n";
  memcpy(heldLog + heldLogLength, logLine, 54);
  heldLogLength += 54;
  heldHistory += 34;
  if (++batched == kBatch) endBatch();
}

/* The run ----------------------------------------------------------------- */

static int endsWithMsg(const char *name) {
  size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".msg") == 0;
}

int main(void) {
  char text[4096 + 1] = {0};
  char program[4096 + 1] = {0};
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length < 4 || length > 4000) die("readlink");
  /* The name without an extension is taken as NAME.EXE, its last eight
   * characters replaced (a base name of eight gives its first four). */
  memcpy(program + length - 4, ".CFG", 5);
  int fd = open(program, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(program);
  ssize_t n = read(fd, text, 4096);
  close(fd);
  if (n < 0) die("read");
  char address[64] = {0};
  setting(text, "address=", address, sizeof address);
  setting(text, "netmail=", netmail, sizeof netmail);
  setting(text, "bankpath=", bankpath, sizeof bankpath);
  if (sscanf(address, "%*u:%u/%u", &ownNet, &ownNode) != 2) return 2;
  central = ownNet == 600 && ownNode == 1;

  char raPath[512];
  const char *ra = getenv("RA");
  snprintf(raPath, sizeof raPath, "%s/CONFIG.RA", ra ? ra : ".");
  fd = open(raPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(raPath);
  uint8_t field[97];
  if (pread(fd, field, sizeof field, 995) != sizeof field) die("CONFIG.RA");
  close(fd);
  memcpy(hudson, field + 1, field[0]);
  struct stat looked;
  if (stat(netmail, &looked) != 0 || stat(bankpath, &looked) != 0) die("directories");

  char setPath[512];
  snprintf(setPath, sizeof setPath, "%sVESKORAN.SET", bankpath);
  makeCrcTable();
  snprintf(ledgerPath, sizeof ledgerPath, "%sBANKINFO.BBS", bankpath);
  openRegister(&settled, setPath, "VESKORAN.SET");
  if (lockByte0(settled.fd, F_WRLCK) != 0) die("lock");
  openBankFile("VESKORAN.JNL", &journal);
  if (journalInPlace) {
    enum { kRoom = 512 * 1024 };
    struct stat info;
    if (fstat(journal, &info) != 0) die("fstat");
    if (info.st_size < kRoom) {
      static uint8_t zeros[kRoom];
      fullWrite(journal, zeros, kRoom, 0);
      flush(journal);
    }
  }
  struct stat journalInfo;
  if (fstat(journal, &journalInfo) != 0) die("fstat");  /* nothing left unfinished */
  /* An older installation's register in the current directory. */
  if (stat("VESKORAN.SET", &looked) != 0) listedIgnoringCase("", "VESKORAN.SET", 0);
  openBankFile("VESKORAN.HIS", &history);
  /* The bank's files told apart: the register and the journal by their
   * opens' looks, the history, the ledger and the Hudson files by one each. */
  struct stat identity[7];
  if (fstat(history, &identity[0]) != 0 || stat(ledgerPath, &identity[1]) != 0) die("identity");
  static const char *hudsonNames[5] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                       "MSGTOIDX.BBS"};
  for (int i = 0; i < 5; ++i) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", hudson, hudsonNames[i]);
    if (stat(path, &identity[2 + i]) != 0) die(path);
  }
  if (bankFileMade) {
    int bank = open(bankpath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (bank < 0) die(bankpath);
    flush(bank);
  }
  if (lseek(history, 0, SEEK_END) < 0) die("lseek");
  if (fallocate(history, FALLOC_FL_KEEP_SIZE, 0, 65536) != 0) die("fallocate");
  if (!bankListed || inBankListing("VESKORAN.NTC")) {
    char path[512];
    snprintf(path, sizeof path, "%sVESKORAN.NTC", bankpath);
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  historyLine(8);
  int opened = 0;  /* the files a settlement or forward needs, opened at the first */

  int dirFd = open(netmail, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    netmailFd = dirFd;  /* also flushed after a rename or a delete */
    const struct dirent64 *entry;
    uint8_t message[kHeader + kText];
    char path[512];
    while ((entry = nextEntry(dirFd)) != NULL) {
      if (entry->d_name[0] == '.' || !endsWithMsg(entry->d_name)) continue;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info;
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
          continue;
        }
      } else if (entry->d_type != DT_REG) {
        continue;
      }
      snprintf(path, sizeof path, "%s%s", netmail, entry->d_name);
      fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      n = read(fd, message, sizeof message);
      if (n < kHeader || memcmp(message + 36, "Morva Bank", 10) != 0 ||
          u16(message + 174) != ownNet || u16(message + 166) != ownNode) {
        close(fd);
        continue;
      }
      const uint8_t *line = findDraft(message + kHeader, (size_t)n - kHeader);
      if (!line) {
        close(fd);
        continue;
      }
      if (!opened) {
        opened = 1;
        if (central) {
          openRegister(&duplicates, "VESKORAN.DUP", NULL);
          logFile = open("VESKORAN.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
          if (logFile < 0) die("VESKORAN.LOG");
          if (write(logFile, "\r\n----- run\r\n", 13) < 0) die("write");
        } else {
          ledgerBlock = malloc(kBlock + kLedgerHeader);
          if (!ledgerBlock) die("malloc");
          openHudson();
        }
      }
      if (central) {
        forward(path, message, line);
      } else {
        settle(path, line);
      }
      close(fd);
    }
  }
  /* The netmail directory stays open: the last batch's end flushes it. */
  endBatch();
  if (logFile >= 0) flush(logFile);
  if (journalWritten) flush(journal);
  historyLine(4);
  flush(history);
  lockByte0(settled.fd, F_UNLCK);
  close(settled.fd);
  return 0;
}
