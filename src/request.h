// One request: the environment it arrives in and the code that answers it.
#pragma once

#include "output.h"
#include "request_env.h"

namespace pr {

// Fills a RequestEnv from the process environment.
RequestEnv request_env_from_process();

// Answers one request completely: the password check, then the API or
// the page. Runs any number of times in one process.
void handle_request(const RequestEnv& env, Out& out);

// Answers the command-line queries ("--meta", "--version", "--help").
// Returns false when `arg` is none of them.
bool answer_cli_query(const char* arg, Out& out);

// Takes a POST request's body off standard input, unread: parameters come
// only from the query string, but a host that sends a body wants it taken
// before the answer (or it may drop the answer).
void take_request_body(const RequestEnv& env);

// The metadata line the host asks for.
void write_meta(Out& out);

}  // namespace pr
