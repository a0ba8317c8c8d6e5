#include "request.h"

#include <cstdlib>
#include <cstring>

#include "find_all.h"
#include "host_check.h"
#include "job_control.h"
#include "job_filter.h"
#include "job_log.h"
#include "metrics.h"
#include "node_auth.h"
#include "offset.h"
#include "page.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "process.h"
#include "query.h"
#include "version.h"

namespace pr {

namespace {

enum class Method { kAny, kPostOnly };

using ActionHandler = void (*)(const RequestEnv& env, const char* query, Out& out);

struct Action {
  const char* name;
  ActionHandler handler;
  Method method;
};

// The job list, as the listing tool prints it; with states=, only the
// jobs of those states (a page that shows a few states need not take
// every done job of the node with each poll).
void act_jobs(const RequestEnv& env, const char* query, Out& out) {
  char states[kStatesCap];
  const Param given = qval_whole(query, "states", states, sizeof states);
  write_header_block(out, Body::kJson);
  int run = 0;
  if (given == Param::kAbsent) {
    run = pass_through(kTopCommand, tool_timeout_ms(env), out);
  } else {
    JobStateSet keep = 0;
    if (given != Param::kOk || !parse_job_states(states, &keep)) {
      error_body(out, "bad states");
      return;
    }
    run = filter_through(kTopCommand, tool_timeout_ms(env), keep, out);
  }
  if (run < 0) error_body(out, "kestrune-runner-top not available on this node");
}

void act_info(const RequestEnv&, const char*, Out& out) {
  write_header_block(out, Body::kJson);
  out.lit("{\"ok\":true,\"plugin\":\"plugin_runner\",\"version\":\"" PLUGIN_RUNNER_VERSION
          "\","
          "\"actions\":[\"jobs\",\"log\",\"kill\",\"jump\",\"info\"]}\n");
}

// The API: one row per action. The empty name stands for a request that
// names no action, which lists the jobs.
constexpr Action kActions[] = {
    {"", act_jobs, Method::kAny},           {"jobs", act_jobs, Method::kAny},
    {"log", act_log, Method::kAny},         {"kill", act_kill, Method::kPostOnly},
    {"jump", act_jump, Method::kPostOnly},  {"info", act_info, Method::kAny},
    {"metrics", act_metrics, Method::kAny}, {"find", act_find, Method::kAny},
};

// A request a page of another site made the browser send. Browsers name
// the site in Sec-Fetch-Site only to HTTPS and loopback origins; over
// plain HTTP to a node reached by name, the Origin header is what tells:
// a form or script of another site sends its own origin, or "null" from
// a sandbox or a redirect. Requests without either (scripts, the host
// itself) are not a browser acting for another site.
bool cross_site(const RequestEnv& env) {
  if (env.sec_fetch_site != nullptr && std::strcmp(env.sec_fetch_site, "cross-site") == 0) {
    return true;
  }
  return env.origin != nullptr &&
         !origin_matches_host(env.origin, env.host, request_is_https(env.https));
}

bool is_api_call(const char* query) {
  return std::strstr(query, "action=") != nullptr || std::strstr(query, "format=json") != nullptr;
}

void dispatch(const RequestEnv& env, const char* query, Out& out) {
  char action[kActionCap];
  qval(query, "action", action, sizeof action);
  for (const Action& a : kActions) {
    if (std::strcmp(a.name, action) != 0) continue;
    if (a.method == Method::kPostOnly) {
      if (env.request_method == nullptr || std::strcmp(env.request_method, "POST") != 0) {
        write_header_block(out, Body::kJson);
        error_body(out, "POST required");
        return;
      }
      // One sent by a page of another site (a form posted to the node, a
      // script's fetch) must not kill or re-prioritise jobs, even when the
      // browser holds the password: refused before any tool runs.
      if (cross_site(env)) {
        write_header_block(out, Body::kJson, Status::kForbidden);
        error_body(out, "cross-site request refused");
        return;
      }
    }
    a.handler(env, query, out);
    return;
  }
  write_header_block(out, Body::kJson);
  error_body(out, "unknown action");
}

// A node without a password answers anyone who reaches it. A page of
// another site can still reach it through the user's browser by pointing
// its own name at the node's address (DNS rebinding); the request then
// names that site in Host. Only names that cannot be re-pointed (IP
// literals, localhost) and the ones the host lists are answered. With a
// password the password guards, and a request that names no host at all
// (a direct run, HTTP/1.0) is no browser's.
// An empty Host is none: some hosts pass the variable empty when the
// request had no Host header.
bool host_refused(const RequestEnv& env) {
  const bool named = env.host != nullptr && env.host[0] != '\0';
  return !password_set(env) && named && !host_allowed(env.host, env.allowed_hosts);
}

void refuse_host(bool api, Out& out) {
  if (api) {
    write_header_block(out, Body::kJson, Status::kForbidden);
    error_body(out, "host not allowed");
    return;
  }
  write_header_block(out, Body::kText, Status::kForbidden);
  out.lit("host not allowed\n");
}

}  // namespace

RequestEnv request_env_from_process() {
  RequestEnv env;
  env.query_string = platform::env_get("QUERY_STRING");
  env.request_method = platform::env_get("REQUEST_METHOD");
  env.x_bot_password = platform::env_get("HTTP_X_BOT_PASSWORD");
  env.authorization = platform::env_get("HTTP_AUTHORIZATION");
  env.bot_password = platform::env_get("BOT_PASSWORD");
  env.runner_home = platform::env_get("QZ_RUNNER_HOME");
  env.local_app_data = platform::env_get("LOCALAPPDATA");
  env.sec_fetch_site = platform::env_get("HTTP_SEC_FETCH_SITE");
  env.frame_ancestors = platform::env_get("QZ_FRAME_ANCESTORS");
  env.origin = platform::env_get("HTTP_ORIGIN");
  env.host = platform::env_get("HTTP_HOST");
  env.allowed_hosts = platform::env_get("QZ_ALLOWED_HOSTS");
  env.tool_timeout = platform::env_get("QZ_TOOL_TIMEOUT");
  env.content_length = platform::env_get("CONTENT_LENGTH");
  env.https = platform::env_get("HTTPS");
  env.scan_cpu_ms = platform::env_get("QZ_SCAN_CPU_MS");
  return env;
}

void handle_request(const RequestEnv& env, Out& out) {
  if (require_node_auth(env, out) == AuthResult::kRefused) return;
  const char* query = env.query_string != nullptr ? env.query_string : "";
  const bool api = is_api_call(query);
  if (host_refused(env)) {
    refuse_host(api, out);
    return;
  }
  if (api) {
    dispatch(env, query, out);
  } else {
    write_page(query, env.frame_ancestors, out);
  }
}

// More than any form or script sends by mistake; a larger body is left.
constexpr uint64_t kMaxBody = 16 * 1024 * 1024;
constexpr int kBodyTimeoutMs = 5000;

void take_request_body(const RequestEnv& env) {
  if (env.request_method == nullptr || std::strcmp(env.request_method, "POST") != 0) return;
  int64_t length = 0;
  if (env.content_length == nullptr ||
      parse_offset(env.content_length, &length) != OffsetParse::kOk || length <= 0) {
    return;
  }
  platform::discard_input(
      static_cast<uint64_t>(length) < kMaxBody ? static_cast<uint64_t>(length) : kMaxBody,
      kBodyTimeoutMs);
}

void write_meta(Out& out) { out.lit("{\"name\":\"runner\",\"desc\":\"Runner jobs\"}\n"); }

bool answer_cli_query(const char* arg, Out& out) {
  if (std::strcmp(arg, "--meta") == 0) {
    write_meta(out);
  } else if (std::strcmp(arg, "--version") == 0) {
    out.lit(PLUGIN_RUNNER_VERSION "\n");
  } else if (std::strcmp(arg, "--help") == 0) {
    out.lit("plugin_runner " PLUGIN_RUNNER_VERSION
            "\n"
            "QUERY_STRING='action=jobs|log&id=|kill&id=|jump&id=&priority=|info'\n");
  } else {
    return false;
  }
  return true;
}

}  // namespace pr
