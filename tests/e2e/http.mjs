// Small HTTP helpers shared by the end-to-end tests.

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
