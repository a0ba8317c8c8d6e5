#include "job_control.h"

#include <cstdio>

#include "job_id.h"
#include "process.h"
#include "query.h"

namespace pr {

void act_kill(const RequestEnv& env, const char* query, Out& out) {
  write_header_block(out, Body::kJson);
  char id[kIdCap];
  if (!read_job_id(query, id, out)) return;
  char cmd[kCommandCap];
  std::snprintf(cmd, sizeof cmd, "kestrune-runner-kill %s --output-json", id);
  if (pass_through(cmd, tool_timeout_ms(env), out) < 0) {
    error_body(out, "kestrune-runner-kill failed");
  }
}

void act_jump(const RequestEnv& env, const char* query, Out& out) {
  write_header_block(out, Body::kJson);
  char id[kIdCap];
  if (!read_job_id(query, id, out)) return;
  int priority = 10;
  char value[kPriorityCap];
  if (qval(query, "priority", value, sizeof value)) priority = jump_priority(value);
  char cmd[kCommandCap];
  std::snprintf(cmd, sizeof cmd, "kestrune-runner-jump %s --priority %d --output-json", id,
                priority);
  if (pass_through(cmd, tool_timeout_ms(env), out) < 0) {
    error_body(out, "kestrune-runner-jump failed");
  }
}

}  // namespace pr
