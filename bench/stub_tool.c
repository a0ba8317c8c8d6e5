// The runner tools' stand-in for the benchmarks, one static program under
// three names (kestrune-runner-top, -kill, -jump). It does as little as a
// tool can, so that what the benchmarks see is the plugin's own cost:
//   -top   copies the listing file named by BENCH_LISTING, or else by the
//          file "bench-listing" beside the tool, to standard output
//          (sendfile, falling back to read/write). A name that starts with
//          "hostile:" names a document made as it is printed, never held
//          or stored:
//            hostile:string N        a job list with an N-byte string in a
//                                    field the metrics do not read
//            hostile:nesting N       N bytes of "["
//            hostile:agents N LEN    a job list of N jobs, each of its own
//                                    agent, with names of LEN bytes;
//            hostile:pairs N D LEN R R running jobs of 1000 s over N
//                                    agent-and-repo pairs, then D done
//                                    jobs of 10 s of each pair; agent
//                                    and repo names of LEN bytes;
//          A name that starts with "ticking:" names a directory holding
//          "head" and "tail": a live node's list, its running, starting
//          and queued jobs in head, whose durations move on with the
//          clock at every listing as the runner's do, and its finished
//          jobs in tail, copied as they are. In head, "@S@" (S decimal
//          epoch seconds) is printed as the seconds from S to now (at
//          least 0) and "@@" as now, in epoch seconds; the benchmark
//          writes no other "@" there. Each file is replaced whole
//          (rename) to change a job.
//   -kill, -jump
//          print {"ok":true,"id":"<first argument>"} and LF.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int write_all(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += n;
    len -= (size_t)n;
  }
  return 0;
}

static int copy_listing(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  if (fstat(fd, &st) != 0) return 1;
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = sendfile(STDOUT_FILENO, fd, NULL, (size_t)left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= n;
  }
  if (left > 0) {
    // sendfile refused this output: copy by hand from where it stopped.
    static char buf[128 * 1024];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (write_all(buf, (size_t)n) != 0) break;
    }
  }
  close(fd);
  return 0;
}

static char block[64 * 1024];

// N times the byte c.
static int fill(size_t n, char c) {
  static char filled = '\0';
  if (filled != c) memset(block, c, sizeof block);
  filled = c;
  while (n > 0) {
    size_t k = n < sizeof block ? n : sizeof block;
    if (write_all(block, k) != 0) return -1;
    n -= k;
  }
  return 0;
}

static int put(const char* text) { return write_all(text, strlen(text)); }

static int hostile(const char* what) {
  unsigned long long n = 0, len = 0;
  if (sscanf(what, "string %llu", &n) == 1) {
    if (put("{\"ok\":true,\"jobs\":[{\"state\":\"done\",\"agent\":\"a\",\"log\":\"") ||
        fill(n, 's') || put("\"}],\"counts\":{\"done\":1}}"))
      return 1;
    return 0;
  }
  if (sscanf(what, "nesting %llu", &n) == 1) return fill(n, '[') ? 1 : 0;
  if (sscanf(what, "agents %llu %llu", &n, &len) == 2) {
    if (put("{\"ok\":true,\"jobs\":[")) return 1;
    for (unsigned long long i = 0; i < n; ++i) {
      char head[96];
      int h =
          snprintf(head, sizeof head, "%s{\"state\":\"done\",\"agent\":\"%llu", i ? "," : "", i);
      int digits = snprintf(NULL, 0, "%llu", i);
      if (write_all(head, (size_t)h) ||
          fill(len > (unsigned long long)digits ? len - digits : 0, 'x') || put("\"}"))
        return 1;
    }
    char tail[64];
    snprintf(tail, sizeof tail, "],\"counts\":{\"done\":%llu}}", n);
    return put(tail) ? 1 : 0;
  }
  unsigned long long done = 0, running = 0;
  if (sscanf(what, "pairs %llu %llu %llu %llu", &n, &done, &len, &running) == 4 && n > 0) {
    if (put("{\"ok\":true,\"jobs\":[")) return 1;
    // The running jobs first, as the runner lists them, then the done jobs
    // a round of pairs at a time.
    for (unsigned long long i = 0; i < running + n * done; ++i) {
      const int is_running = i < running;
      const unsigned long long pair = (is_running ? i : i - running) % n;
      char head[96];
      int h = snprintf(head, sizeof head, "%s{\"state\":\"%s\",\"agent\":\"%llu", i ? "," : "",
                       is_running ? "running" : "done", pair);
      int digits = snprintf(NULL, 0, "%llu", pair);
      unsigned long long pad = len > (unsigned long long)digits ? len - digits : 0;
      if (write_all(head, (size_t)h) || fill(pad, 'a') || put("\",\"repo\":\"") ||
          write_all(head + h - digits, (size_t)digits) || fill(pad, 'r') ||
          put(is_running ? "\",\"duration_s\":1000}" : "\",\"duration_s\":10}"))
        return 1;
    }
    return put("]}") ? 1 : 0;
  }
  return 1;
}

// Copies `path`, with "@S@" as now - S and "@@" as now (see the top).
static int ticking_head(const char* path, long long now) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    close(fd);
    return 1;
  }
  size_t size = (size_t)st.st_size;
  char* text = malloc(size + 1);
  size_t got = 0;
  while (text != NULL && got < size) {
    ssize_t n = read(fd, text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  if (text == NULL || got != size) {
    free(text);
    return 1;
  }
  text[size] = '\0';
  // The answer is built whole, then written at once; a placeholder (two
  // "@" at least) becomes at most 20 digits.
  size_t marks = 0;
  for (const char* q = text; (q = memchr(q, '@', size - (size_t)(q - text))) != NULL; ++q) ++marks;
  char* out = malloc(size + marks * 10 + 64);
  if (out == NULL) {
    free(text);
    return 1;
  }
  size_t o = 0;
  const char* p = text;
  const char* end = text + size;
  while (p < end) {
    const char* at = memchr(p, '@', (size_t)(end - p));
    if (at == NULL) at = end;
    memcpy(out + o, p, (size_t)(at - p));
    o += (size_t)(at - p);
    if (at == end) break;
    const char* close_at = memchr(at + 1, '@', (size_t)(end - at - 1));
    if (close_at == NULL) {
      free(text);
      free(out);
      return 1;
    }
    long long v = now;
    if (close_at > at + 1) {
      char* stop = NULL;
      long long since = strtoll(at + 1, &stop, 10);
      if (stop != close_at) {
        free(text);
        free(out);
        return 1;
      }
      v = now > since ? now - since : 0;
    }
    o += (size_t)snprintf(out + o, 24, "%lld", v);
    p = close_at + 1;
  }
  int failed = write_all(out, o);
  free(text);
  free(out);
  return failed ? 1 : 0;
}

static int ticking(const char* dir) {
  char head[4096], tail[4096];
  if (snprintf(head, sizeof head, "%s/head", dir) >= (int)sizeof head ||
      snprintf(tail, sizeof tail, "%s/tail", dir) >= (int)sizeof tail)
    return 1;
  if (ticking_head(head, (long long)time(NULL)) != 0) return 1;
  return copy_listing(tail);
}

static int listing(const char* name) {
  if (strncmp(name, "hostile:", 8) == 0) return hostile(name + 8);
  if (strncmp(name, "ticking:", 8) == 0) return ticking(name + 8);
  return copy_listing(name);
}

// Reads the listing's path from the file "bench-listing" in the tool's own
// directory.
static int listing_beside_tool(char* path, size_t cap) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 0;
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (slash == NULL) return 0;
  snprintf(slash + 1, sizeof self - (size_t)(slash + 1 - self), "bench-listing");
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = read(fd, path, cap - 1);
  close(fd);
  if (got <= 0) return 0;
  path[got] = '\0';
  char* nl = strchr(path, '\n');
  if (nl != NULL) *nl = '\0';
  return 1;
}

int main(int argc, char** argv) {
  const char* name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  size_t len = strlen(name);
  if (len >= 4 && strcmp(name + len - 4, "-top") == 0) {
    const char* env = getenv("BENCH_LISTING");
    if (env != NULL && env[0] != '\0') return listing(env);
    // The plugin hands its tools a cleaned environment: the benchmark names
    // the listing in a file beside the tool instead.
    static char path[4096];
    return listing_beside_tool(path, sizeof path) ? listing(path) : 1;
  }
  char line[600];
  int n = snprintf(line, sizeof line, "{\"ok\":true,\"id\":\"%.400s\"}\n", argc > 1 ? argv[1] : "");
  write_all(line, (size_t)n);
  return 0;
}
