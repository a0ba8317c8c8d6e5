// The node host page's script: theme, node password and the plugin frame.
//
// Theme: "light" or "dark", on the root element's data-theme and in local
// storage under "bot_theme" (the key the plugins use too, on this same
// origin). The switch changes it and posts {type:"qz-theme",theme} to the
// frame; the frame's {type:"qz-theme-request"} is answered the same way.
//
// Node password: when the page says one is needed (body data-need-password),
// the user types it once; it is checked against the plugin, kept in session
// storage and handed to the frame as the pwd parameter. When the framed page
// later finds it refused ({type:"qz-auth"}: the node's password changed),
// the host asks for it again.
//
// Place: the host's address names the plugin shown and, after a "/", the
// framed page's own fragment (#runner/job=ID&view=log), which the page
// reports after each change ({type:"qz-place",hash}). Opening such an
// address opens the plugin at that place, so a reload keeps it and a link
// shares it.
//
// The first part only defines functions, so that the address rules can be
// checked without a browser; the page is wired up when a document exists.
"use strict";

var THEME_KEY = "bot_theme";
var PASSWORD_KEY = "qz_node_password";

function isTheme(t) {
  return t === "light" || t === "dark";
}

// The theme a page starts with: the stored one, else the browser's
// preference, else dark.
function initialTheme(stored, prefersLight) {
  if (isTheme(stored)) return stored;
  return prefersLight ? "light" : "dark";
}

// The frame's address: the plugin's embedded address (".../NAME?embed=1")
// with the theme and, only when a password is in use, the password; then
// the page's own fragment, when there is one to restore.
function frameUrl(base, theme, password, fragment) {
  var url = base + "&theme=" + encodeURIComponent(isTheme(theme) ? theme : "dark");
  if (typeof password === "string") url += "&pwd=" + encodeURIComponent(password);
  var f = cleanFragment(fragment);
  if (f) url += "#" + f;
  return url;
}

// A framed page's fragment as the host keeps it: without its "#", and
// nothing at all when it is not plain address text (control characters,
// spaces) or longer than any place needs.
function cleanFragment(f) {
  if (typeof f !== "string") return "";
  f = f.replace(/^#/, "");
  return f.length <= 4096 && /^[\x21-\x7e]*$/.test(f) ? f : "";
}

// The host's own fragment, "#NAME" or "#NAME/PLACE": the plugin's name and
// the framed page's fragment.
function parsePlace(hash) {
  var h = String(hash || "").replace(/^#/, "");
  var cut = h.indexOf("/");
  var name = cut < 0 ? h : h.slice(0, cut);
  try {
    name = decodeURIComponent(name);
  } catch (e) {
    name = "";
  }
  return { plugin: name, fragment: cut < 0 ? "" : cleanFragment(h.slice(cut + 1)) };
}

function placeHash(plugin, fragment) {
  var f = cleanFragment(fragment);
  return "#" + encodeURIComponent(plugin) + (f ? "/" + f : "");
}

// The address used to check a password: the plugin's info action, which
// answers 401 exactly when the password is wrong.
function checkUrl(base, password) {
  var path = base.split("?")[0];
  return path + "?action=info&pwd=" + encodeURIComponent(password);
}

if (typeof document !== "undefined") {
  (function () {
    var root = document.documentElement;

    function storageGet(store, key) {
      try {
        return window[store].getItem(key);
      } catch (e) {
        return null;
      }
    }
    function storageSet(store, key, value) {
      try {
        if (value === null) window[store].removeItem(key);
        else window[store].setItem(key, value);
      } catch (e) {
        /* storage unavailable: the value lasts as long as the page */
      }
    }

    var prefersLight = false;
    try {
      prefersLight = window.matchMedia("(prefers-color-scheme: light)").matches;
    } catch (e) {
      prefersLight = false;
    }
    var theme = initialTheme(storageGet("localStorage", THEME_KEY), prefersLight);
    root.setAttribute("data-theme", theme);

    var frame = null;
    var password = null; // null: no password in use
    var current = null; // the navigation entry shown
    var needPassword = false;

    function postTheme() {
      if (frame && frame.contentWindow) {
        frame.contentWindow.postMessage({ type: "qz-theme", theme: theme }, location.origin);
      }
    }

    function setTheme(t) {
      if (!isTheme(t) || t === theme) return;
      theme = t;
      root.setAttribute("data-theme", t);
      storageSet("localStorage", THEME_KEY, t);
      postTheme();
    }

    // The framed page asks for the theme when it loads, reports its place
    // and says when the node refused the password.
    window.addEventListener("message", function (e) {
      if (e.origin !== location.origin || !frame || e.source !== frame.contentWindow) return;
      var d = e.data;
      if (!d || typeof d !== "object") return;
      if (d.type === "qz-theme-request") {
        e.source.postMessage({ type: "qz-theme", theme: theme }, location.origin);
      } else if (d.type === "qz-place" && typeof d.hash === "string" && current) {
        var name = current.getAttribute("data-plugin");
        var want = placeHash(name, d.hash);
        // A bare host address stays bare while the page has no place.
        var bare = location.hash === "" && want === placeHash(name, "");
        if (want !== location.hash && !bare) {
          try {
            history.replaceState(null, "", want);
          } catch (err) {
            /* the address stays; the frame works on */
          }
        }
      } else if (d.type === "qz-auth") {
        passwordRefused();
      }
    });

    // Another page of this origin (a plugin opened on its own) changed the
    // stored theme.
    window.addEventListener("storage", function (e) {
      if (e.key === THEME_KEY) setTheme(e.newValue);
    });

    function navEntries() {
      return Array.prototype.slice.call(document.querySelectorAll("#nav .nav-item"));
    }

    function show(entry) {
      if (!entry) return;
      navEntries().forEach(function (a) {
        a.classList.toggle("active", a === entry);
        if (a === entry) a.setAttribute("aria-current", "page");
        else a.removeAttribute("aria-current");
      });
      current = entry;
      // The place kept in the address, when it is this plugin's.
      var place = parsePlace(location.hash);
      var fragment = place.plugin === entry.getAttribute("data-plugin") ? place.fragment : "";
      frame.title = entry.textContent;
      frame.src = frameUrl(entry.getAttribute("data-frame"), theme, password, fragment);
      frame.hidden = false;
    }

    function startEntry() {
      var entries = navEntries();
      var wanted = parsePlace(location.hash).plugin;
      for (var i = 0; i < entries.length; i++) {
        if (entries[i].getAttribute("data-plugin") === wanted) return entries[i];
      }
      return entries[0] || null;
    }

    // Resolves to true unless the plugin refuses the password; a failed
    // request does not lock the user out.
    function passwordAccepted(pw) {
      var entry = startEntry();
      if (!entry) return Promise.resolve(true);
      return fetch(checkUrl(entry.getAttribute("data-frame"), pw), {
        cache: "no-store",
        credentials: "same-origin",
      }).then(
        function (r) {
          return r.status !== 401;
        },
        function () {
          return true;
        }
      );
    }

    // `why`: the line above the field (none, a wrong password, or a
    // password the node no longer takes).
    function askPassword(why) {
      var form = document.getElementById("login");
      var input = document.getElementById("password");
      var error = document.getElementById("loginError");
      frame.hidden = true;
      form.hidden = false;
      error.hidden = !why;
      if (why) error.textContent = why;
      input.value = "";
      input.focus();
    }

    // The framed page found the password refused: the node's password
    // changed (or one was set) since it was given. Asked once; the page's
    // next refusals meanwhile change nothing.
    function passwordRefused() {
      if (!document.getElementById("login").hidden) return;
      needPassword = true;
      password = null;
      storageSet("sessionStorage", PASSWORD_KEY, null);
      askPassword("The node asks for its password again");
    }

    function unlock(pw) {
      password = pw;
      storageSet("sessionStorage", PASSWORD_KEY, pw);
      document.getElementById("login").hidden = true;
      show(startEntry());
    }

    document.addEventListener("DOMContentLoaded", function () {
      frame = document.getElementById("frame");
      needPassword = document.body.getAttribute("data-need-password") === "1";

      document.getElementById("themeSwitch").addEventListener("click", function () {
        setTheme(theme === "dark" ? "light" : "dark");
      });

      document.getElementById("nav").addEventListener("click", function (e) {
        var a = e.target.closest ? e.target.closest(".nav-item") : null;
        if (!a || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
        e.preventDefault();
        if (needPassword && password === null) return;
        history.replaceState(null, "", placeHash(a.getAttribute("data-plugin"), ""));
        show(a);
      });

      document.getElementById("login").addEventListener("submit", function (e) {
        e.preventDefault();
        var pw = document.getElementById("password").value;
        passwordAccepted(pw).then(function (ok) {
          if (ok) unlock(pw);
          else askPassword("Wrong password");
        });
      });

      if (!needPassword) {
        storageSet("sessionStorage", PASSWORD_KEY, null);
        show(startEntry());
        return;
      }
      var saved = storageGet("sessionStorage", PASSWORD_KEY);
      if (saved === null) {
        askPassword("");
        return;
      }
      // A password kept from before may have been changed on the node since.
      passwordAccepted(saved).then(function (ok) {
        if (ok) unlock(saved);
        else {
          storageSet("sessionStorage", PASSWORD_KEY, null);
          askPassword("");
        }
      });
    });
  })();
}
