// plugin_runner: the runner plugin of a node's host application. The host
// starts it once per HTTP request as a CGI program, or with --meta to
// learn its name.

#include "output.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "request.h"

int main(int argc, char** argv) {
  pr::platform::prepare_standard_streams();
  // The answer's block is static storage, not main's frame. A 64 KiB frame
  // would put every later call a fresh stack page further down: one more
  // page the kernel hands out on every request, whatever the answer's
  // size. In static storage only the pages the answer reaches are touched.
  alignas(64) static char block[pr::Out::kCapacity];
  pr::Out out(pr::platform::standard_output(), block);

  if (argc > 1 && pr::answer_cli_query(argv[1], out)) return 0;
  if (pr::platform::env_get("QZ_PLUGIN_META") != nullptr) {
    pr::write_meta(out);
    return 0;
  }
  const pr::RequestEnv env = pr::request_env_from_process();
  pr::take_request_body(env);
  pr::handle_request(env, out);
  return 0;
}
