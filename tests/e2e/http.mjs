// Small HTTP helpers shared by the end-to-end tests.
import { get } from "node:http";
import { connect } from "node:net";

export const JSON_TYPE = "application/json; charset=utf-8";
export const HTML_TYPE = "text/html; charset=utf-8";

// One request; the whole answer read as text. Every request is bounded.
export async function request(url, { method = "GET", headers = {} } = {}) {
  const res = await fetch(url, { method, headers, signal: AbortSignal.timeout(60000) });
  const text = await res.text();
  return { status: res.status, headers: res.headers, text };
}

// An API call to the plugin: `query` is the raw query string.
export async function api(host, query, options = {}) {
  const res = await request(`${host.pluginUrl}?${query}`, options);
  let json;
  try {
    json = JSON.parse(res.text);
  } catch {
    json = undefined;
  }
  return { ...res, json };
}

// Polls `probe` until it returns a truthy value; fails after `ms`.
export async function eventually(probe, { ms = 30000, every = 100, what = "condition" } = {}) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// One HTTP/1.0 request over a plain socket, for what fetch does not let a
// caller choose: any Host header or none, any Origin. The answer is read to
// the end of the connection (HTTP/1.0: never chunked). `url` gives the
// server's address and the path; a POST always carries Content-Length.
//   await rawRequest(`${host.pluginUrl}?action=jobs`, { host: "rebind.test:8777" })
//   -> { status, headers (lower-case names), text, json }
export function rawRequest(url, { method = "GET", host, headers = {}, body = "" } = {}) {
  const u = new URL(url);
  const lines = [`${method} ${u.pathname}${u.search} HTTP/1.0`];
  if (host !== null) lines.push(`Host: ${host ?? u.host}`);
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  if (method === "POST" || body) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(u.port), u.hostname);
    const chunks = [];
    socket.setTimeout(60000, () => socket.destroy(new Error(`no answer from ${url}`)));
    // No half-close after the request: a server may take it for a client
    // that left (nginx does).
    socket.on("connect", () => socket.write(lines.join("\r\n") + "\r\n\r\n" + body));
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", reject);
    socket.on("close", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      const split = raw.indexOf("\r\n\r\n");
      if (split < 0) return reject(new Error(`no HTTP answer from ${url}: ${JSON.stringify(raw)}`));
      const [statusLine, ...headerLines] = raw.slice(0, split).split("\r\n");
      const headers = {};
      for (const line of headerLines) {
        const colon = line.indexOf(":");
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      const text = raw.slice(split + 4);
      let json;
      try {
        json = JSON.parse(text);
      } catch {
        json = undefined;
      }
      resolve({ status: Number(statusLine.split(" ")[1]), headers, text, json });
    });
  });
}

// One GET through node:http, which leaves the body as it came (no
// decoding): { status, headers, body (Buffer) }.
export function rawGet(url, headers) {
  return new Promise((resolve, reject) => {
    const req = get(url, { headers, agent: false, timeout: 60000 }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on("error", reject);
    });
    req.on("timeout", () => req.destroy(new Error(`no answer from ${url}`)));
    req.on("error", reject);
  });
}

// A client that asks for `path` and takes what it has been sent (at most
// `readBytes` at a time, all of it when null) every `everyMs` for `forMs`,
// then closes. While it reads, `watch` runs after every read with the time
// since it began. Resolves to the response head and the bytes taken.
export function slowGet({ port, path, headers = {}, watch, readBytes = null, everyMs, forMs }) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let received = 0;
    let head = "";
    let timer = null;
    const fail = (e) => {
      clearInterval(timer);
      socket.destroy();
      reject(e);
    };
    socket.on("error", fail);
    socket.on("connect", () => {
      const lines = [`GET ${path} HTTP/1.1`, `Host: 127.0.0.1:${port}`, "Connection: close"];
      for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
      socket.write(lines.join("\r\n") + "\r\n\r\n");
      // Paused: nothing is taken from the socket but by read() below, so
      // the kernel's buffers fill and the sender has to wait.
      socket.on("readable", () => {});
      const started = Date.now();
      let busy = false;
      timer = setInterval(async () => {
        if (busy) return;
        busy = true;
        try {
          const chunk = readBytes === null ? socket.read() : (socket.read(readBytes) ?? socket.read());
          if (chunk) {
            if (head.length < 1024) head += chunk.subarray(0, 1024).toString("latin1");
            received += chunk.length;
          }
          await watch(Date.now() - started);
          if (Date.now() - started >= forMs) {
            clearInterval(timer);
            socket.destroy();
            resolve({ head, received });
          }
        } catch (e) {
          fail(e);
        } finally {
          busy = false;
        }
      }, everyMs);
    });
  });
}
