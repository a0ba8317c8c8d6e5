// Theme choice, embedded mode and the theme exchange with the host frame.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { until, useRig } from './lib/fixture.mjs';

const rig = useRig();

// A fresh context: no stored theme unless `stored` is given.
async function newContext({ stored, colorScheme = 'dark', javaScriptEnabled = true } = {}) {
  const origins =
    stored === undefined
      ? []
      : [{ origin: rig.host.baseUrl, localStorage: [{ name: 'bot_theme', value: stored }] }];
  return rig.browser.newContext({
    colorScheme,
    javaScriptEnabled,
    storageState: { cookies: [], origins },
  });
}

const themeOf = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const storedOf = (page) => page.evaluate(() => localStorage.getItem('bot_theme'));
const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const DARK_BG = 'rgb(0, 0, 0)';
const LIGHT_BG = 'rgb(245, 245, 247)';

describe('theme sources', () => {
  const cases = [
    { name: 'address light beats stored dark', query: 'theme=light', stored: 'dark', want: 'light' },
    { name: 'address dark beats stored light and preference', query: 'theme=dark', stored: 'light', colorScheme: 'light', want: 'dark' },
    { name: 'darker begins with dark', query: 'theme=darker', stored: 'light', want: 'dark' },
    { name: 'first matching theme parameter decides', query: 'theme=blue&theme=light', want: 'light' },
    { name: 'theme parameter after another', query: 'a=1&theme=light', want: 'light' },
    { name: 'mytheme is not theme', query: 'mytheme=light', colorScheme: 'dark', want: 'dark' },
    { name: 'stored light beats dark preference', stored: 'light', colorScheme: 'dark', want: 'light' },
    { name: 'stored dark beats light preference', stored: 'dark', colorScheme: 'light', want: 'dark' },
    { name: 'stored value other than light/dark is ignored', stored: 'blue', colorScheme: 'light', want: 'light' },
    { name: 'light preference', colorScheme: 'light', want: 'light' },
    { name: 'dark preference', colorScheme: 'dark', want: 'dark' },
    { name: 'a failing preference query means dark', colorScheme: 'light', failingQuery: true, want: 'dark' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const ctx = await newContext(c);
      try {
        const page = await ctx.newPage();
        if (c.failingQuery) {
          await page.addInitScript(() => {
            window.matchMedia = () => {
              throw new Error('no media queries here');
            };
          });
        }
        await page.goto(rig.pageUrl(c.query));
        assert.equal(await themeOf(page), c.want);
        assert.equal(await storedOf(page), c.want, 'the chosen theme is stored, whatever its source');
        assert.equal(await background(page), c.want === 'light' ? LIGHT_BG : DARK_BG);
      } finally {
        await ctx.close();
      }
    });
  }

  test('a first visit under a light preference stays light when the preference turns dark', async () => {
    const ctx = await newContext({ colorScheme: 'light' });
    try {
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl());
      assert.equal(await themeOf(page), 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.reload();
      assert.equal(await themeOf(page), 'light');
      assert.equal(await background(page), LIGHT_BG, 'the root says light, so the dark preference does not win');
      await page.goto(rig.pageUrl('theme=dark'));
      assert.equal(await themeOf(page), 'dark');
      await page.goto(rig.pageUrl());
      assert.equal(await themeOf(page), 'dark', 'the theme from the address was remembered');
    } finally {
      await ctx.close();
    }
  });

  test('without scripts the style sheet follows the browser preference', async () => {
    for (const [colorScheme, want] of [['light', LIGHT_BG], ['dark', DARK_BG]]) {
      const ctx = await newContext({ colorScheme, javaScriptEnabled: false });
      try {
        const page = await ctx.newPage();
        await page.goto(rig.pageUrl());
        assert.equal(await background(page), want, colorScheme);
      } finally {
        await ctx.close();
      }
    }
  });

  test('the theme toggle flips the theme, stores it and announces it', async () => {
    const ctx = await newContext({ colorScheme: 'dark' });
    try {
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl());
      await page.evaluate(() => {
        window.seen = [];
        addEventListener('bot-theme', (e) => window.seen.push(e.detail));
      });
      await page.click('#themeToggle');
      assert.equal(await themeOf(page), 'light');
      assert.equal(await storedOf(page), 'light');
      assert.equal(await background(page), LIGHT_BG);
      await page.click('#themeToggle');
      assert.equal(await themeOf(page), 'dark');
      assert.deepEqual(await page.evaluate(() => window.seen), ['light', 'dark']);
    } finally {
      await ctx.close();
    }
  });

  test('qzTheme and qzApplyTheme', async () => {
    const ctx = await newContext({ colorScheme: 'dark' });
    try {
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl());
      const r = await page.evaluate(() => {
        const events = [];
        addEventListener('bot-theme', (e) => events.push(e.detail));
        const out = { start: qzTheme() };
        qzApplyTheme('blue');
        qzApplyTheme('dark');
        out.afterIgnored = document.documentElement.getAttribute('data-theme');
        document.documentElement.setAttribute('data-theme', 'sepia');
        out.odd = qzTheme();
        qzApplyTheme('light');
        out.end = qzTheme();
        out.stored = localStorage.getItem('bot_theme');
        out.events = events;
        return out;
      });
      assert.deepEqual(r, {
        start: 'dark',
        afterIgnored: 'dark',
        odd: 'dark',
        end: 'light',
        stored: 'light',
        events: ['light'],
      });
    } finally {
      await ctx.close();
    }
  });
});

describe('embedded mode', () => {
  // link: the server wrote the back link; hidden: the browser hid the toggle.
  const cases = [
    { query: '', link: true, hidden: false },
    { query: 'embed=1', link: false, hidden: true },
    { query: 'embed=true', link: false, hidden: true },
    { query: 'theme=dark&embed=true&x=1', link: false, hidden: true },
    { query: 'embed=TRUE', link: true, hidden: false },
    { query: 'embed=yes', link: true, hidden: false },
    { query: 'embed=0', link: true, hidden: false },
    { query: 'embed=10', link: true, hidden: false },
    { query: 'embed=0&embed=1', link: true, hidden: true },
  ];
  for (const c of cases) {
    test(`embed query "${c.query}"`, async () => {
      const ctx = await newContext();
      try {
        const page = await ctx.newPage();
        await page.goto(rig.pageUrl(c.query));
        const r = await page.evaluate(() => {
          const a = document.querySelector('.wrap > .top > a[href="/"]');
          const toggle = document.getElementById('themeToggle');
          return {
            link: a ? a.textContent : null,
            linkStyle: a && {
              color: getComputedStyle(a).color,
              accent: getComputedStyle(document.createElement('b')).color,
              decoration: getComputedStyle(a).textDecorationLine,
              weight: getComputedStyle(a).fontWeight,
              embedHide: a.closest('.embed-hide') !== null,
            },
            toggleShown: toggle.offsetParent !== null,
            embedded: document.documentElement.classList.contains('embedded'),
          };
        });
        assert.equal(r.link !== null, c.link, 'back link');
        assert.equal(r.toggleShown, !c.hidden, 'theme toggle shown');
        assert.equal(r.embedded, c.hidden, 'class embedded');
        if (c.link) {
          assert.equal(r.link, '\u2190 Back to Bot');
          assert.equal(r.linkStyle.decoration, 'none');
          assert.equal(r.linkStyle.weight, '600');
          assert.equal(r.linkStyle.embedHide, false, 'only the server decides about the back link');
        }
      } finally {
        await ctx.close();
      }
    });
  }

  test('the back link is coloured with the accent', async () => {
    const ctx = await newContext();
    try {
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl('theme=light'));
      const [color, blue] = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--accent)';
        document.body.append(probe);
        return [getComputedStyle(document.querySelector('a[href="/"]')).color, getComputedStyle(probe).color];
      });
      assert.equal(color, blue);
      assert.equal(color, 'rgb(0, 122, 255)');
    } finally {
      await ctx.close();
    }
  });
});

describe('theme exchange with the host frame', () => {
  // Records, in every frame, the messages it receives (and whether they
  // came from the host's plugin frame) and the bot-theme events, in order.
  const recorder = () => {
    window.__msgs = [];
    window.__events = [];
    window.addEventListener('message', (e) => {
      const f = document.getElementById('frame');
      const fromFrame = f !== null && f.tagName === 'IFRAME' && e.source === f.contentWindow;
      window.__msgs.push({ data: e.data, fromFrame });
    });
    window.addEventListener('bot-theme', (e) => window.__events.push(e.detail));
  };
  const requestsFromFrame = (page) =>
    page.evaluate(() => window.__msgs.filter((x) => x.fromFrame && x.data && x.data.type === 'qz-theme-request').map((x) => x.data));

  // Posts `data` from the host window to the plugin frame, then a marker,
  // and waits until the marker arrived: everything before it was handled.
  let marker = 0;
  async function post(page, frame, data) {
    const n = ++marker;
    await page.evaluate(
      ([d, m]) => {
        const w = document.getElementById('frame').contentWindow;
        w.postMessage(d, '*');
        w.postMessage({ type: 'test-marker', n: m }, '*');
      },
      [data, n]
    );
    await until(
      () => frame.evaluate((m) => window.__msgs.some((x) => x.data && x.data.type === 'test-marker' && x.data.n === m), n),
      'the marker message'
    );
  }

  test("inside the host's frame: one theme request, host messages apply by the rules", async () => {
    const ctx = await newContext({ colorScheme: 'dark' });
    try {
      const page = await ctx.newPage();
      await page.addInitScript(recorder);
      await page.goto(rig.host.baseUrl + '/');
      const frame = await (await page.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
      await until(() => frame.url().includes('/plugins/runner'), 'the plugin in the frame');
      await frame.waitForSelector('#kpis .kpi');
      assert.match(frame.url(), /[?&]embed=1(&|$)/);
      assert.equal(await frame.$('a[href="/"]'), null, 'no back link in the frame');
      assert.equal(await frame.$eval('#themeToggle', (b) => b.offsetParent), null, 'the host owns the toggle');

      // The host answers the request with its theme.
      const answer = await until(
        () => frame.evaluate(() => window.__msgs.find((x) => x.data && x.data.type === 'qz-theme')),
        "the host's answer"
      );
      assert.deepEqual(answer.data, { type: 'qz-theme', theme: 'dark' });
      assert.equal(await themeOf(frame), 'dark');
      assert.deepEqual(await requestsFromFrame(page), [{ type: 'qz-theme-request' }]);

      // Messages that change nothing and announce nothing.
      for (const data of [
        { type: 'qz-theme', theme: 'blue' },
        { type: 'qz-theme', theme: 'Light' },
        { type: 'qz-theme' },
        'qz-theme',
        { type: 'other', theme: 'light' },
        { type: 'qz-theme', theme: 'dark' },
      ]) {
        await post(page, frame, data);
        assert.equal(await themeOf(frame), 'dark', JSON.stringify(data));
        assert.deepEqual(await frame.evaluate(() => window.__events), [], JSON.stringify(data));
      }

      // The host's own switch reaches the frame.
      await page.click('#themeSwitch');
      await until(async () => (await themeOf(frame)) === 'light', 'light in the frame');
      assert.equal(await storedOf(frame), 'light');
      assert.equal(await background(frame), LIGHT_BG);
      await page.click('#themeSwitch');
      await until(async () => (await themeOf(frame)) === 'dark', 'dark in the frame');
      assert.deepEqual(await frame.evaluate(() => window.__events), ['light', 'dark']);
      assert.deepEqual(await requestsFromFrame(page), [{ type: 'qz-theme-request' }], 'asked once, at load');
    } finally {
      await ctx.close();
    }
  });

  test("a light host frames the page light", async () => {
    const ctx = await newContext({ colorScheme: 'light' });
    try {
      const page = await ctx.newPage();
      await page.goto(rig.host.baseUrl + '/');
      const frame = await (await page.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
      await until(() => frame.url().includes('/plugins/runner'), 'the plugin in the frame');
      await frame.waitForSelector('#kpis .kpi');
      assert.equal(await themeOf(frame), 'light');
      assert.equal(await background(frame), LIGHT_BG);
    } finally {
      await ctx.close();
    }
  });

  test('a top-level page posts no theme request', async () => {
    const ctx = await newContext({ colorScheme: 'dark' });
    try {
      const page = await ctx.newPage();
      await page.addInitScript(() => {
        window.__posted = [];
        const orig = window.postMessage.bind(window);
        window.postMessage = (...args) => {
          window.__posted.push(args[0]);
          return orig(...args);
        };
      });
      await page.addInitScript(recorder);
      await page.goto(rig.pageUrl());
      await page.waitForSelector('#kpis .kpi');
      // A message of our own, sent after load: once it is in, anything the
      // page posted to itself at load would be in too.
      await page.evaluate(() => window.postMessage({ type: 'test-marker' }, '*'));
      await until(() => page.evaluate(() => window.__msgs.length > 0), 'own message');
      const r = await page.evaluate(() => ({ msgs: window.__msgs.map((x) => x.data), posted: window.__posted }));
      assert.deepEqual(r.msgs, [{ type: 'test-marker' }]);
      assert.deepEqual(r.posted, [{ type: 'test-marker' }]);
      // Messages still apply to a top-level page.
      await page.evaluate(() => window.postMessage({ type: 'qz-theme', theme: 'light' }, '*'));
      await until(async () => (await themeOf(page)) === 'light', 'theme from a message');
    } finally {
      await ctx.close();
    }
  });
});
