#include "metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job_list.h"
#include "platform/tool.h"
#include "process.h"
#include "version.h"

namespace pr {

namespace {

// The shortest of 15 or 17 significant digits that reads back as the same
// double: 120.5 stays "120.5", 0.1 stays "0.1".
void put_number(Out& out, double v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.15g", v);
  if (std::strtod(buf, nullptr) != v) n = std::snprintf(buf, sizeof buf, "%.17g", v);
  out.put(buf, static_cast<size_t>(n));
}

void put_count(Out& out, uint64_t v) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  out.put(buf, static_cast<size_t>(n));
}

// A label value as the format wants it: backslash, double quote and line
// feed escaped. The text is UTF-8 already (the parser lets no other
// through), and the escaping gives different names different values.
void put_label_value(Out& out, const char* s, size_t len) {
  size_t plain = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = s[i];
    if (c != '\\' && c != '"' && c != '\n') continue;
    out.put(s + plain, i - plain);
    out.lit(c == '\\' ? "\\\\" : c == '"' ? "\\\"" : "\\n");
    plain = i + 1;
  }
  out.put(s + plain, len - plain);
}

// runner_up, the one family written whether or not the tool answered.
void write_up(bool up, Out& out) {
  out.lit(
      "# HELP runner_up Whether the runner's listing tool answered with a job list (1) or not "
      "(0).\n"
      "# TYPE runner_up gauge\n");
  if (up) {
    out.lit("runner_up 1\n");
  } else {
    out.lit("runner_up 0\n");
  }
}

void write_families(const JobList& s, uint64_t bytes, Out& out) {
  write_up(true, out);
  out.lit(
      "# HELP runner_jobs Jobs in each state, as the runner counts them.\n"
      "# TYPE runner_jobs gauge\n");
  for (int i = 0; i < kJobStateCount; ++i) {
    out.lit("runner_jobs{state=\"");
    out.put(kJobStates[i]);
    out.lit("\"} ");
    put_number(out, s.counts[i]);
    out.byte('\n');
  }
  out.lit(
      "# HELP runner_queue_oldest_seconds How long the oldest queued job has waited, 0 when "
      "none waits.\n"
      "# TYPE runner_queue_oldest_seconds gauge\n"
      "runner_queue_oldest_seconds ");
  put_number(out, s.oldest_queued);
  out.lit(
      "\n"
      "# HELP runner_running_longest_seconds How long the longest running job has run, 0 when "
      "none runs.\n"
      "# TYPE runner_running_longest_seconds gauge\n"
      "runner_running_longest_seconds ");
  put_number(out, s.longest_running);
  out.lit(
      "\n"
      "# HELP runner_jobs_by_agent Jobs per agent and state in the job list; agents past the "
      "first 100 are summed in runner_jobs_other_agents.\n"
      "# TYPE runner_jobs_by_agent gauge\n");
  for (size_t a = 0; a < s.agents.agent_count(); ++a) {
    const AgentJobs& agent = s.agents.agent(a);
    for (int i = 0; i < kJobStateCount; ++i) {
      if (agent.jobs[i] == 0) continue;
      out.lit("runner_jobs_by_agent{agent=\"");
      put_label_value(out, agent.name, agent.len);
      out.lit("\",state=\"");
      out.put(kJobStates[i]);
      out.lit("\"} ");
      put_count(out, agent.jobs[i]);
      out.byte('\n');
    }
  }
  // A family of their own: any text can be an agent's name, so no value
  // of the agent label could stand for the rest without meeting one.
  out.lit(
      "# HELP runner_jobs_other_agents Jobs per state of the agents past the first 100 in the "
      "job list, summed.\n"
      "# TYPE runner_jobs_other_agents gauge\n");
  for (int i = 0; i < kJobStateCount; ++i) {
    if (s.agents.other(i) == 0) continue;
    out.lit("runner_jobs_other_agents{state=\"");
    out.put(kJobStates[i]);
    out.lit("\"} ");
    put_count(out, s.agents.other(i));
    out.byte('\n');
  }
  out.lit(
      "# HELP runner_listing_bytes Size of the job list document read.\n"
      "# TYPE runner_listing_bytes gauge\n"
      "runner_listing_bytes ");
  put_count(out, bytes);
  out.lit(
      "\n"
      "# HELP runner_info The plugin's version.\n"
      "# TYPE runner_info gauge\n"
      "runner_info{version=\"" PLUGIN_RUNNER_VERSION "\"} 1\n");
  const SlowJobs::Verdict slow = s.slow.judge();
  out.lit(
      "# HELP runner_running_slow_jobs Running jobs that have run more than 3 times the median "
      "duration of the done jobs of their agent and repo, of which at least 5 are listed.\n"
      "# TYPE runner_running_slow_jobs gauge\n"
      "runner_running_slow_jobs ");
  put_count(out, slow.slow);
  out.lit(
      "\n"
      "# HELP runner_running_slowest_ratio The largest ratio of a slow job's duration to the "
      "median of its agent and repo, 0 when none is slow.\n"
      "# TYPE runner_running_slowest_ratio gauge\n"
      "runner_running_slowest_ratio ");
  if (std::isinf(slow.slowest_ratio)) {
    out.lit("+Inf");
  } else {
    put_number(out, slow.slowest_ratio);
  }
  out.byte('\n');
}

}  // namespace

void write_metrics_from(ByteSource source, Out& out) {
  JobList list;
  uint64_t bytes = 0;
  const bool up = read_job_list(source, list, &bytes) && !source.failed(source.ctx);
  if (up) {
    write_families(list, bytes, out);
  } else {
    write_up(false, out);
  }
}

namespace {

struct ToolSource {
  platform::ToolStream tool;
  bool started = false;
  bool failed = false;
};

size_t read_tool(void* ctx, char* buf, size_t cap) {
  ToolSource* s = static_cast<ToolSource*>(ctx);
  if (!s->started) return 0;
  const size_t n = s->tool.read(buf, cap);
  if (n == 0) {
    const platform::ToolRun run = s->tool.finish();
    s->failed = run.printed == 0 || run.timed_out;
    s->started = false;
  }
  return n;
}

bool tool_failed(void* ctx) { return static_cast<ToolSource*>(ctx)->failed; }

}  // namespace

void act_metrics(const RequestEnv& env, const char*, Out& out) {
  write_header_block(out, Body::kMetrics);
  ToolSource source;
  source.started = start_command(source.tool, kTopCommand, tool_timeout_ms(env));
  source.failed = !source.started;
  write_metrics_from(ByteSource{read_tool, tool_failed, &source}, out);
}

}  // namespace pr
