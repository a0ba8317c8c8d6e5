// How a browser benchmark hands its figures to bench/run.py: one JSON
// line on standard output, or {"error": ...} and a failing exit status;
// a run that hangs past `maxLifetimeMs` is ended as timed out.
export function runBenchmark(main, maxLifetimeMs) {
  const deadline = setTimeout(() => {
    process.stdout.write(JSON.stringify({ error: 'timed out' }) + '\n');
    process.exit(1);
  }, maxLifetimeMs);
  main().then(
    (r) => {
      clearTimeout(deadline);
      process.stdout.write(JSON.stringify(r) + '\n');
    },
    (e) => {
      clearTimeout(deadline);
      process.stdout.write(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }) + '\n');
      process.exitCode = 1;
    }
  );
}
