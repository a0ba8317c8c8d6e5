// Starts a web server from one of the README's host configurations
// (host/examples/<kind>.conf) on a free loopback port, with the plugin at
// /plugins/runner. The example file is used as it stands except for a short,
// explicit list of rewrites (ports, paths, the password, the timeouts,
// variables added beside them); each
// rewrite must find its text, so an example that drifts away from what is
// tested fails here. Around it the starter writes what the Debian system
// files would otherwise provide (the module loads, pid and log files),
// pointing into a temporary directory, and the compression settings
// Debian enables (lighttpd's 20-deflate.conf, Apache's deflate.conf), whose
// types the examples narrow. No npm dependencies.
//
//   import { startExampleHost } from "../lib/example_hosts.mjs";
//   const host = await startExampleHost("nginx", { runnerHome, toolsDir, password });
//   const res = await fetch(`${host.pluginUrl}?action=info`);
//   await host.stop();
//
// kinds (HOST_KINDS):
//   "lighttpd"  lighttpd -D, the example as a conf-enabled file
//   "nginx"     nginx -c, the example as a site, and fcgiwrap on a unix socket
//   "apache"    apache2 -DFOREGROUND with mod_cgid (event MPM), the example
//               as a conf-enabled file, and a virtual host logging with
//               Debian's "combined" format
//   "apache-cgi"  the same with mod_cgi under the prefork MPM; its timeout
//               is the server's Timeout
//
// options:
//   runnerHome    QZ_RUNNER_HOME for the plugin (required)
//   toolsDir      directory put first on the plugin's PATH (required)
//   password      BOT_PASSWORD for the plugin (required, no double quotes)
//   pluginBinary  the plugin program; default process.env.PLUGIN_BINARY
//   timeout       the host's CGI timeout in seconds (default 30)
//   toolTimeout   the program's QZ_TOOL_TIMEOUT in seconds (default 25, as
//                 in the examples)
//   env           { NAME: value } more variables for the program, set as
//                 the example sets the others (values without quotes,
//                 backslashes or line breaks)
//   docRoot       the document root for "/" (default: an empty directory)
//   fcgiWorkers   fcgiwrap's worker count, nginx only (default 4, as the
//                 README advises)
//   withoutCgi    leave the CGI module out (lighttpd: mod_cgi, apache:
//                 mod_cgid), as on a server where nobody enabled it
//
// Result: { kind, port, baseUrl, pluginUrl, runDir, hostUser, pids,
//           accessLog(), errorLog(), log(), stop() }
//   hostUser      the user that runs the program: "www-data" when the tests
//                 run as root (the servers then drop to it, as Debian's do),
//                 else null (everything runs as the caller)
//   pids          the server's main process and, for nginx, fcgiwrap's:
//                 every CGI program the host runs is below one of them
//   accessLog()   the access log as text so far
//   stop()        stops the server (and fcgiwrap) and removes runDir
//
// copyRunnerTools(dir) puts the stand-in runner's tools where the host's
// user can run them;
// checkInDebianTree(kind) runs the server's configuration test on a copy of
// Debian's /etc tree with the example installed as its comment says;
// missingPrograms(kind) lists what the kind needs and is not installed;
// writeStaticHostPage(dir, { pluginBinary, password }) renders the demo
// host's page (host/www) into dir as static files, for the servers that only
// carry the plugin (nginx, apache) to frame it from "/" as the demo host does.
//
// When the tests run as root, whatever the program must read or write (the
// runner home, a stub tool's mark directory) has to be given to the host
// user: grantHostUser(path) does that (chown -R), and does nothing otherwise.
import { execFile, execFileSync, spawn } from "node:child_process";
import {
  chmod,
  chown,
  copyFile,
  mkdir,
  mkdtemp,
  readFile,
  readdir,
  realpath,
  rm,
  stat,
  symlink,
  writeFile,
} from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { exited, freePort, waitForExit } from "./host.mjs";

const run = promisify(execFile);
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const EXAMPLES_DIR = join(repoRoot, "host", "examples");
export const HOST_KINDS = ["lighttpd", "nginx", "apache", "apache-cgi"];

const SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin";
const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 10000;
const LOG_CAP = 64 * 1024;
const HOST_USER = "www-data";
const isRoot = process.getuid?.() === 0;

const running = new Set();
process.on("exit", () => {
  for (const child of running) signalGroup(child, "SIGKILL");
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let hostIds = null;
async function hostUserIds() {
  if (!hostIds) {
    const id = async (flag) => Number((await run("id", [flag, HOST_USER])).stdout.trim());
    hostIds = { uid: await id("-u"), gid: await id("-g") };
  }
  return hostIds;
}

async function chownTree(path, { uid, gid }) {
  await chown(path, uid, gid);
  if ((await stat(path)).isDirectory()) {
    for (const entry of await readdir(path)) await chownTree(join(path, entry), { uid, gid });
  }
}

// Gives `path` (recursively) to the user the host runs the program as.
export async function grantHostUser(path) {
  if (!isRoot) return;
  await chownTree(path, await hostUserIds());
}

const PROGRAMS = {
  lighttpd: ["lighttpd"],
  nginx: ["nginx", "fcgiwrap"],
  apache: ["apache2"],
  "apache-cgi": ["apache2"],
};

export function missingPrograms(kind) {
  return PROGRAMS[kind].filter((program) => {
    try {
      execFileSync("sh", ["-c", `command -v ${program}`], {
        env: { PATH: `${process.env.PATH}:/usr/sbin:/sbin` },
        stdio: "ignore",
      });
      return false;
    } catch {
      return true;
    }
  });
}

// The demo host's page as static files: index.html as host/www/index.cgi
// writes it for a plugins directory holding the plugin as "runner" (its
// header lines cut off), with host.js and host.css beside it. The password
// only tells the page to ask for one; its value is never written out.
export async function writeStaticHostPage(dir, { pluginBinary = process.env.PLUGIN_BINARY, password } = {}) {
  const www = join(repoRoot, "host", "www");
  const plugins = await mkdtemp(join(tmpdir(), "host-plugins-"));
  try {
    await symlink(resolve(pluginBinary), join(plugins, "runner"));
    const env = { PATH: SYSTEM_PATH, QZ_HOST_PLUGINS_DIR: plugins };
    if (password) env.BOT_PASSWORD = password;
    const { stdout } = await run(join(www, "index.cgi"), [], { env });
    const body = stdout.slice(stdout.indexOf("\r\n\r\n") + 4);
    await writeFile(join(dir, "index.html"), body);
    for (const file of ["host.js", "host.css"]) await copyFile(join(www, file), join(dir, file));
    await chmod(dir, 0o755);
  } finally {
    await rm(plugins, { recursive: true, force: true });
  }
}

// Checks an example the way the README installs it on Debian: a copy of the
// server's own /etc tree, the file put where its comment says and enabled
// as it says, then the server's configuration test. Resolves to the test's
// output; rejects with it when the server refuses the configuration.
export async function checkInDebianTree(kind) {
  const dir = await mkdtemp(join(tmpdir(), `debian-${kind}-`));
  const cp = (from, to) => run("cp", ["-a", from, to]);
  const ln = (target, link) => symlink(target, link);
  const sh = (command, env = {}) =>
    run("sh", ["-c", command], { env: { PATH: `${SYSTEM_PATH}:/usr/sbin:/sbin`, ...env } })
      .then(({ stdout, stderr }) => stdout + stderr)
      .catch((e) => {
        throw new Error(`${kind}: ${command}\n${e.stdout ?? ""}${e.stderr ?? ""}`);
      });
  try {
    const example = join(EXAMPLES_DIR, `${kind}.conf`);
    if (kind === "lighttpd") {
      const etc = join(dir, "lighttpd");
      await cp("/etc/lighttpd", etc);
      await copyFile(example, join(etc, "conf-available", "50-plugin-runner.conf"));
      // lighty-enable-mod cgi setenv accesslog deflate plugin-runner
      for (const conf of ["10-cgi", "05-setenv", "10-accesslog", "20-deflate", "50-plugin-runner"]) {
        await ln(`../conf-available/${conf}.conf`, join(etc, "conf-enabled", `${conf}.conf`));
      }
      const main = join(etc, "lighttpd.conf");
      await writeFile(main, (await readFile(main, "utf8")).split("/etc/lighttpd/").join(`${etc}/`));
      return await sh(`lighttpd -tt -f '${main}'`);
    }
    if (kind === "nginx") {
      const etc = join(dir, "nginx");
      await cp("/etc/nginx", etc);
      await copyFile(example, join(etc, "sites-available", "plugin-runner"));
      await rm(join(etc, "sites-enabled", "default"), { force: true });
      await ln("../sites-available/plugin-runner", join(etc, "sites-enabled", "plugin-runner"));
      const main = join(etc, "nginx.conf");
      await writeFile(main, (await readFile(main, "utf8")).split("/etc/nginx/").join(`${etc}/`));
      return await sh(`nginx -t -c '${main}' -p '${dir}/' -e '${dir}/error.log'`);
    }
    if (kind === "apache") {
      const etc = join(dir, "apache2");
      await cp("/etc/apache2", etc);
      await copyFile(example, join(etc, "conf-available", "plugin-runner.conf"));
      // a2enmod cgid deflate; a2enconf plugin-runner
      for (const file of ["cgid.load", "cgid.conf", "filter.load", "deflate.load", "deflate.conf"]) {
        await ln(`../mods-available/${file}`, join(etc, "mods-enabled", file)).catch(() => {});
      }
      await ln("../conf-available/plugin-runner.conf", join(etc, "conf-enabled", "plugin-runner.conf"));
      for (const sub of ["run", "lock", "log"]) await mkdir(join(dir, sub));
      // envvars sets the system's directories; the copy gets its own.
      return await sh(
        `. '${etc}/envvars' && APACHE_RUN_DIR='${dir}/run' APACHE_LOCK_DIR='${dir}/lock' ` +
          `APACHE_LOG_DIR='${dir}/log' APACHE_PID_FILE='${dir}/run/apache2.pid' apache2 -d '${etc}' -t`,
        { APACHE_CONFDIR: etc }
      );
    }
    throw new Error(`checkInDebianTree: unknown host ${kind}`);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The stand-in runner's tools (RUNNER_BIN_DIR) copied into `dir`, so that
// the host's user can run them wherever the build tree lives (a checkout
// under /root is closed to www-data): the program, and the tool names as
// links to it.
export async function copyRunnerTools(dir, binDir = process.env.RUNNER_BIN_DIR) {
  const program = join(dir, "kestrune-runner");
  await copyFile(await realpath(join(binDir, "kestrune-runner")), program);
  await chmod(program, 0o755);
  for (const tool of ["top", "kill", "jump"]) {
    await symlink("kestrune-runner", join(dir, `kestrune-runner-${tool}`));
  }
  await chmod(dir, 0o755);
  return dir;
}

// Replaces each [from, to] in `text`; every `from` must occur.
export function rewrite(text, pairs, what) {
  for (const [from, to] of pairs) {
    if (!text.includes(from)) throw new Error(`${what}: "${from}" not found; the example changed`);
    text = text.split(from).join(to);
  }
  return text;
}

export async function readExample(kind) {
  return readFile(join(EXAMPLES_DIR, `${kind}.conf`), "utf8");
}

function signalGroup(child, sig) {
  try {
    process.kill(-child.pid, sig);
  } catch {
    /* already gone */
  }
}

async function stopChild(child) {
  if (!child?.pid) return;
  if (!exited(child)) {
    signalGroup(child, "SIGTERM");
    if (!(await waitForExit(child, STOP_TIMEOUT_MS))) signalGroup(child, "SIGKILL");
    await waitForExit(child, STOP_TIMEOUT_MS);
  }
  // Whatever of the group is left (workers of a parent that is gone).
  signalGroup(child, "SIGKILL");
}

function launch(command, args, { env, asHostUser = false } = {}) {
  const [file, argv] =
    asHostUser && isRoot
      ? ["setpriv", ["--reuid", HOST_USER, "--regid", HOST_USER, "--init-groups", "--", command, ...args]]
      : [command, args];
  // A session of its own: Apache's prefork MPM signals its whole process
  // group when it stops, which would otherwise include the test.
  const child = spawn(file, argv, {
    // The servers live in sbin, which a user's PATH may leave out.
    env: env ?? { PATH: `${process.env.PATH || SYSTEM_PATH}:/usr/sbin:/sbin` },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  running.add(child);
  child.on("exit", () => running.delete(child));
  let log = "";
  child.spawnError = null;
  child.on("error", (e) => {
    child.spawnError = e;
  });
  for (const stream of [child.stdout, child.stderr]) {
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      if (log.length < LOG_CAP) log += chunk;
    });
  }
  child.log = () => log;
  return child;
}

// The server is up when it answers at all, with its own Server header.
async function answers(baseUrl, serverName) {
  try {
    const res = await fetch(`${baseUrl}/`, { signal: AbortSignal.timeout(2000) });
    await res.arrayBuffer();
    return (res.headers.get("server") ?? "").toLowerCase().startsWith(serverName);
  } catch {
    return false;
  }
}

async function readText(path) {
  return readFile(path, "utf8").catch(() => "");
}

const quote = (s) => JSON.stringify(String(s));

// The example's QZ_TOOL_TIMEOUT line as the test sets it, followed by the
// test's own variables (options.env), each written by `line(name, value)`.
const withEnv = (o, timeoutLine, line) => [timeoutLine, ...o.env.map(([k, v]) => line(k, v))].join("\n");

// ---------------------------------------------------------------- lighttpd

async function lighttpdConfig({ runDir, port, cgiDir, docRoot, example, o }) {
  const site = rewrite(
    example,
    [
      ["/usr/lib/cgi-bin/plugin_runner", join(cgiDir, "plugin_runner")],
      [`"PATH" => "${SYSTEM_PATH}"`, `"PATH" => "${o.toolsDir}:${SYSTEM_PATH}"`],
      ["/var/lib/kestrune/runner", o.runnerHome],
      [`"BOT_PASSWORD" => "change-me"`, `"BOT_PASSWORD" => ${quote(o.password)}`],
      [`"read-timeout" => 30, "write-timeout" => 30`, `"read-timeout" => ${o.timeout}, "write-timeout" => ${o.timeout}`],
      [
        `"QZ_TOOL_TIMEOUT" => "25",`,
        withEnv(o, `"QZ_TOOL_TIMEOUT" => "${o.toolTimeout}",`, (k, v) => `    ${quote(k)} => ${quote(v)},`),
      ],
    ],
    "lighttpd.conf"
  );
  await writeFile(join(runDir, "50-plugin-runner.conf"), site);
  // Debian's server.upload-dirs, where lighttpd keeps what it buffers.
  await mkdir(join(runDir, "uploads"), { recursive: true });
  // What Debian's lighttpd.conf and `lighty-enable-mod cgi setenv accesslog
  // deflate` put around a conf-enabled file.
  const user = isRoot ? `server.username = "${HOST_USER}"\nserver.groupname = "${HOST_USER}"\n` : "";
  return `server.modules = ("mod_indexfile", "mod_access", "mod_alias", "mod_redirect")
server.document-root = ${quote(docRoot)}
server.errorlog = ${quote(join(runDir, "error.log"))}
server.upload-dirs = (${quote(join(runDir, "uploads"))})
server.bind = "127.0.0.1"
server.port = ${port}
${user}index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".css" => "text/css; charset=utf-8", ".js" => "text/javascript; charset=utf-8")
# 05-setenv.conf
server.modules += ("mod_setenv")
# 10-cgi.conf
${o.withoutCgi ? "" : 'server.modules += ("mod_cgi")'}
$HTTP["url"] =~ "^/cgi-bin/" {
  cgi.assign = ("" => "")
  alias.url += ("/cgi-bin/" => ${quote(cgiDir + "/")})
}
# 10-accesslog.conf
server.modules += ("mod_accesslog")
accesslog.filename = ${quote(join(runDir, "access.log"))}
# 20-deflate.conf
server.modules += ("mod_deflate")
deflate.cache-dir = ${quote(join(runDir, "compress") + "/")}
deflate.mimetypes = ("application/javascript", "text/css", "text/html", "text/plain")
include ${quote(join(runDir, "50-plugin-runner.conf"))}
server.modules += ("mod_dirlisting", "mod_staticfile")
`;
}

// ------------------------------------------------------------------- nginx

async function nginxConfig({ runDir, port, cgiDir, docRoot, example, o }) {
  const socket = join(runDir, "fcgiwrap.socket");
  const site = rewrite(
    example,
    [
      ["listen 80;", `listen 127.0.0.1:${port};`],
      ["root /var/www/html;", `root ${docRoot};`],
      ["/var/log/nginx/access.log", join(runDir, "access.log")],
      ["/usr/lib/cgi-bin/plugin_runner", join(cgiDir, "plugin_runner")],
      [`fastcgi_param PATH ${SYSTEM_PATH};`, `fastcgi_param PATH ${o.toolsDir}:${SYSTEM_PATH};`],
      ["/var/lib/kestrune/runner", o.runnerHome],
      [`BOT_PASSWORD "change-me";`, `BOT_PASSWORD ${quote(o.password)};`],
      ["fastcgi_read_timeout 30s;", `fastcgi_read_timeout ${o.timeout}s;`],
      [
        "fastcgi_param QZ_TOOL_TIMEOUT 25;",
        withEnv(o, `fastcgi_param QZ_TOOL_TIMEOUT ${o.toolTimeout};`, (k, v) => `    fastcgi_param ${k} ${quote(v)};`),
      ],
      ["unix:/run/fcgiwrap.socket", `unix:${socket}`],
    ],
    "nginx.conf"
  );
  await writeFile(join(runDir, "plugin-runner"), site);
  const temp = join(runDir, "temp");
  await mkdir(temp);
  const user = isRoot ? `user ${HOST_USER} ${HOST_USER};\n` : "";
  // What Debian's nginx.conf puts around a site.
  return `daemon off;
${user}pid ${join(runDir, "nginx.pid")};
error_log ${join(runDir, "error.log")} warn;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  gzip on;
  client_body_temp_path ${temp}/body;
  fastcgi_temp_path ${temp}/fastcgi;
  proxy_temp_path ${temp}/proxy;
  uwsgi_temp_path ${temp}/uwsgi;
  scgi_temp_path ${temp}/scgi;
  access_log ${join(runDir, "default-access.log")};
  include ${join(runDir, "plugin-runner")};
}
`;
}

// ------------------------------------------------------------------ apache

const APACHE_MODULES = ["authz_core", "authz_host", "alias", "env", "mime", "dir", "filter", "deflate"];

// Debian's mods-available/deflate.conf, enabled by default.
const DEBIAN_DEFLATE = `<IfModule mod_filter.c>
  AddOutputFilterByType DEFLATE text/html text/plain text/xml text/css text/javascript
  AddOutputFilterByType DEFLATE application/x-javascript application/javascript application/ecmascript
  AddOutputFilterByType DEFLATE application/rss+xml
  AddOutputFilterByType DEFLATE application/wasm
  AddOutputFilterByType DEFLATE application/xml
</IfModule>`;

async function apacheConfig({ runDir, port, cgiDir, docRoot, example, o }, { mpm, cgi }) {
  const site = rewrite(
    example,
    [
      ["/usr/lib/cgi-bin/plugin_runner", join(cgiDir, "plugin_runner")],
      ['<Directory "/usr/lib/cgi-bin">', `<Directory "${cgiDir}">`],
      [`SetEnv PATH ${SYSTEM_PATH}`, `SetEnv PATH ${o.toolsDir}:${SYSTEM_PATH}`],
      ["/var/lib/kestrune/runner", o.runnerHome],
      [`SetEnv BOT_PASSWORD "change-me"`, `SetEnv BOT_PASSWORD ${quote(o.password)}`],
      ["CGIDScriptTimeout 30", `CGIDScriptTimeout ${o.timeout}`],
      [
        "SetEnv QZ_TOOL_TIMEOUT 25",
        withEnv(o, `SetEnv QZ_TOOL_TIMEOUT ${o.toolTimeout}`, (k, v) => `    SetEnv ${k} ${quote(v)}`),
      ],
    ],
    "apache.conf"
  );
  await writeFile(join(runDir, "plugin-runner.conf"), site);
  const modules = [`mpm_${mpm}`, ...APACHE_MODULES, ...(o.withoutCgi ? [] : [cgi])].map(
    (m) => `LoadModule ${m}_module /usr/lib/apache2/modules/mod_${m}.so`
  ).join("\n");
  const user = isRoot ? `User ${HOST_USER}\nGroup ${HOST_USER}\n` : "";
  // What Debian's apache2.conf, serve-cgi-bin.conf, deflate.conf and
  // 000-default.conf put around a conf-enabled file, the log formats
  // included.
  return `ServerRoot "${runDir}"
DefaultRuntimeDir "${runDir}"
PidFile "${join(runDir, "apache2.pid")}"
Mutex file:${runDir} default
ErrorLog "${join(runDir, "error.log")}"
LogLevel warn
Listen 127.0.0.1:${port}
ServerName 127.0.0.1
Timeout ${cgi === "cgi" ? o.timeout : 300}
${user}${modules}
${DEBIAN_DEFLATE}
<IfModule cgid_module>
  ScriptSock "${join(runDir, "cgisock")}"
</IfModule>
TypesConfig /etc/mime.types
<Directory />
  Options FollowSymLinks
  AllowOverride None
  Require all denied
</Directory>
<Directory "${docRoot}">
  Require all granted
</Directory>
LogFormat "%v:%p %h %l %u %t \\"%r\\" %>s %O \\"%{Referer}i\\" \\"%{User-Agent}i\\"" vhost_combined
LogFormat "%h %l %u %t \\"%r\\" %>s %O \\"%{Referer}i\\" \\"%{User-Agent}i\\"" combined
LogFormat "%h %l %u %t \\"%r\\" %>s %O" common
ScriptAlias /cgi-bin/ "${cgiDir}/"
<Directory "${cgiDir}">
  AllowOverride None
  Options +ExecCGI -MultiViews +SymLinksIfOwnerMatch
  Require all granted
</Directory>
Include "${join(runDir, "plugin-runner.conf")}"
<VirtualHost *:${port}>
  DocumentRoot "${docRoot}"
  CustomLog "${join(runDir, "access.log")}" combined
</VirtualHost>
`;
}

// ------------------------------------------------------------------- start

const SERVERS = {
  lighttpd: {
    config: lighttpdConfig,
    file: "lighttpd.conf",
    server: "lighttpd",
    command: (conf) => [process.env.LIGHTTPD || "lighttpd", ["-D", "-f", conf]],
  },
  nginx: {
    config: nginxConfig,
    file: "nginx.conf",
    server: "nginx",
    command: (conf, runDir) => ["nginx", ["-c", conf, "-p", runDir + "/", "-e", join(runDir, "error.log")]],
  },
  apache: {
    config: (c) => apacheConfig(c, { mpm: "event", cgi: "cgid" }),
    file: "apache2.conf",
    server: "apache",
    command: (conf) => ["apache2", ["-f", conf, "-DFOREGROUND"]],
  },
  "apache-cgi": {
    example: "apache",
    config: (c) => apacheConfig(c, { mpm: "prefork", cgi: "cgi" }),
    file: "apache2.conf",
    server: "apache",
    command: (conf) => ["apache2", ["-f", conf, "-DFOREGROUND"]],
  },
};

async function startFcgiwrap(runDir, workers) {
  const socket = join(runDir, "fcgiwrap.socket");
  const child = launch("fcgiwrap", ["-s", `unix:${socket}`, "-c", String(workers)], {
    asHostUser: true,
  });
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (!(await stat(socket).catch(() => null))) {
    if (child.spawnError || exited(child) || Date.now() > deadline) {
      await stopChild(child);
      throw new Error(`fcgiwrap did not start: ${child.spawnError?.message ?? ""}\n${child.log()}`);
    }
    await sleep(20);
  }
  return child;
}

export async function startExampleHost(
  kind,
  {
    runnerHome,
    toolsDir,
    password,
    pluginBinary = process.env.PLUGIN_BINARY,
    timeout = 30,
    toolTimeout = 25,
    env = {},
    docRoot,
    fcgiWorkers = 4,
    withoutCgi = false,
  } = {}
) {
  const entry = SERVERS[kind];
  if (!entry) throw new Error(`startExampleHost: unknown host ${kind}`);
  if (!pluginBinary) throw new Error("startExampleHost: no plugin binary (set PLUGIN_BINARY)");
  if (!runnerHome || !toolsDir || password == null) {
    throw new Error("startExampleHost: runnerHome, toolsDir and password are required");
  }
  for (const [name, value] of Object.entries(env)) {
    if (!/^[A-Z_][A-Z0-9_]*$/.test(name) || /["\\\r\n]/.test(String(value))) {
      throw new Error(`startExampleHost: cannot set ${name}=${value}`);
    }
  }
  const o = { runnerHome, toolsDir, password, timeout, toolTimeout, withoutCgi, env: Object.entries(env) };
  const example = await readExample(entry.example ?? kind);

  const runDir = await mkdtemp(join(tmpdir(), `example-${kind}-`));
  await chmod(runDir, 0o755);
  const cgiDir = join(runDir, "cgi-bin");
  await mkdir(cgiDir);
  await copyFile(pluginBinary, join(cgiDir, "plugin_runner"));
  await chmod(join(cgiDir, "plugin_runner"), 0o755);
  if (!docRoot) {
    docRoot = join(runDir, "www");
    await mkdir(docRoot);
  }

  const cleanup = [];
  let started = null;
  let lastError = "";
  // A free port can be taken by someone else before the server binds it;
  // try a few.
  for (let attempt = 0; attempt < 5 && !started; attempt++) {
    const port = await freePort();
    const conf = join(runDir, entry.file);
    await writeFile(conf, await entry.config({ runDir, port, cgiDir, docRoot, example, o }));
    await grantHostUser(runDir);
    let fcgiwrap = null;
    if (kind === "nginx") fcgiwrap = await startFcgiwrap(runDir, fcgiWorkers);
    const [command, args] = entry.command(conf, runDir);
    const child = launch(command, args);
    const baseUrl = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + START_TIMEOUT_MS;
    for (;;) {
      if (child.spawnError || exited(child) || Date.now() > deadline) {
        lastError = `${command} ${child.spawnError?.message ?? "exited"}\n${child.log()}\n${await readText(join(runDir, "error.log"))}`;
        await stopChild(child);
        await stopChild(fcgiwrap);
        await rm(join(runDir, "fcgiwrap.socket"), { force: true });
        break;
      }
      if (await answers(baseUrl, entry.server)) {
        started = { child, fcgiwrap, port, baseUrl };
        break;
      }
      await sleep(50);
    }
    if (!started && !/address already in use/i.test(lastError)) break;
  }
  if (!started) {
    await rm(runDir, { recursive: true, force: true });
    throw new Error(`startExampleHost(${kind}): the server did not start\n${lastError}`);
  }
  cleanup.push(() => stopChild(started.child), () => stopChild(started.fcgiwrap));

  let stopping = null;
  const stop = () => {
    stopping ??= (async () => {
      for (const step of cleanup) await step();
      await rm(runDir, { recursive: true, force: true });
    })();
    return stopping;
  };

  return {
    kind,
    port: started.port,
    baseUrl: started.baseUrl,
    pluginUrl: `${started.baseUrl}/plugins/runner`,
    runDir,
    hostUser: isRoot ? HOST_USER : null,
    pids: [started.child.pid, ...(started.fcgiwrap ? [started.fcgiwrap.pid] : [])],
    accessLog: () => readText(join(runDir, "access.log")),
    errorLog: () => readText(join(runDir, "error.log")),
    log: () => started.child.log() + (started.fcgiwrap ? started.fcgiwrap.log() : ""),
    stop,
  };
}
