// One request: the environment it arrives in and the code that answers it.
#pragma once

#include "output.h"

namespace pr {

// The variables the program reads, each null when absent. Filled from
// the process environment by main; tests and fuzz targets fill it directly.
struct RequestEnv {
  const char* query_string = nullptr;    // QUERY_STRING
  const char* request_method = nullptr;  // REQUEST_METHOD
  const char* x_bot_password = nullptr;  // HTTP_X_BOT_PASSWORD
  const char* authorization = nullptr;   // HTTP_AUTHORIZATION
  const char* bot_password = nullptr;    // BOT_PASSWORD
  const char* runner_home = nullptr;     // QZ_RUNNER_HOME
  const char* local_app_data = nullptr;  // LOCALAPPDATA
};

RequestEnv request_env_from_process();

// Answers one request completely: the password check, then the API or
// the page. Runs any number of times in one process.
void handle_request(const RequestEnv& env, Out& out);

// Answers the command-line queries ("--meta", "--version", "--help").
// Returns false when `arg` is none of them.
bool answer_cli_query(const char* arg, Out& out);

// The metadata line the host asks for.
void write_meta(Out& out);

}  // namespace pr
