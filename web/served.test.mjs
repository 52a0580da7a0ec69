// Browser tests of the page's served form (build-web/served/), in Debian's
// chromium headless: served from a local HTTP server, its web app manifest is
// valid and its icons load, its service worker installs and takes the page
// over, the page converts a picture with the server stopped, and a newly
// served page replaces the old one.
//
//   SHADEPORT_CONVERT=build/cli/shadeport-convert node web/served.test.mjs
//
// SHADEPORT_SERVED names the folder (build-web/served), SHADEPORT_PAGE the one
// file it was made from (build-web/shadeport.html), SHADEPORT_CHROMIUM the
// browser (/usr/bin/chromium).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const served = resolve(process.env.SHADEPORT_SERVED || join(root, 'build-web/served'));
const pagePath = resolve(process.env.SHADEPORT_PAGE || join(root, 'build-web/shadeport.html'));
const converter = resolve(process.env.SHADEPORT_CONVERT || join(root, 'build/cli/shadeport-convert'));
const chromium = process.env.SHADEPORT_CHROMIUM || '/usr/bin/chromium';
const work = mkdtempSync(join(tmpdir(), 'shadeport-served-'));
const picture = join(root, 'tests/data/photo/testorig-square.bmp');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.webmanifest': 'application/manifest+json',
  '.png': 'image/png', '.svg': 'image/svg+xml',
};

// A server of one folder on the loopback address alone, on a port of the
// system's choosing; `folder` may be changed while it runs.
async function serve(folder) {
  const server = { folder };
  server.http = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const name = path === '/' ? 'index.html' : path.slice(1);
    if (name.includes('/') || name.startsWith('.')) { response.writeHead(404).end(); return; }
    let body;
    try { body = readFileSync(join(server.folder, name)); } catch { response.writeHead(404).end(); return; }
    response.writeHead(200, { 'Content-Type': types[extname(name)] || 'application/octet-stream', 'Cache-Control': 'no-cache' });
    response.end(body);
  });
  await new Promise((done) => server.http.listen(0, '127.0.0.1', done));
  server.url = `http://127.0.0.1:${server.http.address().port}/`;
  server.stop = () => new Promise((done) => { server.http.close(done); server.http.closeAllConnections(); });
  return server;
}

let browser;

before(async () => {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

// A page in a fresh context (no worker or cache of an earlier test), once
// its service worker has the page.
async function openControlled(url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.problems = problems;
  await page.goto(url);
  await page.waitForSelector('body[data-state=ready]', { timeout: 30000 });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20000 });
  return page;
}

const cacheNames = (page) => page.evaluate(() => caches.keys());

async function download(page, id) {
  const folder = mkdtempSync(join(work, 'download-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, browserContextId: page.browserContext().id });
  await page.click(`#${id}`);
  for (let waited = 0; waited < 20000; waited += 50) {
    const names = readdirSync(folder).filter((n) => !n.endsWith('.crdownload'));
    if (names.length) {
      await new Promise((r) => setTimeout(r, 50));
      return { name: names[0], bytes: readFileSync(join(folder, names[0])) };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('nothing was downloaded');
}

function nativeKgs(input) {
  const output = join(mkdtempSync(join(work, 'native-')), 'out.kgs');
  const run = spawnSync(converter, ['-q', '-o', output, input], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return readFileSync(output);
}

test('the manifest is valid and its icons load', async () => {
  const server = await serve(served);
  try {
    const response = await fetch(`${server.url}manifest.webmanifest`);
    assert.equal(response.status, 200);
    const manifest = await response.json();
    for (const key of ['name', 'short_name', 'start_url', 'scope', 'display', 'theme_color', 'background_color']) {
      assert.equal(typeof manifest[key], 'string', key);
    }
    assert.equal(manifest.display, 'standalone');
    const sizes = manifest.icons.map((icon) => icon.sizes);
    for (const size of ['192x192', '512x512', 'any']) assert.ok(sizes.includes(size), size);

    const page = await openControlled(server.url);
    // The browser's own reading of the manifest: no errors, the members it installs by.
    const session = await page.createCDPSession();
    const read = await session.send('Page.getAppManifest');
    assert.deepEqual(read.errors, []);
    assert.equal(read.url, `${server.url}manifest.webmanifest`);
    const parsed = JSON.parse(read.data);
    assert.equal(parsed.name, 'Shadeport for PV');
    assert.ok(new URL(parsed.start_url, read.url).href.startsWith(server.url));

    // Each icon decodes in the page to its stated size.
    const icons = await page.evaluate((list) => Promise.all(list.map(async (icon) => {
      const image = new Image();
      image.src = icon.src;
      await image.decode();
      return { sizes: icon.sizes, width: image.naturalWidth, height: image.naturalHeight };
    })), manifest.icons);
    for (const icon of icons) {
      if (icon.sizes !== 'any') assert.equal(`${icon.width}x${icon.height}`, icon.sizes);
      else assert.ok(icon.width > 0 && icon.height > 0);
    }
    assert.deepEqual(page.problems, []);
    await page.browserContext().close();
  } finally {
    await server.stop();
  }
});

test('after the first visit the page converts with the server stopped', async () => {
  const server = await serve(served);
  let page;
  try {
    page = await openControlled(server.url);
    assert.equal((await cacheNames(page)).length, 1);
  } finally {
    await server.stop();
  }
  assert.equal((await fetch(server.url).catch(() => null)), null, 'the server still answers');
  await page.reload();
  await page.waitForSelector('body[data-state=ready]', { timeout: 30000 });
  await (await page.$('#open')).uploadFile(picture);
  await page.waitForFunction(() => window.shadeport.conversions > 0
    || document.getElementById('message').classList.contains('error'), { timeout: 30000 });
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  const saved = await download(page, 'save-kgs');
  assert.equal(saved.name, 'testorig-square.kgs');
  assert.ok(saved.bytes.equals(nativeKgs(picture)), 'the offline page gives other bytes than the converter');
  assert.deepEqual(page.problems, []);
  await page.browserContext().close();
});

test('a newly served page replaces the old one', async () => {
  // The new version: the same page with another title, made as the build makes it.
  const html = readFileSync(pagePath, 'utf8');
  assert.ok(html.includes('<title>Shadeport for PV</title>'));
  const changedPage = join(work, 'new-page.html');
  writeFileSync(changedPage, html.replace('<title>Shadeport for PV</title>', '<title>Shadeport for PV, new</title>'));
  const newFolder = join(work, 'served-new');
  const made = spawnSync('node', [join(root, 'web/make-served.mjs'), changedPage, join(root, 'app/shadeport.svg'), newFolder, 'test'],
    { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  assert.notEqual(readFileSync(join(newFolder, 'sw.js'), 'utf8'), readFileSync(join(served, 'sw.js'), 'utf8'));

  const oldFolder = join(work, 'served-old');
  cpSync(served, oldFolder, { recursive: true });
  const server = await serve(oldFolder);
  try {
    const page = await openControlled(server.url);
    const [oldCache] = await cacheNames(page);
    assert.equal(await page.title(), 'Shadeport for PV');

    server.folder = newFolder;
    // The reload is answered from the old cache and finds the new worker,
    // which takes over and drops the old cache; the next load is the new page.
    await page.reload();
    await page.waitForFunction((old) => caches.keys().then((names) => names.length === 1 && names[0] !== old),
      { timeout: 20000 }, oldCache);
    await page.reload();
    await page.waitForSelector('body[data-state=ready]', { timeout: 30000 });
    assert.equal(await page.title(), 'Shadeport for PV, new');
    assert.deepEqual(page.problems, []);
    await page.browserContext().close();
  } finally {
    await server.stop();
  }
});
