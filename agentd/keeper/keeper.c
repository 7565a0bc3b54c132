// larkspan-process-keeper: runs one managed process for the daemon and keeps its output.
//
//   larkspan-process-keeper [--cap BYTES] <logDir> <cwd> -- <program> [args...]
//
// stdin brings one line, the per-process secret (hex) that signs the records; stdout answers one line,
// {"pid":..} or {"error":..}, and is closed: after that the keeper shares nothing with any daemon.
//
// Why pipes and two processes. The program's output goes through two pipes so that each chunk is
// logged once, in the order it came, with its stream, and old output can be dropped in whole segment
// files on any file system. A file the program wrote itself would survive any keeper, but it cannot
// keep the two streams apart in one order, and dropping its start needs hole punching that not every
// file system has. A pipe's weakness is its reader: when the last read end closes, the next write
// kills the writer (SIGPIPE). So the process the daemon starts, the guard, holds duplicates of the
// read ends and does nothing but wait; it forks the keeper, which starts the program, reads, logs and
// reaps. Both are child subreapers: the program, and whatever it leaves behind, is always a
// descendant of a live one. When the keeper is killed, the guard inherits all of them, picks the log
// up from the files and goes on reading and reaping; the pipes never lose their reader. A killed
// guard costs nothing but the spare. Both are plain libc: 1.5 MB resident each, nearly all of it
// shared pages (bench/agent/process-keepers.bench.mjs).
//
// The program leads its own session and process group, without the keepers: a signal to the group
// reaches what the program started, never the keeper that must write down how it ended. The direct
// child's exit is recorded as it happens (exit.json); the keeper then goes on while the pipes are
// open or members of the group live, and writes a final record when both are over. The program is let
// run only once the signed record names it (pid and start time): a daemon that finds both keepers
// killed, at any moment, either finds the program in the record and follows it by the kernel's word,
// or knows that it never ran.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sha256.h"

enum { OUT, ERR, ALL };
static const char* const STREAM_NAMES[] = {"stdout", "stderr", "combined"};

#define DEFAULT_CAP (16ull << 20)
#define MIN_CAP 4096ull
#define CHUNK_MAX 65536
#define SEGMENTS_MAX 64
// A segment file: this magic, then the absolute offsets (u64 little-endian) of stdout, stderr and
// combined output at its start, then frames: one byte of stream (1 stdout, 2 stderr), three of
// length (little-endian), the bytes.
#define MAGIC "LKOUT001"
#define SEGMENT_HEADER 32
#define FRAME_HEADER 4
// state.json is rewritten in place at this size, so a reader never finds it missing.
#define STATE_BYTES 2048
// The most of state.json's error member, escaped: the rest of the record is under 1 KB.
#define ERROR_TEXT_MAX 768
#define SECRET_MAX 128
#define SECRET_MIN 32
#define SECRET_WAIT_MS 5000
#define EXEC_WAIT_MS 10000
// While the pipes are closed and only members of the group are left, whose ends are not all told
// to this process, the group is looked at this often.
#define GROUP_TICK_MS 200

typedef struct {
  unsigned seq;
  uint64_t bytes;
  uint64_t start[3];
} segment;

// What the keeper tells the guard, so the guard knows the program when it has to take over.
typedef struct {
  int kind;  // 1 started, 2 exited
  pid_t pid;
  char start_time[24];
  int status;
  char ended_at[32];
} news;

static struct {
  int dir;
  char secret[SECRET_MAX + 1];
  uint64_t cap, segment_max;
  size_t chunk;
  int pipes[2];
  pid_t child;
  char child_start[24];
  int exited;
  int status;  // wait status; -1 when it was lost with a killed keeper
  char ended_at[32];
  char last_output_at[32];
  char error[512];
  segment segs[SEGMENTS_MAX];
  int nsegs;
  int seg_fd;
  uint64_t retained;
  uint64_t total[3];
  uint64_t lost;
  pid_t keepers[2];
  char keeper_starts[2][24];
  int nkeepers;
  int news_fd;
  int state_fd;
} k = {.dir = -1, .pipes = {-1, -1}, .seg_fd = -1, .news_fd = -1, .state_fd = -1};

// Only there so that a child's end interrupts ppoll (the default for SIGCHLD is to ignore it).
static void on_child(int sig) { (void)sig; }

static int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void iso_time(struct timespec t, char out[32]) {
  struct tm tm;
  gmtime_r(&t.tv_sec, &tm);
  size_t n = strftime(out, 24, "%Y-%m-%dT%H:%M:%S", &tm);
  snprintf(out + n, 32 - n, ".%03dZ", (int)(t.tv_nsec / 1000000) % 1000);
}

static void now_iso(char out[32]) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  iso_time(t, out);
}

// Field 22 of /proc/<pid>/stat (the start time in clock ticks): with the pid, it names one process.
static int start_time_of(pid_t pid, char out[24]) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  char* p = strrchr(text, ')');
  if (!p) return -1;
  p += 2;  // now at field 3
  for (int field = 3; field < 22; field++) {
    p = strchr(p, ' ');
    if (!p) return -1;
    p++;
  }
  size_t len = strspn(p, "0123456789");
  if (len == 0 || len >= 24) return -1;
  memcpy(out, p, len);
  out[len] = 0;
  return 0;
}

// Appends to a bounded buffer; what does not fit is cut (the callers' texts are bounded).
typedef struct {
  char* p;
  size_t len, cap;
} text;

static void add(text* t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(t->p + t->len, t->cap - t->len, format, args);
  va_end(args);
  if (n > 0) t->len = t->len + (size_t)n < t->cap ? t->len + (size_t)n : t->cap - 1;
}

// A JSON string of `s`, its escaped text at most `max` bytes: cut before an escape or a character that
// would pass it, so the string always closes and the members after it always fit.
static void add_string(text* t, const char* s, size_t max) {
  if (t->cap < t->len + 3) return;
  if (max > t->cap - t->len - 3) max = t->cap - t->len - 3;  // room for the quotes and the end
  size_t end = t->len + 1 + max;
  add(t, "\"");
  for (; *s;) {
    unsigned char c = (unsigned char)*s;
    size_t width = 1;
    if (c >= 0xc0) width = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;  // a UTF-8 character is kept whole
    size_t need = c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : width;
    if (t->len + need > end) break;
    if (c == '"' || c == '\\')
      add(t, "\\%c", c);
    else if (c < 0x20)
      add(t, "\\u%04x", c);
    else {
      size_t n = strnlen(s, width);
      memcpy(t->p + t->len, s, n);
      t->len += n;
      t->p[t->len] = 0;
      s += n;
      continue;
    }
    s++;
  }
  add(t, "\"");
}

static void sign(text* t) {
  char mac[65];
  hmac_sha256_hex((const uint8_t*)k.secret, strlen(k.secret), (const uint8_t*)t->p, t->len, mac);
  add(t, ",\"mac\":\"%s\"}", mac);
}

static void add_signal_name(text* t, int sig) {
  const char* name = sigabbrev_np(sig);
  if (name)
    add(t, "\"SIG%s\"", name);
  else
    add(t, "\"SIG%d\"", sig);
}

// The end of the program as JSON members: code, signal, error, ended_at.
static void add_outcome(text* t) {
  if (k.status >= 0 && WIFEXITED(k.status))
    add(t, "\"code\":%d,\"signal\":null,\"error\":null", WEXITSTATUS(k.status));
  else if (k.status >= 0 && WIFSIGNALED(k.status)) {
    add(t, "\"code\":null,\"signal\":");
    add_signal_name(t, WTERMSIG(k.status));
    add(t, ",\"error\":null");
  } else
    add(t, "\"code\":null,\"signal\":null,\"error\":\"how the process ended was lost with its keeper\"");
  add(t, ",\"ended_at\":\"%s\"", k.ended_at);
}

// Field 5 (the process group) and field 22 (the start time, in clock ticks since boot) of a live
// process; -1 when it is gone or a zombie.
static int stat_of(pid_t pid, long* group, unsigned long long* start) {
  char path[64], line[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  if (n <= 0) return -1;
  line[n] = 0;
  char* p = strrchr(line, ')');
  if (!p || p[1] != ' ' || p[2] == 'Z') return -1;
  p += 2;
  char* field[23] = {0};
  for (int i = 3; i <= 22 && p; i++) {
    field[i] = p;
    p = strchr(p, ' ');
    if (p) p++;
  }
  if (!field[22]) return -1;
  *group = strtol(field[5], NULL, 10);
  *start = strtoull(field[22], NULL, 10);
  return 0;
}

static unsigned long long boot_ticks(void) {
  struct timespec t;
  clock_gettime(CLOCK_BOOTTIME, &t);
  unsigned long long hz = (unsigned long long)sysconf(_SC_CLK_TCK);
  return (unsigned long long)t.tv_sec * hz + (unsigned long long)t.tv_nsec * hz / 1000000000ull;
}

// Whether members of the program's group live. The group is known by a member of it, pid and start
// time, not by its id alone: once all of them are gone, the id may lead someone else's group. The
// member known is checked first; when it is gone, any process in the group that started before the
// group was last seen alive is one of them (a group that took over the id started after ours ended).
static struct {
  int known;  // the member below was seen in the group
  pid_t pid;
  unsigned long long start;
  unsigned long long seen;  // boot ticks at the last sight of a member
  int gone;
} group = {0};

static int group_alive(void) {
  if (k.child <= 0 || group.gone) return 0;
  if (kill(-k.child, 0) < 0 && errno != EPERM) {
    group.gone = 1;
    return 0;
  }
  unsigned long long now = boot_ticks();
  long g;
  unsigned long long start;
  if (!group.known) {
    // First sight: the direct child leads the group, its start time is known.
    group.known = 1;
    group.pid = k.child;
    group.start = strtoull(k.child_start, NULL, 10);
    if (!group.seen) group.seen = now;
  }
  if (stat_of(group.pid, &g, &start) == 0 && g == k.child && start == group.start) {
    group.seen = now;
    return 1;
  }
  DIR* d = opendir("/proc");
  struct dirent* e;
  int found = 0;
  while (d && !found && (e = readdir(d)) != NULL) {
    char* end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    if (stat_of((pid_t)pid, &g, &start) == 0 && g == k.child && start <= group.seen) {
      group.pid = (pid_t)pid;
      group.start = start;
      group.seen = now;
      found = 1;
    }
  }
  if (d) closedir(d);
  if (!found) group.gone = 1;
  return found;
}

// 0 once the record is written whole.
static int write_state(const char* phase) {
  char buffer[STATE_BYTES];
  text t = {buffer, 0, sizeof buffer - 80};  // room for the MAC
  add(&t, "{\"v\":1,\"phase\":\"%s\",\"pid\":%d,\"start_time\":\"%s\",\"keepers\":[", phase, (int)k.child,
      k.child_start);
  for (int i = 0; i < k.nkeepers; i++)
    add(&t, "%s{\"pid\":%d,\"start_time\":\"%s\"}", i ? "," : "", (int)k.keepers[i], k.keeper_starts[i]);
  add(&t, "]");
  const char* kinds[] = {"sizes", "first"};
  for (int kind = 0; kind < 2; kind++) {
    add(&t, ",\"%s\":{", kinds[kind]);
    for (int s = 0; s < 3; s++)
      add(&t, "%s\"%s\":%llu", s ? "," : "", STREAM_NAMES[s],
          (unsigned long long)(kind == 0 ? k.total[s] : (k.nsegs ? k.segs[0].start[s] : k.total[s])));
    add(&t, "}");
  }
  add(&t, ",\"lost\":%llu,\"last_output_at\":", (unsigned long long)k.lost);
  if (k.last_output_at[0])
    add(&t, "\"%s\"", k.last_output_at);
  else
    add(&t, "null");
  add(&t, ",\"exit\":");
  if (k.exited) {
    add(&t, "{");
    add_outcome(&t);
    add(&t, "}");
  } else
    add(&t, "null");
  add(&t, ",\"error\":");
  // Escaped, the error could be six times its length: bounded so that the record stays whole JSON.
  if (k.error[0])
    add_string(&t, k.error, ERROR_TEXT_MAX);
  else
    add(&t, "null");
  char done_at[32];
  now_iso(done_at);
  if (strcmp(phase, "done") == 0)
    add(&t, ",\"done_at\":\"%s\"", done_at);
  else
    add(&t, ",\"done_at\":null");
  t.cap = sizeof buffer;
  sign(&t);
  memset(buffer + t.len, ' ', sizeof buffer - t.len);
  buffer[sizeof buffer - 1] = '\n';
  // O_NONBLOCK: a fifo put in the file's place must not hold the keeper up.
  if (k.state_fd < 0)
    k.state_fd = openat(k.dir, "state.json", O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // A full disk: the next write tries again.
  return k.state_fd >= 0 && pwrite(k.state_fd, buffer, sizeof buffer, 0) == (ssize_t)sizeof buffer ? 0 : -1;
}

// exit.json appears whole (written aside, then renamed) once, when the direct child has ended.
static void write_exit(void) {
  char buffer[1024];
  text t = {buffer, 0, sizeof buffer - 80};
  add(&t, "{\"v\":1,\"pid\":%d,\"start_time\":\"%s\",", (int)k.child, k.child_start);
  add_outcome(&t);
  t.cap = sizeof buffer;
  sign(&t);
  add(&t, "\n");
  char temp[64];
  snprintf(temp, sizeof temp, "exit.json.%d.tmp", (int)getpid());
  int fd = openat(k.dir, temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = write(fd, buffer, t.len);
  close(fd);
  if (n == (ssize_t)t.len)
    renameat(k.dir, temp, k.dir, "exit.json");
  else
    unlinkat(k.dir, temp, 0);
}

static void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

static void segment_name(unsigned seq, char out[32]) { snprintf(out, 32, "out-%08u.log", seq); }

// Drops the oldest segments while the output kept is over the cap; the newest is always kept.
static void drop_oldest(void) {
  while (k.nsegs > 1 && k.retained > k.cap) {
    char name[32];
    segment_name(k.segs[0].seq, name);
    unlinkat(k.dir, name, 0);
    k.retained -= k.segs[0].bytes;
    memmove(k.segs, k.segs + 1, sizeof(segment) * (size_t)--k.nsegs);
  }
}

static int open_segment(void) {
  if (k.nsegs == SEGMENTS_MAX) return -1;  // cannot happen with the cap kept
  unsigned seq = k.nsegs ? k.segs[k.nsegs - 1].seq + 1 : 1;
  char name[32];
  segment_name(seq, name);
  int fd = openat(k.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  uint8_t header[SEGMENT_HEADER];
  memcpy(header, MAGIC, 8);
  for (int s = 0; s < 3; s++) put_u64(header + 8 + 8 * s, k.total[s]);
  if (write(fd, header, sizeof header) != (ssize_t)sizeof header) {
    close(fd);
    unlinkat(k.dir, name, 0);
    return -1;
  }
  if (k.seg_fd >= 0) close(k.seg_fd);
  k.seg_fd = fd;
  segment* s = &k.segs[k.nsegs++];
  s->seq = seq;
  s->bytes = SEGMENT_HEADER;
  memcpy(s->start, k.total, sizeof k.total);
  k.retained += SEGMENT_HEADER;
  return 0;
}

// Logs one chunk; a chunk that cannot be written (a full disk) is counted as lost and the segment
// is cut back to its last whole frame, so offsets stay true.
static void append(int stream, const uint8_t* data, size_t n) {
  if ((k.seg_fd < 0 || k.segs[k.nsegs - 1].bytes >= k.segment_max) && open_segment() < 0) {
    k.lost += n;
    return;
  }
  segment* s = &k.segs[k.nsegs - 1];
  uint8_t header[FRAME_HEADER] = {(uint8_t)(stream + 1), (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16)};
  struct iovec parts[2] = {{header, FRAME_HEADER}, {(void*)data, n}};
  ssize_t wrote = writev(k.seg_fd, parts, 2);
  if (wrote != (ssize_t)(FRAME_HEADER + n)) {
    if (wrote > 0 && ftruncate(k.seg_fd, (off_t)s->bytes) < 0) {
      // the frame stays torn; readers stop at it
    }
    k.lost += n;
    return;
  }
  s->bytes += FRAME_HEADER + n;
  k.retained += FRAME_HEADER + n;
  k.total[stream] += n;
  k.total[ALL] += n;
  now_iso(k.last_output_at);
  drop_oldest();
}

static void tell_guard(int kind) {
  if (k.news_fd < 0) return;
  news m = {.kind = kind, .pid = k.child, .status = k.status};
  memcpy(m.start_time, k.child_start, sizeof m.start_time);
  memcpy(m.ended_at, k.ended_at, sizeof m.ended_at);
  if (write(k.news_fd, &m, sizeof m) < 0) {
    // the guard is gone; nothing to tell
  }
}

static void close_pipe(int i) {
  close(k.pipes[i]);
  k.pipes[i] = -1;
}

// Logs one read of pipe `i`, at most `max` bytes; gives the bytes read, 0 when there were none now or
// the pipe is closed.
static size_t read_pipe(int i, size_t max) {
  static uint8_t buffer[CHUNK_MAX];
  ssize_t got = read(k.pipes[i], buffer, max < k.chunk ? max : k.chunk);
  if (got > 0) {
    append(i, buffer, (size_t)got);
    return (size_t)got;
  }
  if (got == 0 || (errno != EAGAIN && errno != EINTR)) close_pipe(i);
  return 0;
}

// Logs what the pipes hold now. All that the direct child wrote is in them when it has ended, so its
// output is in the log before its end is recorded (a one-shot run reads it then); what others write
// meanwhile waits for the next round.
static void drain(void) {
  for (int i = 0; i < 2; i++) {
    int held = 0;
    if (k.pipes[i] < 0 || ioctl(k.pipes[i], FIONREAD, &held) < 0) continue;
    for (size_t left = (size_t)held; left > 0;) {
      size_t got = read_pipe(i, left);
      if (got == 0) break;
      left -= got;
    }
  }
}

static void reap(void) {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid != k.child || k.exited) continue;
    k.exited = 1;
    k.status = status;
    // Until it was reaped, the child's group id was held by it.
    group.seen = boot_ticks();
    now_iso(k.ended_at);
    tell_guard(2);
    drain();
    // The state first: whoever sees the exit record finds the state past the running phase.
    write_state("group");
    write_exit();
  }
}

// Reads and logs until the direct child has ended, the pipes are closed and the group is empty.
static int keep(void) {
  sigset_t none;
  sigemptyset(&none);
  for (;;) {
    reap();
    int open = (k.pipes[0] >= 0) + (k.pipes[1] >= 0);
    int members = k.exited && group_alive();
    if (k.exited && !open && !members) break;
    write_state(k.exited ? "group" : "running");
    struct pollfd polls[2];
    int which[2], n = 0;
    for (int i = 0; i < 2; i++)
      if (k.pipes[i] >= 0) {
        polls[n] = (struct pollfd){.fd = k.pipes[i], .events = POLLIN};
        which[n++] = i;
      }
    struct timespec tick = {0, GROUP_TICK_MS * 1000000L};
    if (ppoll(polls, (nfds_t)n, k.exited ? &tick : NULL, &none) <= 0) continue;
    for (int j = 0; j < n; j++) {
      if (polls[j].revents) read_pipe(which[j], k.chunk);
    }
  }
  write_state("done");
  return 0;
}

// The guard's take-over: the keeper is gone, the program and its leftovers are now children of
// this process. The log is picked up from its files, the torn end of a frame cut off.
static void recover(void) {
  k.nkeepers = 1;
  k.keepers[0] = getpid();  // its start time is in keeper_starts[0] already
  int dupd = dup(k.dir);
  DIR* d = dupd >= 0 ? fdopendir(dupd) : NULL;
  unsigned seqs[SEGMENTS_MAX];
  int count = 0;
  struct dirent* e;
  while (d && (e = readdir(d)) != NULL) {
    unsigned seq;
    char tail;
    if (strlen(e->d_name) != 16 || sscanf(e->d_name, "out-%8u.lo%c", &seq, &tail) != 2 || tail != 'g') continue;
    if (count < SEGMENTS_MAX) seqs[count++] = seq;
  }
  if (d) closedir(d);
  for (int i = 1; i < count; i++)
    for (int j = i; j > 0 && seqs[j - 1] > seqs[j]; j--) {
      unsigned t = seqs[j];
      seqs[j] = seqs[j - 1];
      seqs[j - 1] = t;
    }
  k.nsegs = 0;
  k.retained = 0;
  for (int i = 0; i < count; i++) {
    char name[32];
    segment_name(seqs[i], name);
    int fd = openat(k.dir, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    uint8_t header[SEGMENT_HEADER];
    if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) ||
        pread(fd, header, sizeof header, 0) != (ssize_t)sizeof header || memcmp(header, MAGIC, 8) != 0) {
      if (fd >= 0) close(fd);
      continue;
    }
    segment* s = &k.segs[k.nsegs++];
    s->seq = seqs[i];
    s->bytes = (uint64_t)st.st_size;
    for (int j = 0; j < 3; j++) s->start[j] = get_u64(header + 8 + 8 * j);
    if (i < count - 1) {
      close(fd);
      k.retained += s->bytes;
      continue;
    }
    // The newest: walk its frames for the totals; it was last written with the last output.
    if (st.st_size > SEGMENT_HEADER) iso_time(st.st_mtim, k.last_output_at);
    memcpy(k.total, s->start, sizeof k.total);
    uint64_t at = SEGMENT_HEADER;
    uint8_t frame[FRAME_HEADER];
    while (at + FRAME_HEADER <= s->bytes && pread(fd, frame, FRAME_HEADER, (off_t)at) == FRAME_HEADER) {
      uint64_t len = frame[1] | (uint64_t)frame[2] << 8 | (uint64_t)frame[3] << 16;
      if ((frame[0] != 1 && frame[0] != 2) || at + FRAME_HEADER + len > s->bytes) break;
      k.total[frame[0] - 1] += len;
      k.total[ALL] += len;
      at += FRAME_HEADER + len;
    }
    if (at != s->bytes && ftruncate(fd, (off_t)at) == 0) s->bytes = at;
    k.retained += s->bytes;
    close(fd);
    k.seg_fd = openat(k.dir, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (k.seg_fd < 0) k.nsegs = 0;
  }
  // A keeper killed between reaping the program and telling it leaves no status to report.
  if (!k.exited && k.child > 0) {
    char now[24];
    int status;
    pid_t r = waitpid(k.child, &status, WNOHANG);
    if (r == k.child) {
      k.exited = 1;
      k.status = status;
      now_iso(k.ended_at);
    } else if (r < 0 && (start_time_of(k.child, now) < 0 || strcmp(now, k.child_start) != 0)) {
      k.exited = 1;
      k.status = -1;
      now_iso(k.ended_at);
    }
    if (k.exited) {
      drain();
      write_exit();
    }
  } else if (k.exited) {
    write_exit();  // the keeper may have been killed before it wrote it
  }
}

static void answer(const char* line) {
  size_t len = strlen(line);
  if (write(STDOUT_FILENO, line, len) < 0 || write(STDOUT_FILENO, "\n", 1) < 0) {
    // the daemon went away; it learns the rest from the files
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup3(null, STDOUT_FILENO, O_CLOEXEC);
    close(null);
  }
}

static void answer_error(const char* message) {
  char buffer[600];
  text t = {buffer, 0, sizeof buffer};
  add(&t, "{\"error\":");
  add_string(&t, message, sizeof buffer - 16);
  add(&t, "}");
  answer(buffer);
}

// The secret: one line of hex on stdin, read within one deadline.
static int read_secret(void) {
  size_t len = 0;
  int64_t deadline = now_ms() + SECRET_WAIT_MS;
  for (;;) {
    int64_t left = deadline - now_ms();
    struct pollfd p = {.fd = STDIN_FILENO, .events = POLLIN};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
      if (errno == EINTR && left > 0) continue;
      return -1;
    }
    ssize_t n = read(STDIN_FILENO, k.secret + len, SECRET_MAX + 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += (size_t)n;
    if (memchr(k.secret, '\n', len) || len > SECRET_MAX) break;
  }
  char* end = memchr(k.secret, '\n', len);
  if (end) len = (size_t)(end - k.secret);
  if (len < SECRET_MIN || len > SECRET_MAX) return -1;
  k.secret[len] = 0;
  return strspn(k.secret, "0123456789abcdefABCDEF") == len ? 0 : -1;
}

static _Noreturn void run_program(char* cwd, char** argv, int out, int err, int report, int go[2]) {
  setsid();
  // The program runs only once its pid and start time are in the signed record, so that whoever finds
  // the keepers gone can still follow it. The end of this pipe without a byte is the keeper's death.
  close(go[1]);
  char byte;
  ssize_t got;
  while ((got = read(go[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) _exit(127);
  close(go[0]);
  // Ignored signals and the mask outlive exec: the program starts with the defaults.
  for (int s = 1; s < NSIG; s++) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  // Close-on-exec: dup2 gives standard input its own copy, and this one must not reach the program.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
      chdir(cwd) < 0) {
    int e = errno;
    if (write(report, &e, sizeof e) < 0) _exit(127);
    _exit(127);
  }
  execvp(argv[0], argv);
  int e = errno;
  if (write(report, &e, sizeof e) < 0) _exit(127);
  _exit(127);
}

// The keeper proper: starts the program and keeps it.
static int keeper(char* cwd, char** argv, int writes[2]) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // not inherited from the guard
  k.nkeepers = 2;
  k.keepers[0] = getpid();
  k.keepers[1] = getppid();
  memcpy(k.keeper_starts[1], k.keeper_starts[0], sizeof k.keeper_starts[0]);
  if (start_time_of(k.keepers[0], k.keeper_starts[0]) < 0) k.keeper_starts[0][0] = 0;
  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) < 0 || pipe2(go, O_CLOEXEC) < 0) {
    answer_error("the process keeper could not start the program");
    return 1;
  }
  k.child = fork();
  if (k.child == 0) run_program(cwd, argv, writes[0], writes[1], report[1], go);
  close(report[1]);
  close(go[0]);
  close(writes[0]);
  close(writes[1]);
  if (k.child < 0) {
    answer_error("the process keeper could not start the program");
    return 1;
  }
  // The record names the program before it may run (see run_program), the guard knows it, then it goes.
  if (start_time_of(k.child, k.child_start) < 0 || write_state("running") < 0) {
    close(go[1]);  // the child ends without running the program
    waitpid(k.child, NULL, 0);
    k.child = 0;
    k.child_start[0] = 0;
    answer_error("the process keeper could not write its record");
    return 1;
  }
  tell_guard(1);
  if (write(go[1], "g", 1) < 0) {
    // the child is gone already; its report pipe says so below
  }
  close(go[1]);
  int e = 0;
  ssize_t got = -1;
  int64_t deadline = now_ms() + EXEC_WAIT_MS;
  for (;;) {
    int64_t left = deadline - now_ms();
    struct pollfd p = {.fd = report[0], .events = POLLIN};
    int r = left > 0 ? poll(&p, 1, (int)left) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) got = read(report[0], &e, sizeof e);
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  close(report[0]);
  char message[512];
  if (got != 0) {  // not the end of the pipe: exec failed or hung
    if (got < 0) {
      kill(k.child, SIGKILL);
      e = ETIMEDOUT;
    }
    waitpid(k.child, NULL, 0);
    snprintf(message, sizeof message, "spawn %.400s %s", argv[0], strerrorname_np(e) ? strerrorname_np(e) : "error");
    snprintf(k.error, sizeof k.error, "%s", message);
    k.child = 0;
    write_state("done");
    answer_error(message);
    return 1;
  }
  snprintf(message, sizeof message, "{\"pid\":%d,\"pgid\":%d,\"start_time\":\"%s\",\"keeper\":%d,\"guard\":%d}",
           (int)k.child, (int)k.child, k.child_start, (int)k.keepers[0], (int)k.keepers[1]);
  answer(message);
  return keep();
}

// The guard: waits for the keeper; takes over when it was killed.
static int guard(pid_t keeper_pid, int news_read) {
  news m;
  for (;;) {
    ssize_t n = read(news_read, &m, sizeof m);
    if (n < 0 && errno == EINTR) continue;
    if (n != (ssize_t)sizeof m) break;
    if (m.kind == 1) {
      k.child = m.pid;
      memcpy(k.child_start, m.start_time, sizeof k.child_start);
      k.child_start[sizeof k.child_start - 1] = 0;
    } else if (m.kind == 2) {
      group.seen = boot_ticks();
      k.exited = 1;
      k.status = m.status;
      memcpy(k.ended_at, m.ended_at, sizeof k.ended_at);
      k.ended_at[sizeof k.ended_at - 1] = 0;
    }
  }
  close(news_read);
  int status;
  while (waitpid(keeper_pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (k.child <= 0) return 1;  // killed before the program ran: nothing to keep
  recover();
  return keep();
}

static int usage(void) {
  answer_error("usage: larkspan-process-keeper [--cap BYTES] <logDir> <cwd> -- <program> [args...]");
  return 2;
}

int main(int argc, char** argv) {
  // Whatever the caller left open must not reach the program.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  k.cap = DEFAULT_CAP;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "--cap") == 0) {
    char* end;
    errno = 0;
    unsigned long long cap = strtoull(argv[i + 1], &end, 10);
    if (errno || *end || cap < MIN_CAP || cap > (1ull << 40)) return usage();
    k.cap = cap;
    i += 2;
  }
  if (argc - i < 4 || strcmp(argv[i + 2], "--") != 0) return usage();
  const char* log_dir = argv[i];
  char* cwd = argv[i + 1];
  char** program = argv + i + 3;
  // Small segments: the cut moves in small steps, and a reader walks at most one to find a stream's end.
  k.segment_max = k.cap / 16 < 1024 ? 1024 : k.cap / 16;
  k.chunk = k.segment_max < CHUNK_MAX ? (size_t)k.segment_max : CHUNK_MAX;

  if (read_secret() < 0) {
    answer_error("the process keeper got no secret");
    return 2;
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) dup3(null, STDIN_FILENO, O_CLOEXEC);
  k.dir = open(log_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (k.dir < 0) {
    answer_error("the process keeper cannot open the log folder");
    return 2;
  }
  // The secret stays in this memory: no other process of the user may read it.
  prctl(PR_SET_DUMPABLE, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction ignore = {.sa_handler = SIG_IGN};
  for (int s = 0; s < 5; s++) sigaction((int[]){SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT}[s], &ignore, NULL);
  struct sigaction child = {.sa_handler = on_child, .sa_flags = SA_NOCLDSTOP};
  sigaction(SIGCHLD, &child, NULL);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, NULL);
  if (start_time_of(getpid(), k.keeper_starts[0]) < 0) k.keeper_starts[0][0] = 0;

  int out[2], err[2], news_pipe[2];
  if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0 || pipe2(news_pipe, O_CLOEXEC) < 0) {
    answer_error("the process keeper could not make its pipes");
    return 1;
  }
  k.pipes[0] = out[0];
  k.pipes[1] = err[0];
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  int writes[2] = {out[1], err[1]};
  pid_t keeper_pid = fork();
  if (keeper_pid < 0) {
    answer_error("the process keeper could not start");
    return 1;
  }
  if (keeper_pid == 0) {
    close(news_pipe[0]);
    k.news_fd = news_pipe[1];
    return keeper(cwd, program, writes);
  }
  // The guard holds the read ends and the spare, nothing else.
  close(news_pipe[1]);
  close(out[1]);
  close(err[1]);
  if (null >= 0) dup3(null, STDOUT_FILENO, O_CLOEXEC);
  return guard(keeper_pid, news_pipe[0]);
}
