#include "node_auth.h"

#include <cstring>

#include "query.h"

namespace pr {

bool secret_equals(const char* given, const char* secret) {
  size_t a = std::strlen(given);
  size_t b = std::strlen(secret);
  if (a != b) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a; ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

bool password_set(const RequestEnv& env) {
  return env.bot_password != nullptr && env.bot_password[0] != '\0';
}

AuthResult require_node_auth(const RequestEnv& env, Out& out) {
  if (!password_set(env)) return AuthResult::kAllowed;
  const char* password = env.bot_password;

  if (env.x_bot_password != nullptr && secret_equals(env.x_bot_password, password)) {
    return AuthResult::kAllowed;
  }
  if (env.authorization != nullptr) {
    const char* p = env.authorization;
    while (*p == ' ') ++p;
    if (std::strncmp(p, "Bearer ", 7) == 0) {
      p += 7;
      while (*p == ' ') ++p;
      if (secret_equals(p, password)) return AuthResult::kAllowed;
    }
  }
  char pwd[kPwdCap];
  // A pwd longer than its room is refused, never compared cut short.
  if (qval_whole(env.query_string, "pwd", pwd, sizeof pwd) == Param::kOk &&
      secret_equals(pwd, password)) {
    return AuthResult::kAllowed;
  }

  write_header_block(out, Body::kJson, Status::kUnauthorized);
  error_body(out, "invalid node password");
  return AuthResult::kRefused;
}

}  // namespace pr
