// The request as the host hands it over: the variables the program reads.
// Everything that answers a request takes it as a value, so tests and fuzz
// targets fill it directly instead of touching the process environment.
#pragma once

namespace pr {

// Each field is null when its variable is absent.
struct RequestEnv {
  const char* query_string = nullptr;     // QUERY_STRING
  const char* request_method = nullptr;   // REQUEST_METHOD
  const char* x_bot_password = nullptr;   // HTTP_X_BOT_PASSWORD
  const char* authorization = nullptr;    // HTTP_AUTHORIZATION
  const char* bot_password = nullptr;     // BOT_PASSWORD
  const char* runner_home = nullptr;      // QZ_RUNNER_HOME
  const char* local_app_data = nullptr;   // LOCALAPPDATA
  const char* sec_fetch_site = nullptr;   // HTTP_SEC_FETCH_SITE
  const char* frame_ancestors = nullptr;  // QZ_FRAME_ANCESTORS
  const char* origin = nullptr;           // HTTP_ORIGIN
  const char* host = nullptr;             // HTTP_HOST
  const char* allowed_hosts = nullptr;    // QZ_ALLOWED_HOSTS
  const char* tool_timeout = nullptr;     // QZ_TOOL_TIMEOUT
  const char* content_length = nullptr;   // CONTENT_LENGTH
  const char* https = nullptr;            // HTTPS
  const char* scan_cpu_ms = nullptr;      // QZ_SCAN_CPU_MS
};

}  // namespace pr
