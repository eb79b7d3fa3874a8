/* The floor of bench/run_bench.sh: a hand-written C program that does a
 * run's work on the same bank directory with the fewest system calls, so
 * that the clearing program's figures can be given as ratios.
 *
 *   floor                (run in the bank's directory, with RA set, as the
 *                         program runs)
 *
 * It reads vesk.CFG (address, netmail, bankpath) and CONFIG.RA (the Hudson
 * directory), opens and locks the settled register and opens the journal and
 * the run history in the bank directory (a history line with the local time,
 * flushed at the end, as the program writes), and walks the netmail
 * directory once: opendir/readdir, the entry's type, one open, one read and
 * one close per message, the addressee compared. A bank message with a draft
 * line is then
 *   - at a member, settled, with the program's writes and flushes: the
 *     journal entry written and flushed; the ledger opened, locked, read in
 *     1 MB blocks, the payee's record and the header written, flushed; an
 *     entry appended to VESKORAN.SET and flushed; the journal's note of the
 *     base sizes flushed; a notice of the program's size appended to the five
 *     Hudson files (held open for the run) under the lock of MSGHDR.BBS, each
 *     flushed; the message deleted; the journal cleared; a history line.
 *     Nine flushes.
 *   - at the central bank, forwarded: the journal entry flushed; the new
 *     message written whole to a temporary file, flushed, renamed over the
 *     old one, the directory flushed; an entry appended to VESKORAN.DUP and
 *     flushed; a log line; the journal cleared; a history line. Four
 *     flushes.
 * At the end the log, the journal and the history are flushed once.
 * The registers' windows are read once and kept, as one writer may. The
 * checks the program makes in memory (checksum, registry, outcome) are left
 * out: they cost no system call. The bytes of the notice, the journal and
 * the history are not the program's; only their sizes and places are. Never
 * run it on a bank's real files. */
#define _GNU_SOURCE
#include <dirent.h>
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

static void openRegister(struct Register *r, const char *name) {
  r->fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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

static void registerAppend(struct Register *r, const uint8_t key[8]) {
  fullWrite(r->fd, key, 8, r->end);
  if (fsync(r->fd) != 0) die("fsync");
  r->end += 8;
  if (r->length == kWindow) {
    memmove(r->window, r->window + 8, kWindow - 8);
    r->length -= 8;
  }
  memcpy(r->window + r->length, key, 8);
  r->length += 8;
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

static void openBankFile(const char *name, int *fd) {
  char path[512];
  snprintf(path, sizeof path, "%s%s", bankpath, name);
  *fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (*fd < 0) die(path);
}

static void flush(int fd) {
  if (fsync(fd) != 0) die("fsync");
}

/* The journal: an entry written from its start, notes appended, cleared. */
static void journalBegin(size_t size) {
  static uint8_t entry[2048];
  fullWrite(journal, entry, size, 0);
  journalEnd = (off_t)size;
  flush(journal);
}

static void journalNote(size_t size) {
  static uint8_t note[128];
  fullWrite(journal, note, size, journalEnd);
  journalEnd += (off_t)size;
  flush(journal);
}

/* Emptied without a flush of its own: the next entry's flush, or the one at
 * the end of the run, carries it, as in the program. */
static void journalClear(void) {
  if (ftruncate(journal, 0) != 0) die("ftruncate");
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

static int credit(const uint8_t *line) {
  size_t nameLength = 36;
  while (nameLength > 0 && line[7 + nameLength - 1] == ' ') --nameLength;
  uint32_t amount = base62(line + 91, 4);
  char path[512];
  snprintf(path, sizeof path, "%sBANKINFO.BBS", bankpath);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) die(path);
  if (lockByte0(fd, F_WRLCK) != 0) die("lock");
  int applied = 0;
  uint8_t header[kLedgerHeader];
  off_t at = kLedgerHeader;
  if (pread(fd, header, sizeof header, 0) == kLedgerHeader) {
    for (;;) {
      ssize_t n = pread(fd, ledgerBlock, kBlock, at);
      if (n <= 0) break;
      for (ssize_t r = 0; r + kRecord <= n; r += kRecord) {
        uint8_t *record = ledgerBlock + r;
        if (record[0] != nameLength || memcmp(record + 1, line + 7, nameLength) != 0) continue;
        uint32_t credited = amount - amount / 100;
        put32(record + 40, u32(record + 40) + credited);
        unsigned sum = 0;
        for (size_t i = 0; i <= nameLength; ++i) sum += record[i];
        for (size_t i = 36; i < 48; ++i) sum += record[i];
        record[48] = (uint8_t)sum;
        fullWrite(fd, record, kRecord, at + r);
        put32(header + 2, u32(header + 2) + credited);
        fullWrite(fd, header, sizeof header, 0);
        if (fsync(fd) != 0) die("fsync");
        applied = 1;
        break;
      }
      if (applied || n < kBlock) break;
      at += n;
    }
  }
  lockByte0(fd, F_UNLCK);
  close(fd);
  return applied;
}

static void fileNotice(void) {
  static uint8_t info[406], index[3], text[1280], header[187], to[36];
  off_t sizes[5];
  if (lockByte0(hudsonFiles[2], F_WRLCK) != 0) die("lock");
  for (int i = 0; i < 5; ++i) sizes[i] = lseek(hudsonFiles[i], 0, SEEK_END);
  if (pread(hudsonFiles[0], info, sizeof info, 0) < 0) die("pread");
  put16(info + 2, u16(info + 2) + 1);
  fullWrite(hudsonFiles[0], info, sizeof info, 0);
  fullWrite(hudsonFiles[1], index, sizeof index, sizes[1]);
  fullWrite(hudsonFiles[3], text, sizeof text, sizes[3]);
  fullWrite(hudsonFiles[2], header, sizeof header, sizes[2]);
  fullWrite(hudsonFiles[4], to, sizeof to, sizes[4]);
  for (int i = 0; i < 5; ++i) {
    if (fsync(hudsonFiles[i]) != 0) die("fsync");
  }
  lockByte0(hudsonFiles[2], F_UNLCK);
}

static void settle(const char *path, const uint8_t *line) {
  uint8_t key[8];
  draftKey(line, 0, key);
  if (registerHolds(&settled, key)) return;
  journalBegin(1527);
  if (!credit(line)) return;
  registerAppend(&settled, key);
  journalNote(95);
  fileNotice();
  if (unlink(path) != 0) die("unlink");
  journalClear();
  historyLine(44);
}

/* Forward at the central bank -------------------------------------------- */

static void forward(const char *path, uint8_t *message, const uint8_t *line) {
  uint8_t key[8];
  draftKey(line, 0, key);
  if (registerHolds(&duplicates, key)) return;
  /* destination: the payee's bank; origin: the central bank */
  put16(message + 174, base62(line + 79, 3));
  put16(message + 166, base62(line + 82, 3));
  put16(message + 172, 600);
  put16(message + 168, 1);
  memset(message + kHeader, ' ', kForward - kHeader);
  journalBegin(575);
  int fd = openat(netmailFd, "VESKORAN.RWT", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) die("VESKORAN.RWT");
  fullWrite(fd, message, kForward, 0);
  flush(fd);
  close(fd);
  if (renameat(netmailFd, "VESKORAN.RWT", AT_FDCWD, path) != 0) die("rename");
  flush(netmailFd);
  registerAppend(&duplicates, key);
  static const char logLine[] =
      "Forwarded: Account 1234 (120/34) <- Remitter (7/1005) 100 Halvo\r\n";
  if (write(logFile, logLine, 54) < 0) die("write");
  journalClear();
  historyLine(34);
}

/* The run ----------------------------------------------------------------- */

static int endsWithMsg(const char *name) {
  size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".msg") == 0;
}

int main(void) {
  char text[4096 + 1] = {0};
  int fd = open("vesk.CFG", O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("vesk.CFG");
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

  char setPath[512];
  snprintf(setPath, sizeof setPath, "%sVESKORAN.SET", bankpath);
  openRegister(&settled, setPath);
  if (lockByte0(settled.fd, F_WRLCK) != 0) die("lock");
  openBankFile("VESKORAN.JNL", &journal);
  struct stat journalInfo;
  if (fstat(journal, &journalInfo) != 0) die("fstat");  /* nothing left unfinished */
  openBankFile("VESKORAN.HIS", &history);
  if (lseek(history, 0, SEEK_END) < 0) die("lseek");
  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  historyLine(8);
  int opened = 0;  /* the files a settlement or forward needs, opened at the first */

  DIR *dir = opendir(netmail);
  if (dir) {
    int dirFd = dirfd(dir);
    netmailFd = dirFd;  /* also flushed after a rename or a delete */
    struct dirent *entry;
    uint8_t message[kHeader + kText];
    char path[512];
    while ((entry = readdir(dir)) != NULL) {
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
          openRegister(&duplicates, "VESKORAN.DUP");
          logFile = open("VESKORAN.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
          if (logFile < 0) die("VESKORAN.LOG");
          if (write(logFile, "\r\n----- run\r\n", 13) < 0) die("write");
        } else {
          ledgerBlock = malloc(kBlock);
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
    closedir(dir);
  }
  if (logFile >= 0) flush(logFile);
  flush(journal);
  historyLine(4);
  flush(history);
  lockByte0(settled.fd, F_UNLCK);
  close(settled.fd);
  return 0;
}
