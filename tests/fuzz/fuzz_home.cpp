// The log viewer over a hostile runner home. Each input builds a small
// home: job files under jobs/<state>/ and session events under work/,
// regular files (small, empty, sparse, large), FIFOs, directories where
// files belong, and symbolic links of every kind (relative and absolute,
// to files and to directories, chains, loops, dangling ones, links that
// stay inside the home, links that lead out of it, and links that leave it
// and come back), then asks for logs, traces and events: the plain tail,
// windows by offset (from, before, after), searches, downloads. Files are
// changed between requests (truncated, appended to, replaced, removed,
// renamed) and during one (at the answer's first delivered block, which
// a large file reaches before it has been read whole).
//
// Next to the home lies a tree that mirrors it, every file of which holds
// only "@" bytes, and no file of the home ever holds one: no answer may
// hold an "@", and no search may find one. Beyond that, each answer must
// be the one a reader of the rule expects: the file a job's path leads
// to, links and all, when that is a regular file inside the home, and
// none otherwise; its text whole or as the window says. A file reached
// only through links that stay inside may appear; a file outside never.
//
// Each job starts with its files under jobs/done/ and work/. The first
// byte picks how the home is named (itself, through a relative or an
// absolute link, with a trailing slash) and whether the kernel has
// openat2; then come operations, each a byte and its operands, and at the
// end every job file is asked for once more.
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "output.h"
#include "request.h"
#include "session_key.h"

// The checks' own loops (decoding an answer, resolving a path, scanning a
// file) give the fuzzer nothing to learn from and cost most of a run
// when counted: only the program's code and the reading of the input are.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// ---------------------------------------------------------------------
// A kernel without openat2 (before Linux 5.6, or a sandbox that refuses
// the call): the job files' opener then walks the path itself. The
// program makes that call through syscall(), which this definition takes
// the place of; the log viewer makes no other.

namespace {
bool g_no_openat2 = false;
long g_openat2_calls = 0;
}  // namespace

long syscall(long number, ...) noexcept {
  if (number != SYS_openat2) std::abort();
  va_list ap;
  va_start(ap, number);
  const long dir = va_arg(ap, long);
  const long path = va_arg(ap, long);
  const long how = va_arg(ap, long);
  const long how_size = va_arg(ap, long);
  va_end(ap);
  ++g_openat2_calls;
  if (g_no_openat2) {
    errno = ENOSYS;
    return -1;
  }
  using Syscall = long (*)(long, ...);
  static const Syscall real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
  if (real == nullptr) std::abort();
  return real(number, dir, path, how, how_size);
}

namespace {

// ---------------------------------------------------------------------
// The places.

constexpr const char* kStates[] = {"running", "starting", "done", "failed", "killed"};

// Job ids: a short one, one of dots only, and one long enough that its
// session directory is named by a hash.
const std::string kIds[] = {"a", "...", std::string(60, 'L') + "-long"};

std::string g_top;                 // the temporary directory that holds it all
std::string g_home;                // <top>/home, the runner home, without links
std::string g_outside;             // <top>/outside, the "@" tree
std::string g_home_name;           // the runner home as requests name it (maybe through a link)
std::vector<std::string> g_paths;  // places in the home (relative), files and directories
size_t g_first_file = 0;           // g_paths[g_first_file..] are file places

std::string session_dir(const std::string& id) {
  char key[pr::kSessionKeyCap];
  pr::session_key(id.c_str(), key, sizeof key);
  return "work/" + id + "/.kestrune/sessions/" + key;
}

void make_places() {
  g_paths = {"jobs", "work", "data", "data/sub"};
  for (const char* s : kStates) g_paths.push_back(std::string("jobs/") + s);
  for (const std::string& id : kIds) {
    g_paths.push_back("work/" + id);
    g_paths.push_back("work/" + id + "/.kestrune");
    g_paths.push_back("work/" + id + "/.kestrune/sessions");
    g_paths.push_back(session_dir(id));
  }
  g_first_file = g_paths.size();
  for (const std::string& id : kIds) {
    for (const char* s : kStates) {
      g_paths.push_back(std::string("jobs/") + s + "/" + id + ".log");
      g_paths.push_back(std::string("jobs/") + s + "/" + id + ".trace.jsonl");
    }
    g_paths.push_back(session_dir(id) + "/events.jsonl");
  }
  g_paths.push_back("data/f");
  g_paths.push_back("data/sub/g");
}

// ---------------------------------------------------------------------
// Files.

NO_COVERAGE std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  for (;;) {
    const size_t slash = path.find('/', i);
    parts.push_back(path.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
    if (slash == std::string::npos) return parts;
    i = slash + 1;
  }
}

std::string dir_of(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string base_of(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

size_t depth_of(const std::string& dir) { return dir.empty() ? 0 : split(dir).size(); }

std::string ups(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "../";
  return s;
}

NO_COVERAGE bool read_whole(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool write_whole(const std::string& path, const std::string& data, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Removes a file, a link or a whole directory, never following a link.
void remove_any(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  } else {
    unlink(path.c_str());
  }
}

// Makes the directories above `rel` in the home, each a real directory:
// false when one of them is something else (a link above all, which the
// builder must not write through: it could lead into the "@" tree).
bool plain_parents(const std::string& rel) {
  std::string path = g_home;
  const std::vector<std::string> parts = split(rel);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += "/" + parts[i];
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (mkdir(path.c_str(), 0755) != 0) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    }
  }
  return true;
}

// A place made ready for something new: real directories above it and
// nothing left where it is.
bool clear_place(const std::string& rel) {
  if (!plain_parents(rel)) return false;
  remove_any(g_home + "/" + rel);
  return true;
}

// A regular file at `rel` (its directories real): it may be written.
bool plain_file(const std::string& rel) {
  if (!plain_parents(rel)) return false;
  struct stat st;
  return lstat((g_home + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the run asked, to show in its log that it reached the cases.
struct Counts {
  long asks = 0;
  long found = 0;            // a file was there to answer with
  long changed = 0;          // the file changed while it was read
  long without_openat2 = 0;  // asked as on a kernel without openat2
};
Counts g_counts;

void at_exit() {
  std::fprintf(stderr,
               "fuzz_home: %ld requests, %ld answered from a file, %ld with the file changed "
               "while read, %ld without openat2\n",
               g_counts.asks, g_counts.found, g_counts.changed, g_counts.without_openat2);
  if (!g_top.empty()) nftw(g_top.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// ---------------------------------------------------------------------
// The rule, read plainly: the file a request should get is where its path
// leads, links and all, when that is a regular file inside the home.

// Resolves `rel` from the directory `start` (a path without links) as
// the kernel does: each link followed where it stands (an absolute one
// from the root), 40 at most in all, and ".." taken after the links
// before it. Gives the path without links.
NO_COVERAGE bool resolve_path(const std::string& start, const std::string& rel,
                              std::string* resolved) {
  std::vector<std::string> at;
  for (const std::string& p : split(start)) {
    if (!p.empty()) at.push_back(p);
  }
  std::deque<std::string> todo;
  for (const std::string& p : split(rel)) todo.push_back(p);
  int links = 0;
  std::string here;
  while (!todo.empty()) {
    const std::string c = todo.front();
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!at.empty()) at.pop_back();
      continue;
    }
    here.clear();
    for (const std::string& p : at) here += "/" + p;
    here += "/" + c;
    struct stat st;
    if (lstat(here.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return false;
      char target[4096];
      const ssize_t n = readlink(here.c_str(), target, sizeof target);
      if (n <= 0) return false;
      if (target[0] == '/') at.clear();
      const std::vector<std::string> parts = split(std::string(target, static_cast<size_t>(n)));
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    // Only a directory can have more after it ("file/" included).
    if (!todo.empty() && !S_ISDIR(st.st_mode)) return false;
    at.push_back(c);
  }
  resolved->clear();
  for (const std::string& p : at) *resolved += "/" + p;
  return true;
}

// Where `rel` beneath the home leads, relative to the home, when that is a
// regular file inside it. However a request names the home, the name
// leads to g_home, a path without links: the walk starts there.
bool resolve(const std::string& rel, std::string* found) {
  std::string real;
  if (!resolve_path(g_home, rel, &real)) return false;
  if (real.compare(0, g_home.size() + 1, g_home + "/") != 0) return false;
  struct stat st;
  if (lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *found = real.substr(g_home.size() + 1);
  return true;
}

struct Expected {
  bool found = false;
  std::string state;    // "running" ... or "work"
  std::string asked;    // the path the program asked for, relative to the home
  std::string path;     // where that led, without links
  std::string content;  // the file as it was before the request
  std::string ext;
};

Expected expect(const std::string& id, const std::string& view) {
  Expected e;
  if (view == "events") {
    e.ext = "events.jsonl";
    e.asked = session_dir(id) + "/events.jsonl";
    if (resolve(e.asked, &e.path)) {
      e.found = true;
      e.state = "work";
    }
  } else {
    e.ext = view == "trace" ? "trace.jsonl" : "log";
    for (const char* s : kStates) {
      e.asked = std::string("jobs/") + s + "/" + id + "." + e.ext;
      if (resolve(e.asked, &e.path)) {
        e.found = true;
        e.state = s;
        break;
      }
    }
  }
  if (e.found && !read_whole(g_home + "/" + e.path, &e.content)) std::abort();
  return e;
}

// ---------------------------------------------------------------------
// Reading an input.

struct Input {
  const uint8_t* p;
  const uint8_t* end;
  bool more() const { return p < end; }
  uint8_t byte() { return p < end ? *p++ : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  // Up to `max` bytes of text for a file of the home: never an "@".
  std::string text(size_t max) {
    std::string s;
    const size_t n = byte() % (max + 1);
    for (size_t i = 0; i < n && p < end; ++i) {
      const char c = static_cast<char>(*p++);
      s.push_back(c == '@' ? '#' : c);
    }
    return s;
  }
  const std::string& place() { return g_paths[byte() % g_paths.size()]; }
  const std::string& file_place() {
    return g_paths[g_first_file + byte() % (g_paths.size() - g_first_file)];
  }
};

// Large contents: characters of one to four bytes, line ends, zero bytes
// now and then, so that windows cut characters and zero bytes end text.
// Made once; `seed` picks where in it a file starts.
NO_COVERAGE std::string large_text(size_t size, uint8_t seed) {
  static const std::string text = [] {
    static const char* const kPieces[] = {
        "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\n", "x\"\\", "\t"};
    std::string s;
    for (size_t i = 0; s.size() < 600000 + 256; ++i) {
      s += kPieces[(i * 7 + i / 5) % 7];
      if (i % 4093 == 0) s.push_back('\0');
    }
    return s;
  }();
  return text.substr(seed, size);
}

int g_large = 0;  // large files made by this input; a few are enough

void make_file(Input& in) {
  const std::string& rel = in.place();
  const uint8_t kind = in.byte() % 4;
  std::string small = in.text(64);
  if (!clear_place(rel)) return;
  const std::string path = g_home + "/" + rel;
  if (kind >= 2 && g_large < 3) {
    ++g_large;
    static const size_t kSizes[] = {70000, 140000, 270000, 600000};
    const size_t size = kSizes[in.byte() % 4];
    if (kind == 2) {
      // Sparse: a hole, some text in it, and text at its end.
      if (!write_whole(path, "", O_CREAT | O_EXCL)) return;
      const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return;
      const off_t at = static_cast<off_t>(size * in.byte() / 256);
      if (pwrite(fd, small.data(), small.size(), at) < 0 ||
          pwrite(fd, small.data(), small.size(), static_cast<off_t>(size)) < 0 ||
          ftruncate(fd, static_cast<off_t>(size + small.size())) != 0) {
        std::abort();
      }
      close(fd);
      return;
    }
    write_whole(path, large_text(size, in.byte()) + small, O_CREAT | O_EXCL);
    return;
  }
  write_whole(path, kind == 1 ? "" : small, O_CREAT | O_EXCL);
}

// The minimal relative path from the directory `from` to `to`.
std::string relative(const std::string& from, const std::string& to) {
  const std::vector<std::string> a = from.empty() ? std::vector<std::string>{} : split(from);
  const std::vector<std::string> b = split(to);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string s = ups(a.size() - common);
  for (size_t i = common; i < b.size(); ++i) s += b[i] + (i + 1 < b.size() ? "/" : "");
  return s.empty() ? "." : s;
}

void make_link(Input& in) {
  const std::string& rel = in.place();
  const uint8_t kind = in.byte() % 11;
  const std::string& to = in.place();
  const std::string dir = dir_of(rel);
  const size_t depth = depth_of(dir);
  std::string target;
  switch (kind) {
    case 0:  // inside, by way of the home
      target = ups(depth) + to;
      break;
    case 1:  // inside, the short way
      target = relative(dir, to);
      break;
    case 2:  // inside, but absolute
      target = g_home + "/" + to;
      break;
    case 3:  // out of the home, into the "@" tree
      target = ups(depth + 1) + "outside/" + to;
      break;
    case 4:
      target = g_outside + "/" + to;
      break;
    case 5:
      target = ups(depth + 1) + "outside/secret";
      break;
    case 6:  // out of the home and back into it
      target = ups(depth + 1) + "home/" + to;
      break;
    case 7:  // out through the link that names the home
      target = ups(depth + 1) + "homelink/" + to;
      break;
    case 8:  // dangling
      target = to + ".missing";
      break;
    case 9:  // itself
      target = base_of(rel);
      break;
    default:
      target = in.byte() % 2 ? "." : "..";
      break;
  }
  if (!clear_place(rel)) return;
  symlink(target.c_str(), (g_home + "/" + rel).c_str());
}

void make_fifo(Input& in) {
  const std::string& rel = in.place();
  if (clear_place(rel)) mkfifo((g_home + "/" + rel).c_str(), 0644);
}

void make_dir(Input& in) {
  const std::string& rel = in.place();
  if (clear_place(rel)) mkdir((g_home + "/" + rel).c_str(), 0755);
}

void remove_place(Input& in) {
  const std::string& rel = in.place();
  if (plain_parents(rel)) remove_any(g_home + "/" + rel);
}

void truncate_file(Input& in) {
  const std::string& rel = in.file_place();
  const uint8_t part = in.byte();
  if (!plain_file(rel)) return;
  struct stat st;
  const std::string path = g_home + "/" + rel;
  if (lstat(path.c_str(), &st) != 0) return;
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, st.st_size * part / 255) != 0) std::abort();
  close(fd);
}

void append_file(Input& in) {
  const std::string& rel = in.file_place();
  const std::string more = in.text(200);
  if (plain_file(rel)) write_whole(g_home + "/" + rel, more, O_APPEND);
}

void rename_place(Input& in) {
  const std::string& from = in.place();
  const std::string& to = in.place();
  if (plain_parents(from) && plain_parents(to)) {
    rename((g_home + "/" + from).c_str(), (g_home + "/" + to).c_str());
  }
}

// ---------------------------------------------------------------------
// Asking, and checking the answer.

const std::string kJsonHdr =
    "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";

// A change to the file being read, made when the answer's first block is
// delivered.
enum class Change { kNone, kTruncate, kAppend, kReplaceByOutsideLink, kRemove };

struct Reading {
  std::string answer;
  Change change = Change::kNone;
  const Expected* expected = nullptr;
  bool changed = false;
};

void change_file(Reading& r) {
  const Expected& e = *r.expected;
  if (!e.found) return;
  const std::string path = g_home + "/" + e.path;
  switch (r.change) {
    case Change::kNone:
      return;
    case Change::kTruncate: {
      const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || ftruncate(fd, static_cast<off_t>(e.content.size() / 2)) != 0) std::abort();
      close(fd);
      break;
    }
    case Change::kAppend:
      if (!write_whole(path, std::string(70000, 'z'), O_APPEND)) std::abort();
      break;
    case Change::kReplaceByOutsideLink:
      // The name the program asked for now leads out: what it reads is
      // what it opened.
      if (plain_parents(e.asked)) {
        const std::string asked = g_home + "/" + e.asked;
        const std::string tmp = asked + ".new";
        remove_any(tmp);
        if (symlink((g_outside + "/secret").c_str(), tmp.c_str()) != 0 ||
            rename(tmp.c_str(), asked.c_str()) != 0) {
          std::abort();
        }
      }
      break;
    case Change::kRemove:
      unlink(path.c_str());
      break;
  }
  r.changed = true;
}

bool deliver(void* ctx, const char* data, size_t len) {
  Reading& r = *static_cast<Reading*>(ctx);
  r.answer.append(data, len);
  if (!r.changed && r.change != Change::kNone) change_file(r);
  return true;
}

// The text of a JSON string that starts at `i` (after its quote), up to
// its closing quote; `i` is left after that quote.
NO_COVERAGE std::string unescape(const std::string& s, size_t& i) {
  std::string out;
  const char* const p = s.data();
  const size_t n = s.size();
  while (i < n) {
    // Plain bytes, as many as there are, then what ends them.
    size_t run = i;
    while (run < n && p[run] != '"' && p[run] != '\\' &&
           static_cast<unsigned char>(p[run]) >= 0x20) {
      ++run;
    }
    out.append(p + i, run - i);
    i = run;
    if (i >= n) break;
    if (p[i] == '"') {
      ++i;
      return out;
    }
    if (p[i] != '\\' || i + 1 >= n) std::abort();  // a raw control byte, or a cut escape
    const char e = p[i + 1];
    i += 2;
    if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'r') {
      out.push_back('\r');
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == '"' || e == '\\') {
      out.push_back(e);
    } else if (e == 'u' && i + 4 <= n && p[i] == '0' && p[i + 1] == '0') {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 4;
    } else {
      std::abort();
    }
  }
  std::abort();
}

bool starts(const std::string& s, size_t at, const std::string& with) {
  return s.compare(at, with.size(), with) == 0;
}

long long number_at(const std::string& s, size_t& i) {
  const size_t from = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == from || i - from > 18) std::abort();
  return std::stoll(s.substr(from, i - from));
}

NO_COVERAGE bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

enum class Window { kTail, kFrom, kBefore, kAfter, kDownload, kFind };

struct Ask {
  Window window = Window::kTail;
  uint16_t where = 0;  // the offset, as a part of the file's size (and a little past it)
  Change change = Change::kNone;
  std::string needle;  // what a search looks for
  bool icase = false;
};

// The places where `needle` starts in `text` from `from` on, as a search
// reports them: each one, overlapping ones too, at most 1000.
NO_COVERAGE std::vector<size_t> places(const std::string& text, const std::string& needle,
                                       size_t from, bool icase) {
  const auto fold = [icase](char c) {
    return icase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::vector<size_t> found;
  for (size_t p = from; p + needle.size() <= text.size() && found.size() < 1000; ++p) {
    size_t k = 0;
    while (k < needle.size() && fold(text[p + k]) == fold(needle[k])) ++k;
    if (k == needle.size()) found.push_back(p);
  }
  return found;
}

void ask(const std::string& id, const std::string& view, const Ask& ask) {
  const Expected e = expect(id, view);
  const Window window = ask.window;
  std::string query = "action=log&id=" + id;
  if (!view.empty()) query += "&view=" + view;
  // Anywhere in the file, and now and then past its end.
  const long long offset = static_cast<long long>((e.content.size() + 300) * ask.where / 65535);
  if (window == Window::kFrom || window == Window::kFind) {
    query += "&from=" + std::to_string(offset);
  } else if (window == Window::kBefore) {
    query += "&before=" + std::to_string(offset);
  } else if (window == Window::kAfter) {
    query += "&after=" + std::to_string(offset);
  } else if (window == Window::kDownload) {
    query += "&download=1";
  }
  if (window == Window::kFind) {
    query += "&find=";
    for (unsigned char c : ask.needle) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      query += hex;
    }
    if (ask.icase) query += "&icase=1";
  }

  pr::RequestEnv env;
  env.query_string = query.c_str();
  env.request_method = "GET";
  env.runner_home = g_home_name.c_str();
  Reading r;
  r.change = ask.change;
  r.expected = &e;
  {
    pr::Out out(pr::Sink{deliver, &r});
    pr::handle_request(env, out);
  }
  const std::string& a = r.answer;
  ++g_counts.asks;
  g_counts.found += e.found ? 1 : 0;
  g_counts.changed += r.changed ? 1 : 0;
  g_counts.without_openat2 += g_no_openat2 ? 1 : 0;
  // What a failure reports, to tell the cause from the crash's log.
  const auto fail = [&](const char* what) {
    std::fprintf(stderr,
                 "fuzz_home: %s\n  home %s%s\n  query %s\n  expected %s %s (asked %s)%s\n"
                 "  answer (%zu bytes): %.2000s\n",
                 what, g_home_name.c_str(), g_no_openat2 ? " without openat2" : "", query.c_str(),
                 e.found ? e.state.c_str() : "no file", e.path.c_str(), e.asked.c_str(),
                 r.changed ? ", changed while read" : "", a.size(), a.c_str());
    std::abort();
  };

  // Nothing of a file outside the home, ever.
  if (a.find('@') != std::string::npos) fail("a byte of a file outside the home");

  const std::string none = "{\"ok\":true,\"id\":\"" + id + "\",\"state\":null,\"text\":\"\"}\n";
  if (window == Window::kDownload) {
    if (!e.found) {
      if (a != "Status: 404 Not Found\r\n" + kJsonHdr + none)
        fail("a download of a file, where none should open");
      return;
    }
    const std::string hdr =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; "
        "filename=\"" +
        id + "." + e.ext +
        "\"\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    if (!starts(a, 0, hdr)) fail("not the download's headers");
    const std::string body = a.substr(hdr.size());
    if (r.changed ? !is_prefix(body, e.content) : body != e.content)
      fail("a download that is not the file");
    return;
  }
  if (!starts(a, 0, kJsonHdr)) fail("not the JSON headers");
  const std::string body = a.substr(kJsonHdr.size());
  if (!e.found) {
    if (body != none) fail("a file, where none should open");
    return;
  }
  const long long size = static_cast<long long>(e.content.size());
  if (window == Window::kFind) {
    // Every place, from where the search starts, and nothing to go on.
    std::string want = "{\"ok\":true,\"id\":\"" + id + "\",\"state\":\"" + e.state +
                       "\",\"bytes\":" + std::to_string(size) + ",\"matches\":[";
    const std::vector<size_t> at = places(
        e.content, ask.needle, std::min(static_cast<size_t>(offset), e.content.size()), ask.icase);
    for (size_t k = 0; k < at.size(); ++k) want += (k ? "," : "") + std::to_string(at[k]);
    want += "],\"next\":";
    want += at.size() == 1000 ? std::to_string(at.back() + 1) + "}\n" : "null}\n";
    if (r.changed ? !starts(body, 0, want.substr(0, want.find('['))) : body != want) {
      fail("not the places of the text in the file");
    }
    return;
  }
  const std::string head =
      "{\"ok\":true,\"id\":\"" + id + "\",\"state\":\"" + e.state + "\",\"truncated\":";
  if (!starts(body, 0, head)) fail("not the file's id and state");
  size_t i = head.size();
  bool truncated = false;
  if (starts(body, i, "true")) {
    truncated = true;
    i += 4;
  } else if (starts(body, i, "false")) {
    i += 5;
  } else {
    fail("no truncated flag");
  }
  if (!starts(body, i, ",\"bytes\":")) fail("no bytes");
  i += 9;
  if (number_at(body, i) != size) fail("not the file's size");
  const long long tail = size > static_cast<long long>(262144) ? size - 262144 : 0;
  long long start = tail;
  if (window != Window::kTail) {
    if (!starts(body, i, ",\"start\":")) fail("no start");
    i += 9;
    start = number_at(body, i);
  }
  if (!starts(body, i, ",\"text\":\"")) fail("no text");
  i += 9;
  const std::string text = unescape(body, i);
  long long end = size;
  if (window != Window::kTail) {
    if (!starts(body, i, ",\"end\":")) fail("no end");
    i += 7;
    end = number_at(body, i);
  }
  if (body.compare(i, std::string::npos, "}\n") != 0) fail("more after the text");
  if (start < 0 || start > end || end > size || truncated != (start > 0))
    fail("a window outside the file");
  std::string want = e.content.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  // The plain tail ends at a zero byte; windows by offset carry it.
  if (window == Window::kTail) want = want.substr(0, want.find('\0'));
  if (r.changed ? !is_prefix(text, want) : text != want) fail("a text that is not the file's");
}

void ask_from_input(Input& in) {
  static const char* const kViews[] = {"", "log", "trace", "events", "other"};
  const std::string& id = kIds[in.byte() % 3];
  const std::string view = kViews[in.byte() % 5];
  Ask a;
  a.window = static_cast<Window>(in.byte() % 6);
  a.where = in.word();
  a.change = static_cast<Change>(in.byte() % 5);
  if (a.window == Window::kFind) {
    // A few bytes of any value but zero, or "@": a search must never find
    // one either.
    const uint8_t n = in.byte();
    a.icase = (n & 0x80) != 0;
    for (size_t k = 0; k < 1 + n % 8u; ++k) {
      const uint8_t c = in.byte();
      a.needle.push_back(static_cast<char>(c == 0 ? 1 : c));
    }
    if (n % 16 == 15) a.needle = "@";
  }
  ask(id, view, a);
}

void make_outside(const std::string& dir) {
  // The "@" tree: every place of the home, every file in it "@" only;
  // one file large enough to fill a window.
  mkdir(dir.c_str(), 0755);
  for (size_t i = 0; i < g_paths.size(); ++i) {
    const std::vector<std::string> parts = split(g_paths[i]);
    std::string path = dir;
    for (size_t k = 0; k < parts.size(); ++k) {
      path += "/" + parts[k];
      if (k + 1 < parts.size() || i < g_first_file) {
        mkdir(path.c_str(), 0755);
      } else if (!write_whole(path, std::string(i % 7 == 0 ? 300000 : 100, '@'),
                              O_CREAT | O_TRUNC)) {
        std::abort();
      }
    }
  }
  if (!write_whole(dir + "/secret", std::string(1000, '@'), O_CREAT | O_TRUNC)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is a file system for it: an input makes and
  // removes dozens of files.
  std::string made;
  for (const char* dir : {"/dev/shm", "/tmp"}) {
    std::string tmpl = std::string(dir) + "/fuzz_runner_home_XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) {
      made = tmpl;
      break;
    }
  }
  char real[4096];
  if (made.empty() || realpath(made.c_str(), real) == nullptr) std::abort();
  g_top = real;
  std::atexit(at_exit);
  g_home = g_top + "/home";
  g_outside = g_top + "/outside";
  make_places();
  make_outside(g_outside);
  if (symlink("home", (g_top + "/homelink").c_str()) != 0 ||
      symlink(g_home.c_str(), (g_top + "/homeabs").c_str()) != 0) {
    std::abort();
  }
  // The job files' opener must come through the syscall() above, or the
  // runs without openat2 would test nothing.
  mkdir(g_home.c_str(), 0755);
  g_home_name = g_home;
  ask("a", "", Ask{});
  if (g_openat2_calls == 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{data, data + size};
  const uint8_t how = in.byte();
  static const char* const kHomeNames[] = {"/home", "/homelink", "/homeabs", "/home/"};
  g_home_name = g_top + kHomeNames[how % 4];
  g_no_openat2 = (how & 4) != 0;
  g_large = 0;
  remove_any(g_home);
  if (mkdir(g_home.c_str(), 0755) != 0) std::abort();
  // Every job starts with its files done, so that what the input puts
  // under an earlier state (a link above all) comes first, and a file
  // that does not open there leaves the later one to answer.
  for (const std::string& id : kIds) {
    for (const std::string& rel : {"jobs/done/" + id + ".log", "jobs/done/" + id + ".trace.jsonl",
                                   session_dir(id) + "/events.jsonl"}) {
      if (!plain_parents(rel) ||
          !write_whole(g_home + "/" + rel, rel + " of " + id + "\n", O_CREAT | O_EXCL)) {
        std::abort();
      }
    }
  }

  while (in.more()) {
    switch (in.byte() % 9) {
      case 0:
        make_file(in);
        break;
      case 1:
        make_link(in);
        break;
      case 2:
        make_fifo(in);
        break;
      case 3:
        make_dir(in);
        break;
      case 4:
        remove_place(in);
        break;
      case 5:
        truncate_file(in);
        break;
      case 6:
        append_file(in);
        break;
      case 7:
        rename_place(in);
        break;
      default:
        ask_from_input(in);
        break;
    }
  }
  // Then every file a job can have, as it is now.
  for (const std::string& id : kIds) {
    for (const char* view : {"log", "trace", "events"}) ask(id, view, Ask{});
  }
  return 0;
}
