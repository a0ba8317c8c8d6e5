// The job list filtered by state: what goes out, byte for byte, for
// listings of every shape, cut into reads of every size.
#include "job_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "string_sink.h"

namespace pr {
namespace {

TEST(ParseJobStates, ListsOfStateNames) {
  struct Case {
    const char* list;
    bool ok;
    JobStateSet set;
  };
  const Case cases[] = {
      {"queue", true, 1u << 0},
      {"killed", true, 1u << 5},
      {"queue,starting,running", true, 0b000111},
      {"queue,starting,running,done,failed,killed", true, 0b111111},
      {"killed,queue", true, 0b100001},
      {"done,done", true, 1u << 3},  // a name given twice counts once
      {"", false, 0},
      {",", false, 0},
      {"queue,", false, 0},
      {",queue", false, 0},
      {"queue,,done", false, 0},
      {"Queue", false, 0},
      {"queue ", false, 0},
      {"queue, done", false, 0},
      {"queues", false, 0},
      {"paused", false, 0},
      {"queue;done", false, 0},
  };
  for (const Case& c : cases) {
    JobStateSet set = 12345;
    EXPECT_EQ(parse_job_states(c.list, &set), c.ok) << c.list;
    if (c.ok) {
      EXPECT_EQ(set, c.set) << c.list;
    }
  }
}

struct Pieces {
  const std::string* doc;
  size_t step;
  size_t at = 0;
};

size_t read_piece(void* ctx, char* buf, size_t cap) {
  Pieces* p = static_cast<Pieces*>(ctx);
  size_t n = p->doc->size() - p->at;
  if (n > p->step) n = p->step;
  if (n > cap) n = cap;
  std::memcpy(buf, p->doc->data() + p->at, n);
  p->at += n;
  return n;
}

std::string filtered(const std::string& doc, const char* states, size_t step,
                     bool tell_left_out = false) {
  JobStateSet keep = 0;
  EXPECT_TRUE(parse_job_states(states, &keep)) << states;
  Pieces pieces{&doc, step};
  std::string answer;
  {
    Out out(testing::string_sink(&answer));
    filter_jobs(ByteSource{read_piece, nullptr, &pieces}, keep, out, tell_left_out);
  }
  EXPECT_EQ(pieces.at, doc.size()) << "not read to its end";
  return answer;
}

// Every case read whole, a byte at a time and in reads of a few bytes, so
// that each token and each decision falls at every place of a read.
// Telling what was left out, the same again with "left_out" as the
// top-level object's last member when a job went, its digest the same
// however the document was read.
void expect_filtered(const std::string& doc, const char* states, const std::string& want,
                     const char* name) {
  const std::string key = ",\"left_out\":{\"jobs\":";
  std::string member;
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20}) {
    EXPECT_EQ(filtered(doc, states, step), want) << name << " in reads of " << step;
    const std::string told = filtered(doc, states, step, true);
    const size_t at = told.rfind(key);
    if (at == std::string::npos) {
      EXPECT_EQ(told, want) << name << " in reads of " << step;
      continue;
    }
    const size_t end = told.find('}', at) + 1;
    EXPECT_EQ(told.substr(0, at) + told.substr(end), want) << name << " in reads of " << step;
    EXPECT_EQ(told[end], '}') << name << ": the last member";
    if (member.empty()) member = told.substr(at, end - at);
    EXPECT_EQ(told.substr(at, end - at), member) << name << " in reads of " << step;
  }
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(FilterJobs, WhatGoesOut) {
  struct Case {
    const char* name;
    std::string doc;
    const char* states;
    std::string want;
  };
  const std::string q = "{\"id\":\"q\",\"state\":\"queue\"}";
  const std::string r = "{\"id\":\"r\",\"state\":\"running\"}";
  const std::string d = "{\"id\":\"d\",\"state\":\"done\"}";
  const std::string head = "{\"ok\":true,\"counts\":{\"queue\":1,\"done\":1},\"jobs\":[";
  const std::string tail = "],\"now\":5}\n";
  const Case cases[] = {
      {"all stay", head + q + "," + r + "," + d + tail, "queue,running,done",
       head + q + "," + r + "," + d + tail},
      {"the first goes", head + d + "," + q + "," + r + tail, "queue,running",
       head + q + "," + r + tail},
      {"one in the middle goes", head + q + "," + d + "," + r + tail, "queue,running",
       head + q + "," + r + tail},
      {"the last goes", head + q + "," + r + "," + d + tail, "queue,running",
       head + q + "," + r + tail},
      {"all go", head + d + "," + d + "," + r + tail, "queue", head + tail},
      {"only the last stays", head + d + "," + d + "," + q + tail, "queue", head + q + tail},
      {"empty array", head + tail, "queue", head + tail},
      {"empty array with spacing", head + " \n " + tail, "queue", head + " \n " + tail},
      // Spacing as a pretty printer writes it: a job goes with the comma
      // and spacing before it; the first one that stays loses its comma.
      {"pretty",
       "{\n  \"jobs\": [\n    " + d + ",\n    " + q + ",\n    " + d + ",\n    " + r + "\n  ]\n}\n",
       "queue,running", "{\n  \"jobs\": [\n    " + q + ",\n    " + r + "\n  ]\n}\n"},
      {"pretty, all go", "{\"jobs\": [ " + d + " , " + d + " ]}", "queue", "{\"jobs\": [ ]}"},
      // The last "state" counts, as JSON.parse takes it; keys and values
      // compared unescaped.
      {"state given twice", head + "{\"state\":\"queue\",\"state\":\"done\"}," + q + tail, "queue",
       head + q + tail},
      {"state given twice, the last stays",
       head + "{\"state\":\"done\",\"x\":1,\"state\":\"queue\"}" + tail, "queue",
       head + "{\"state\":\"done\",\"x\":1,\"state\":\"queue\"}" + tail},
      {"escaped key", head + "{\"st\\u0061te\":\"done\"}," + q + tail, "queue", head + q + tail},
      {"escaped value",
       head + "{\"state\":\"\\u0071ueue\"},{\"state\":\"d\\u006Fne\"},{\"state\":\"d\\/one\"}" +
           tail,
       "queue", head + "{\"state\":\"\\u0071ueue\"}" + tail},
      {"a key that only starts as state", head + "{\"states\":\"done\",\"stat\":\"done\"}" + tail,
       "queue", head + "{\"states\":\"done\",\"stat\":\"done\"}" + tail},
      // Not a state to judge by: the job stays.
      {"no state", head + "{\"id\":\"x\"},{}" + tail, "queue", head + "{\"id\":\"x\"},{}" + tail},
      {"state not a string",
       head +
           "{\"state\":1},{\"state\":null},{\"state\":true},{\"state\":[\"done\"]},"
           "{\"state\":{\"done\":1}}" +
           tail,
       "queue",
       head +
           "{\"state\":1},{\"state\":null},{\"state\":true},{\"state\":[\"done\"]},"
           "{\"state\":{\"done\":1}}" +
           tail},
      {"a string state, then one that is not", head + "{\"state\":\"done\",\"state\":0}" + tail,
       "queue", head + "{\"state\":\"done\",\"state\":0}" + tail},
      {"one that is not, then a string", head + "{\"state\":0,\"state\":\"done\"}," + q + tail,
       "queue", head + q + tail},
      // A string that names no state is not one asked for.
      {"other state names",
       head + "{\"state\":\"paused\"},{\"state\":\"\"},{\"state\":\"Queue\"},{\"state\":\"" +
           std::string(5000, 'q') + "\"}," + q + tail,
       "queue", head + q + tail},
      // Only the job's own "state" counts; only the top-level "jobs" is
      // filtered.
      {"nested state",
       head + "{\"state\":\"done\",\"sub\":{\"state\":\"queue\"}}," +
           "{\"state\":\"queue\",\"sub\":{\"state\":\"done\"}}" + tail,
       "queue", head + "{\"state\":\"queue\",\"sub\":{\"state\":\"done\"}}" + tail},
      {"nested jobs", "{\"other\":{\"jobs\":[" + d + "]},\"jobs\":[" + d + "," + q + "]}", "queue",
       "{\"other\":{\"jobs\":[" + d + "]},\"jobs\":[" + q + "]}"},
      {"jobs inside a job", "{\"jobs\":[{\"state\":\"queue\",\"jobs\":[" + d + "]}]}", "queue",
       "{\"jobs\":[{\"state\":\"queue\",\"jobs\":[" + d + "]}]}"},
      {"jobs given twice", "{\"jobs\":[" + d + "," + q + "],\"jobs\":[" + q + "," + d + "]}",
       "queue", "{\"jobs\":[" + q + "],\"jobs\":[" + q + "]}"},
      {"jobs not an array", "{\"jobs\":{\"a\":[" + d + "]},\"x\":[" + d + "]}", "queue",
       "{\"jobs\":{\"a\":[" + d + "]},\"x\":[" + d + "]}"},
      {"jobs a string", "{\"jobs\":\"[" + d + "]\"}", "queue", "{\"jobs\":\"[" + d + "]\"}"},
      {"top level an array", "[" + d + "," + q + "]", "queue", "[" + d + "," + q + "]"},
      {"top level an array holding jobs", "[{\"jobs\":[" + d + "]}]", "queue",
       "[{\"jobs\":[" + d + "]}]"},
      // Elements that are no job stay.
      {"not objects", head + "1,\"done\",null,[" + d + "],true," + d + ",-2.5e3" + tail, "queue",
       head + "1,\"done\",null,[" + d + "],true,-2.5e3" + tail},
      {"a number after a dropped job", head + d + ",0" + tail, "queue", head + "0" + tail},
      // From where it is no JSON the rest goes out as printed.
      {"not JSON", "kestrune: runner not running\n", "queue", "kestrune: runner not running\n"},
      {"empty", "", "queue", ""},
      {"truncated in a job", head + d + "," + q + ",{\"state\":\"do", "queue",
       head + q + ",{\"state\":\"do"},
      {"truncated after a dropped job", head + q + "," + d, "queue", head + q},
      {"garbage in a job", head + d + "," + q + "," + "{\"state\":\"done\" x}," + d + tail, "queue",
       head + q + ",{\"state\":\"done\" x}," + d + tail},
      {"garbage after the document", head + d + tail + "trailing" + d, "queue",
       head + tail + "trailing" + d},
      {"a comma too many", head + q + "," + d + ",]}", "queue", head + q + ",]}"},
      // Where the first job that went out would have lost its comma, the
      // comma goes: past the nesting the reader follows a document is
      // still JSON to the page.
      {"a comma too many after a dropped first", head + d + ",]}", "queue", head + "]}"},
      {"bad UTF-8 in a job", head + d + ",{\"state\":\"done\",\"a\":\"\xff\"}" + tail, "queue",
       head + "{\"state\":\"done\",\"a\":\"\xff\"}" + tail},
      {"number past a double", head + d + ",{\"state\":\"done\",\"n\":1e400}" + tail, "queue",
       head + "{\"state\":\"done\",\"n\":1e400}" + tail},
      // Nesting up to the reader's limit is followed; past it, the rest as
      // printed.
      {"nested 512 deep",
       "{\"jobs\":[" + d + ",{\"state\":\"done\",\"n\":" + nested(509) + "}," + q + "]}", "queue",
       "{\"jobs\":[" + q + "]}"},
      {"nested 513 deep",
       "{\"jobs\":[" + d + ",{\"state\":\"done\",\"n\":" + nested(510) + "}," + q + "]}", "queue",
       "{\"jobs\":[{\"state\":\"done\",\"n\":" + nested(510) + "}," + q + "]}"},
      {"nested 513 deep after a job that stays",
       "{\"jobs\":[" + q + ",{\"state\":\"done\",\"n\":" + nested(510) + "}," + d + "]}", "queue",
       "{\"jobs\":[" + q + ",{\"state\":\"done\",\"n\":" + nested(510) + "}," + d + "]}"},
  };
  for (const Case& c : cases) expect_filtered(c.doc, c.states, c.want, c.name);
}

// A job of `size` bytes in state `state`.
std::string job_of_size(size_t size, const char* state) {
  std::string job = std::string("{\"state\":\"") + state + "\",\"agent\":\"";
  job += std::string(size - job.size() - 2, 'a');
  return job + "\"}";
}

TEST(FilterJobs, HeldUpToTheCap) {
  const std::string head = "{\"ok\":true,\"jobs\":[";
  const std::string q = "{\"state\":\"queue\"}";
  for (size_t step : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
    for (size_t size : {kHeldJobCap - 1, kHeldJobCap, kHeldJobCap + 1}) {
      const std::string job = job_of_size(size, "done");
      ASSERT_EQ(job.size(), size);
      const bool stays = size > kHeldJobCap;
      // As the first element and after another.
      EXPECT_EQ(filtered(head + job + "," + q + "]}", "queue", step),
                head + (stays ? job + "," : "") + q + "]}")
          << size << " in reads of " << step;
      EXPECT_EQ(filtered(head + q + "," + job + "]}", "queue", step),
                head + q + (stays ? "," + job : "") + "]}")
          << size << " in reads of " << step;
    }
    // Spacing before a job counts on its own: a job led by more than the
    // cap of it stays, whatever its state.
    for (size_t spacing : {kHeldJobCap - 1, kHeldJobCap, kHeldJobCap + 1}) {
      const std::string d = "{\"state\":\"done\"}";
      const std::string lead(spacing - 1, ' ');
      const bool stays = spacing > kHeldJobCap;
      EXPECT_EQ(filtered(head + q + lead + "," + d + "]}", "queue", step),
                head + q + (stays ? lead + "," + d : "") + "]}")
          << spacing << " in reads of " << step;
      EXPECT_EQ(filtered(head + q + "," + lead + d + "]}", "queue", step),
                head + q + (stays ? "," + lead + d : "") + "]}")
          << spacing << " in reads of " << step;
      // Before the first job there is no comma: the spacing is all of it.
      const std::string first_lead(spacing, '\n');
      EXPECT_EQ(filtered(head + first_lead + d + "," + q + "]}", "queue", step),
                head + (stays ? first_lead + d + "," : "") + q + "]}")
          << spacing << " in reads of " << step;
    }
  }
}

// A long document made as it is read, and a sink that sees how far what
// went out lags behind what was read.
struct Generated {
  std::vector<std::string> parts;
  size_t repeat_from;  // parts[repeat_from] is given `times` times
  size_t times;
  size_t part = 0, at = 0, given = 0;
  uint64_t read = 0;
};

size_t read_generated(void* ctx, char* buf, size_t cap) {
  Generated* g = static_cast<Generated*>(ctx);
  size_t n = 0;
  while (n < cap && g->part < g->parts.size()) {
    const std::string& p = g->parts[g->part];
    const size_t k = std::min(cap - n, p.size() - g->at);
    std::memcpy(buf + n, p.data() + g->at, k);
    n += k;
    g->at += k;
    if (g->at == p.size()) {
      g->at = 0;
      if (g->part != g->repeat_from || ++g->given >= g->times) ++g->part;
    }
  }
  g->read += n;
  return n;
}

struct Lag {
  const Generated* source;
  uint64_t sent = 0;
  uint64_t most = 0;
};

bool measure_lag(void* ctx, const char*, size_t len) {
  Lag* l = static_cast<Lag*>(ctx);
  if (l->source->read - l->sent > l->most) l->most = l->source->read - l->sent;
  l->sent += len;
  return true;
}

TEST(FilterJobs, HoldsNoMoreThanItsWindowWhateverThePrintedSize) {
  // Every job stays, so all that is read goes out: what is held is what
  // was read and did not go out yet. 100,000 jobs, one of 20 MB and 20 MB
  // of spacing.
  const std::string job = job_of_size(300, "done");
  const std::string big = job_of_size(20'000'000, "done");
  Generated g{{"{\"ok\":true,\"jobs\":[" + job, "," + job, "," + big + std::string(20'000'000, ' '),
               "," + job + "],\"x\":\"" + std::string(20'000'000, 's') + "\"}"},
              1,
              100'000};
  Lag lag{&g};
  {
    Out out(Sink{measure_lag, &lag});
    filter_jobs(ByteSource{read_generated, nullptr, &g}, 0b111111, out);
  }
  EXPECT_EQ(lag.sent, g.read);
  EXPECT_GT(g.read, 90'000'000u);
  // The window (two caps and a read), the parser's block and the
  // answer's block.
  EXPECT_LE(lag.most, 2 * kHeldJobCap + 3 * 64 * 1024);
}

}  // namespace
}  // namespace pr
