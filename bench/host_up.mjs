// Starts the demo node host (tests/lib/host.mjs) for bench/run.py, prints
// one JSON line with its addresses, and stops it when standard input
// closes, or after 15 minutes at the latest.
//
//   BENCH_CONFIG='{"pluginBinary":...,"toolsDir":...,"plugins":{...}}' node bench/host_up.mjs
//
// BENCH_CONFIG holds startHost's options (see tests/lib/host.mjs).
import { startHost } from '../tests/lib/host.mjs';

const MAX_LIFETIME_MS = 15 * 60 * 1000;

const config = JSON.parse(process.env.BENCH_CONFIG || '{}');
const host = await startHost(config);
process.stdout.write(JSON.stringify({ baseUrl: host.baseUrl, pluginUrl: host.pluginUrl }) + '\n');

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await host.stop();
  process.exit(0);
}
process.stdin.on('end', stop);
process.stdin.on('error', stop);
process.stdin.resume();
setTimeout(stop, MAX_LIFETIME_MS);
