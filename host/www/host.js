// The node host page's script: theme, node password and the plugin frame.
//
// Theme: "light" or "dark", on the root element's data-theme and in local
// storage under "bot_theme" (the key the plugins use too, on this same
// origin). The switch changes it and posts {type:"qz-theme",theme} to the
// frame; the frame's {type:"qz-theme-request"} is answered the same way.
//
// Node password: when the page says one is needed (body data-need-password),
// the user types it once; it is checked against the plugin, kept in session
// storage and handed to the frame as the pwd parameter.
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
// with the theme and, only when a password is in use, the password.
function frameUrl(base, theme, password) {
  var url = base + "&theme=" + encodeURIComponent(isTheme(theme) ? theme : "dark");
  if (typeof password === "string") url += "&pwd=" + encodeURIComponent(password);
  return url;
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

    // The frame asks for the theme when it loads.
    window.addEventListener("message", function (e) {
      if (e.origin !== location.origin || !frame || e.source !== frame.contentWindow) return;
      var d = e.data;
      if (d && typeof d === "object" && d.type === "qz-theme-request") {
        e.source.postMessage({ type: "qz-theme", theme: theme }, location.origin);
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
      frame.title = entry.textContent;
      frame.src = frameUrl(entry.getAttribute("data-frame"), theme, password);
      frame.hidden = false;
    }

    function startEntry() {
      var entries = navEntries();
      var wanted = decodeURIComponent(location.hash.slice(1));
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

    function askPassword(wrong) {
      var form = document.getElementById("login");
      var input = document.getElementById("password");
      var error = document.getElementById("loginError");
      frame.hidden = true;
      form.hidden = false;
      error.hidden = !wrong;
      input.value = "";
      input.focus();
    }

    function unlock(pw) {
      password = pw;
      storageSet("sessionStorage", PASSWORD_KEY, pw);
      document.getElementById("login").hidden = true;
      show(startEntry());
    }

    document.addEventListener("DOMContentLoaded", function () {
      frame = document.getElementById("frame");
      var needPassword = document.body.getAttribute("data-need-password") === "1";

      document.getElementById("themeSwitch").addEventListener("click", function () {
        setTheme(theme === "dark" ? "light" : "dark");
      });

      document.getElementById("nav").addEventListener("click", function (e) {
        var a = e.target.closest ? e.target.closest(".nav-item") : null;
        if (!a || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
        e.preventDefault();
        if (needPassword && password === null) return;
        history.replaceState(null, "", "#" + encodeURIComponent(a.getAttribute("data-plugin")));
        show(a);
      });

      document.getElementById("login").addEventListener("submit", function (e) {
        e.preventDefault();
        var pw = document.getElementById("password").value;
        passwordAccepted(pw).then(function (ok) {
          if (ok) unlock(pw);
          else askPassword(true);
        });
      });

      if (!needPassword) {
        storageSet("sessionStorage", PASSWORD_KEY, null);
        show(startEntry());
        return;
      }
      var saved = storageGet("sessionStorage", PASSWORD_KEY);
      if (saved === null) {
        askPassword(false);
        return;
      }
      // A password kept from before may have been changed on the node since.
      passwordAccepted(saved).then(function (ok) {
        if (ok) unlock(saved);
        else {
          storageSet("sessionStorage", PASSWORD_KEY, null);
          askPassword(false);
        }
      });
    });
  })();
}
