#!/bin/sh
# The node host's page, a CGI program: the host's title, a navigation with one
# entry per installed plugin, the light/dark switch, and the frame in which
# host.js shows the selected plugin.
#
# Environment (set by the host's lighttpd configuration):
#   QZ_HOST_PLUGINS_DIR  directory of installed plugins; each executable entry
#                        is served at /plugins/<entry name>
#   QZ_HOST_TITLE        the host's title (default "Node")
#   BOT_PASSWORD         when set and not empty, the page asks for the node
#                        password and hands it to the plugin frame; the value
#                        itself is never written out
#
# Each plugin is asked for its name and description with "--meta", which it
# answers with one line of JSON such as {"name":"runner","desc":"Runner jobs"}.
# A plugin that does not answer within a few seconds, or answers something
# else, is left out of the navigation.
set -u
export LC_ALL=C

plugins_dir=${QZ_HOST_PLUGINS_DIR:-}
title=${QZ_HOST_TITLE:-Node}
need_password=0
[ -n "${BOT_PASSWORD:-}" ] && need_password=1

html_escape() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' \
    -e 's/"/\&quot;/g' -e "s/'/\\&#39;/g"
}

# Reads a plugin's --meta answer on standard input; prints its name and its
# description (the name when there is none), HTML-escaped, on two lines, or
# nothing and status 1 when the answer is not a JSON object with a non-empty
# string "name". Control characters become spaces, \u escapes UTF-8.
meta_fields() {
  awk '
    function fail() { exit 1 }
    function ws() {
      while (pos <= n && index(" \t\r\n", substr(s, pos, 1)) > 0) pos++
    }
    function hex4(h,   i, d, v) {
      if (length(h) != 4) fail()
      v = 0
      for (i = 1; i <= 4; i++) {
        d = index("0123456789abcdef", tolower(substr(h, i, 1)))
        if (d == 0) fail()
        v = v * 16 + d - 1
      }
      return v
    }
    function utf8(cp) {
      if (cp < 32 || cp == 127) return " "
      if (cp < 128) return sprintf("%c", cp)
      if (cp < 2048) return sprintf("%c%c", 192 + int(cp / 64), 128 + cp % 64)
      if (cp < 65536)
        return sprintf("%c%c%c", 224 + int(cp / 4096), 128 + int(cp / 64) % 64, 128 + cp % 64)
      return sprintf("%c%c%c%c", 240 + int(cp / 262144), 128 + int(cp / 4096) % 64,
                     128 + int(cp / 64) % 64, 128 + cp % 64)
    }
    # A JSON string at pos; returns its decoded text.
    function str(   out, c, e, cp, lo) {
      if (substr(s, pos, 1) != "\"") fail()
      pos++
      out = ""
      for (;;) {
        if (pos > n) fail()
        c = substr(s, pos, 1)
        if (c == "\"") { pos++; return out }
        if (c == "\\") {
          e = substr(s, pos + 1, 1)
          pos += 2
          if (e == "\"" || e == "\\" || e == "/") out = out e
          else if (index("bfnrt", e) > 0 && e != "") out = out " "
          else if (e == "u") {
            cp = hex4(substr(s, pos, 4))
            pos += 4
            if (cp >= 55296 && cp < 56320 && substr(s, pos, 2) == "\\u") {
              lo = hex4(substr(s, pos + 2, 4))
              if (lo >= 56320 && lo < 57344) {
                cp = 65536 + (cp - 55296) * 1024 + (lo - 56320)
                pos += 6
              }
            }
            if (cp >= 55296 && cp < 57344) cp = 65533
            out = out utf8(cp)
          } else fail()
        } else {
          if (c < " " || c == "\177") c = " "
          out = out c
          pos++
        }
      }
    }
    # Any other value: skipped up to the "," or "}" that ends it.
    function skip(   c, depth) {
      depth = 0
      while (pos <= n) {
        c = substr(s, pos, 1)
        if (c == "\"") { str(); continue }
        if (c == "{" || c == "[") depth++
        else if (c == "}" || c == "]") { if (depth == 0) return; depth-- }
        else if (c == "," && depth == 0) return
        pos++
      }
      fail()
    }
    function esc(v) {
      gsub(/&/, "\\&amp;", v); gsub(/</, "\\&lt;", v); gsub(/>/, "\\&gt;", v)
      gsub(/"/, "\\&quot;", v); gsub(/\047/, "\\&#39;", v)
      return v
    }
    { s = s $0 "\n" }
    END {
      n = length(s)
      pos = 1
      ws()
      if (substr(s, pos, 1) != "{") fail()
      pos++
      ws()
      if (substr(s, pos, 1) == "}") fail()
      for (;;) {
        ws(); k = str(); ws()
        if (substr(s, pos, 1) != ":") fail()
        pos++
        ws()
        if (substr(s, pos, 1) == "\"") { v = str(); if (!(k in val)) val[k] = v }
        else skip()
        ws()
        c = substr(s, pos, 1)
        pos++
        if (c == "}") break
        if (c != ",") fail()
      }
      if (!("name" in val) || val["name"] ~ /^ *$/) fail()
      if (!("desc" in val) || val["desc"] ~ /^ *$/) val["desc"] = val["name"]
      print esc(val["name"])
      print esc(val["desc"])
    }
  '
}

nav=
count=0
if [ -n "$plugins_dir" ] && [ -d "$plugins_dir" ]; then
  for path in "$plugins_dir"/*; do
    route=${path##*/}
    # The entry's name is its route; only names that need no escaping in a
    # path or in markup are served.
    case $route in '' | .* | *[!A-Za-z0-9._-]*) continue ;; esac
    if [ ! -f "$path" ] || [ ! -x "$path" ]; then continue; fi
    fields=$(env -i PATH="${PATH:-/usr/bin:/bin}" timeout -k 1 5 "$path" --meta 2>/dev/null |
      head -c 4096 | meta_fields) || continue
    name=$(printf '%s\n' "$fields" | sed -n 1p)
    desc=$(printf '%s\n' "$fields" | sed -n 2p)
    [ -n "$name" ] || continue
    nav="$nav<a class=\"nav-item\" href=\"/plugins/$route\" data-plugin=\"$route\"\
 data-frame=\"/plugins/$route?embed=1\" title=\"$name\">$desc</a>
"
    count=$((count + 1))
  done
fi

title_html=$(html_escape "$title")

printf 'Content-Type: text/html; charset=utf-8\r\n'
printf 'Cache-Control: no-store\r\n'
printf 'X-Content-Type-Options: nosniff\r\n'
printf '\r\n'

cat <<EOF
<!doctype html>
<html lang="en" data-theme="dark">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>$title_html</title>
<link rel="stylesheet" href="/host.css">
<script src="/host.js"></script>
</head>
<body data-need-password="$need_password">
<header class="bar">
<span class="title">$title_html</span>
<nav id="nav">
$nav</nav>
<span class="spacer"></span>
<button type="button" id="themeSwitch" class="ghost" title="Switch between light and dark">Theme</button>
</header>
<main>
<form id="login" class="login" hidden>
<label for="password">Node password</label>
<input type="password" id="password" autocomplete="current-password" required>
<button type="submit">Unlock</button>
<p id="loginError" class="error" hidden>Wrong password</p>
</form>
EOF
if [ "$count" -eq 0 ]; then
  printf '<p class="empty">No plugins installed.</p>\n'
fi
cat <<EOF
<iframe id="frame" title="Plugin" hidden></iframe>
</main>
</body>
</html>
EOF
