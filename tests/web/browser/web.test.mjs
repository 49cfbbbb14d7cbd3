// The web view in a real Chromium (Debian's), driven by Playwright over the fixture
// program's real cameras: login, live pictures, live events, clips, roles, logout and the
// phone layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch {
  throw new Error('playwright-core is not installed: run scripts/test-setup.sh (npm ci in tests/web/browser)');
}

const fixtureProgram = process.env.OMBRELIX_WEB_FIXTURE;
const shots = process.env.OMBRELIX_WEB_SHOTS || tmpdir();
const work = mkdtempSync(join(tmpdir(), 'ombrelix-web-'));
let fixture;
let context;
let page;
let base;

function pad(number, width) {
  return String(number).padStart(width, '0');
}

before(async () => {
  assert.ok(fixtureProgram, 'OMBRELIX_WEB_FIXTURE names the fixture program');
  fixture = spawn(fixtureProgram, [work], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    fixture.stdout.on('data', (chunk) => {
      text += chunk;
      const match = text.match(/listening on (\d+)/);
      if (match) {
        resolve(match[1]);
      }
    });
    fixture.on('error', reject);
    fixture.on('exit', (code) => reject(new Error('fixture ended: ' + code)));
  });
  base = 'http://127.0.0.1:' + port;
  // A real clip in the porch camera's folder, named as the clip of its event 1.
  execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc=duration=8:size=320x240:rate=10', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-g', '10', '-movflags', '+faststart', join(work, 'porch', 'img000001-00.mp4')]);

  const profile = mkdtempSync(join(tmpdir(), 'ombrelix-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args,
    viewport: { width: 1280, height: 900 },
  });
  page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(10000);
});

after(async () => {
  await context?.close();
  fixture?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

async function login(user, password) {
  await page.goto(base + '/login.html');
  await page.fill('#user', user);
  await page.fill('#password', password);
  await page.click('#submit');
}

test('a wrong password is refused', async () => {
  await page.goto(base + '/');
  await page.waitForURL(/login\.html/);
  await login('admin', 'not-the-password');
  await page.waitForFunction(() => document.getElementById('message').textContent.length > 0);
  assert.match(await page.textContent('#message'), /Wrong user or password/);
  assert.match(page.url(), /login\.html/);
  assert.equal((await context.cookies()).length, 0);
});

test('after login the grid shows live pictures that change', async () => {
  await login('admin', 'secret-admin');
  await page.waitForSelector('[data-camera="yard"] img.picture');
  const names = await page.$$eval('[data-camera]', (cards) => cards.map((c) => c.dataset.camera));
  assert.deepEqual(names, ['yard', 'gate', 'porch']);
  const picture = page.locator('[data-camera="yard"] img.picture');
  await page.waitForFunction(() => document.querySelector('[data-camera="yard"] img.picture').naturalWidth > 0);
  const first = await picture.screenshot();
  await page.waitForTimeout(1200);
  const second = await picture.screenshot();
  assert.notDeepEqual(first, second, 'the pattern moved between the two pictures');
});

test('a new event appears without reload within 1 s of being stored', async () => {
  await page.goto(base + '/camera.html?name=yard');
  await page.waitForSelector('#events .event');
  // When each new tile appears, by the page's clock (the machine's, as the file's).
  await page.evaluate(() => {
    window.seen = {};
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.dataset && node.dataset.sequence && node.classList.contains('new')) {
            window.seen[node.dataset.sequence] = Date.now();
          }
        }
      }
    }).observe(document.getElementById('events'), { childList: true });
  });
  await page.waitForFunction(() => Object.keys(window.seen).length >= 3);
  const seen = await page.evaluate(() => window.seen);
  for (const [sequence, shown] of Object.entries(seen)) {
    const file = join(work, 'yard', 'img' + pad(sequence, 6) + '-00.dib');
    const stored = statSync(file).mtimeMs;
    assert.ok(shown - stored < 1000, `event ${sequence} shown ${shown - stored} ms after it was stored`);
  }
  const readout = await page.textContent('#readout');
  assert.match(readout, /^changed \d+\.\d % \/ level \d+ %$/);
});

test('a clip plays in the page and seeks', async () => {
  await page.goto(base + '/events.html?camera=porch');
  await page.click('.event[data-sequence="1"]');
  const video = page.locator('#clip');
  await video.waitFor();
  await page.waitForFunction(() => document.getElementById('clip').currentTime > 0.3);
  await page.evaluate(() => new Promise((resolve) => {
    const clip = document.getElementById('clip');
    clip.addEventListener('seeked', resolve, { once: true });
    clip.currentTime = 6;
  }));
  const time = await page.evaluate(() => document.getElementById('clip').currentTime);
  assert.ok(time >= 5.9, 'seeked to ' + time);
  assert.ok(await page.isVisible('a[href$="/clip?download=1"]'));
});

test('an admin keeps an event from the storage limits and releases it', async () => {
  await page.goto(base + '/events.html?camera=yard');
  await page.click('.event[data-sequence="1"]');
  await page.click('#keep');
  await page.waitForSelector('#kept');
  assert.match(await page.textContent('.event[data-sequence="1"] .caption'), /kept$/);
  // The mark is the store folder's, as every process storing there reads it.
  assert.match(readFileSync(join(work, 'yard', '.ombrelix-kept'), 'utf8'), /\t1\n/);
  await page.reload();
  await page.click('.event[data-sequence="1"]');
  assert.equal(await page.textContent('#keep'), 'Release');
  await page.click('#keep');
  await page.waitForSelector('#kept', { state: 'detached' });
  assert.doesNotMatch(readFileSync(join(work, 'yard', '.ombrelix-kept'), 'utf8'), /\t1\n/);
});

test('a camera lists its motion periods, each leading to its events', async () => {
  // The period log as the camera writes it: the porch's event 1 was one period.
  const at = '10:00:05/01-02-2027';
  writeFileSync(join(work, 'porch', 'periods00.txt'),
    `start\t1\t${at}\nend\t1\t${at}\t10:00:35/01-02-2027\t1\t1\t12.50\tperson\n`);
  await page.goto(base + '/camera.html?name=porch');
  const item = page.locator('#periods li[data-period="1"]');
  await item.waitFor();
  assert.match(await item.textContent(), /30 s · 1 event · person$/);
  await item.locator('a').click();
  await page.waitForURL(/events\.html\?camera=porch&period=1/);
  await page.waitForSelector('.event[data-sequence="1"]');
  assert.equal(await page.locator('.event').count(), 1);
  assert.match(await page.textContent('#period'), /Motion period 1/);
  await page.click('#all-periods');
  await page.waitForFunction(() => !location.search.includes('period'));
});

test('every page fits a 390 x 844 phone screen without sideways scrolling', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  mkdirSync(shots, { recursive: true });
  for (const [name, path] of [['cameras', '/'], ['camera', '/camera.html?name=yard'],
    ['events', '/events.html?camera=yard'], ['login', '/login.html']]) {
    await page.goto(base + path);
    await page.waitForSelector(name === 'login' ? '#submit' : 'header .user');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, 'web-' + name + '-390.png') });
    const width = await page.evaluate(() => [document.documentElement.scrollWidth,
      document.documentElement.clientWidth]);
    assert.ok(width[0] <= width[1], `${name}: scrollWidth ${width[0]} > ${width[1]}`);
    assert.equal(width[1], 390);
  }
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('logout ends the session', async () => {
  await page.goto(base + '/');
  await page.click('#logout');
  await page.waitForURL(/login\.html/);
  const status = await page.evaluate(async () => (await fetch('/api/me')).status);
  assert.equal(status, 401);
  await page.goto(base + '/camera.html?name=yard');
  await page.waitForURL(/login\.html/);
});

test('a viewer sees only its cameras', async () => {
  await login('guest', 'secret-guest');
  await page.waitForSelector('[data-camera]');
  const names = await page.$$eval('[data-camera]', (cards) => cards.map((c) => c.dataset.camera));
  assert.deepEqual(names, ['gate']);
  const statuses = await page.evaluate(async () => Promise.all(
    ['/api/cameras/yard', '/api/cameras/yard/snapshot.jpg', '/api/cameras/gate/snapshot.jpg']
      .map(async (path) => (await fetch(path)).status)));
  assert.deepEqual(statuses, [403, 403, 200]);
  await page.click('#logout');
  await page.waitForURL(/login\.html/);
});
