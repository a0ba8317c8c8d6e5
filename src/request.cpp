#include "request.h"

#include <cstdlib>
#include <cstring>

#include "job_control.h"
#include "job_log.h"
#include "node_auth.h"
#include "page.h"
#include "platform/env.h"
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

constexpr char kTopCommand[] = "kestrune-runner-top --once --output-json";

void act_jobs(const RequestEnv&, const char*, Out& out) {
  json_hdr(out);
  if (pass_through(kTopCommand, out) < 0) {
    error_body(out, "kestrune-runner-top not available on this node");
  }
}

void act_info(const RequestEnv&, const char*, Out& out) {
  json_hdr(out);
  out.lit("{\"ok\":true,\"plugin\":\"plugin_runner\",\"version\":\"" PLUGIN_RUNNER_VERSION
          "\","
          "\"actions\":[\"jobs\",\"log\",\"kill\",\"jump\",\"info\"]}\n");
}

// The API: one row per action. The empty name stands for a request that
// names no action, which lists the jobs.
constexpr Action kActions[] = {
    {"", act_jobs, Method::kAny},          {"jobs", act_jobs, Method::kAny},
    {"log", act_log, Method::kAny},        {"kill", act_kill, Method::kPostOnly},
    {"jump", act_jump, Method::kPostOnly}, {"info", act_info, Method::kAny},
};

bool cross_site(const RequestEnv& env) {
  return env.sec_fetch_site != nullptr && std::strcmp(env.sec_fetch_site, "cross-site") == 0;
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
        json_hdr(out);
        error_body(out, "POST required");
        return;
      }
      // A browser names the site a request comes from. One sent by a page
      // of another site (a form posted to the node, a script's fetch) must
      // not kill or re-prioritise jobs, even when the browser holds the
      // password: refused before any tool runs. Requests without the
      // header (scripts, the host itself) and same-site ones go on.
      if (cross_site(env)) {
        out.lit("Status: 403 Forbidden\r\n");
        json_hdr(out);
        error_body(out, "cross-site request refused");
        return;
      }
    }
    a.handler(env, query, out);
    return;
  }
  json_hdr(out);
  error_body(out, "unknown action");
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
  return env;
}

void handle_request(const RequestEnv& env, Out& out) {
  if (require_node_auth(env, out) == AuthResult::kRefused) return;
  const char* query = env.query_string != nullptr ? env.query_string : "";
  if (is_api_call(query)) {
    dispatch(env, query, out);
  } else {
    write_page(query, env.frame_ancestors, out);
  }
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
