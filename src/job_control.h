// The actions that change a job: kill and jump (a new priority).
#pragma once

#include "output.h"
#include "request_env.h"

namespace pr {

void act_kill(const RequestEnv& env, const char* query, Out& out);
void act_jump(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
