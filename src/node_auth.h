// The node password check that every request passes first.
#pragma once

#include "output.h"
#include "request_env.h"

namespace pr {

enum class AuthResult { kAllowed, kRefused };

// True when the node has a password (BOT_PASSWORD set and not empty).
bool password_set(const RequestEnv& env);

// Returns kAllowed when no password is configured or the request carries
// it (X-Bot-Password, a bearer token, or the pwd parameter, in that order).
// Otherwise writes the whole 401 answer and returns kRefused; the caller
// must then answer nothing more.
AuthResult require_node_auth(const RequestEnv& env, Out& out);

// Byte equality of two terminated strings, in time that does not depend
// on where they first differ.
bool secret_equals(const char* given, const char* secret);

}  // namespace pr
