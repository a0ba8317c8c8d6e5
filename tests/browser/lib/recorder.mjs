// A recording front for the host: a plain HTTP relay on its own loopback
// port that notes the request line and the Referer of every request that
// comes through, then passes request and answer on unchanged (the Host
// header included, so the node sees the address the browser used). What
// it notes is what went over the wire, whoever in the browser sent it: a
// page, a frame, a worker or a download.
//
// `answerHeaders` ({ name: value }, names in lower case) may be set at any
// time: those headers of every answer are replaced by the values given,
// as a host or proxy that sets its own would do.
import http from 'node:http';

// Headers that belong to one connection, not to the message.
const HOP = new Set(['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection']);

export async function startRecorder(targetUrl) {
  const target = new URL(targetUrl);
  const seen = [];
  const rec = { seen, answerHeaders: {} };
  const server = http.createServer((req, res) => {
    seen.push({ line: `${req.method} ${req.url} HTTP/${req.httpVersion}`, referer: req.headers.referer ?? null });
    const up = http.request(
      { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        const headers = [];
        for (let i = 0; i < answer.rawHeaders.length; i += 2) {
          const name = answer.rawHeaders[i].toLowerCase();
          if (!HOP.has(name) && !(name in rec.answerHeaders)) headers.push(answer.rawHeaders[i], answer.rawHeaders[i + 1]);
        }
        for (const [name, value] of Object.entries(rec.answerHeaders)) headers.push(name, value);
        res.writeHead(answer.statusCode, headers);
        answer.pipe(res);
      },
    );
    up.on('error', () => res.destroy());
    req.pipe(up);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // Every request so far, in `seen`: { line, referer } in the order they came.
  return Object.assign(rec, {
    baseUrl: `http://127.0.0.1:${server.address().port}`,
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  });
}
