// Browser tests of the page, in Debian's chromium driven headless over the
// DevTools protocol (puppeteer-core, no browser of its own). Every file the
// page lets the user download is compared byte for byte with what the
// native converter writes for the same picture and settings, and every
// refusal with the converter's message.
//
//   SHADEPORT_CONVERT=build/cli/shadeport-convert node web/test.mjs
//
// SHADEPORT_PAGE names the page (build-web/shadeport.html), SHADEPORT_CHROMIUM
// the browser (/usr/bin/chromium), SHADEPORT_SCREENSHOT where the manual's
// screenshot goes (docs/web-page.png).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const pagePath = resolve(process.env.SHADEPORT_PAGE || join(root, 'build-web/shadeport.html'));
const converter = resolve(process.env.SHADEPORT_CONVERT || join(root, 'build/cli/shadeport-convert'));
const chromium = process.env.SHADEPORT_CHROMIUM || '/usr/bin/chromium';
const screenshot = process.env.SHADEPORT_SCREENSHOT || join(root, 'docs/web-page.png');
const work = mkdtempSync(join(tmpdir(), 'shadeport-web-'));
const data = (...parts) => join(root, 'tests', ...parts);

const squareBmp = data('data/photo/testorig-square.bmp');
const squarePng = data('data/pngsuite/basn2c08.png');
const grayPng = data('data/pngsuite/basn0g08.png');
const wideJpeg = data('data/jpeg/testorig.jpg'); // 227 x 149
const progressiveJpeg = data('data/jpeg/testprog.jpg');

let browser;

// ---------------------------------------------------------------- native side

function native(args, options = {}) {
  const run = spawnSync(converter, args, { encoding: 'buffer', ...options });
  return { status: run.status, stderr: run.stderr.toString(), stdout: run.stdout.toString() };
}

// What the converter writes for an input with a settings text (and -t bmp).
function nativeBytes(input, settingsText, kind, extra = []) {
  const folder = mkdtempSync(join(work, 'native-'));
  const settings = join(folder, 'settings.ini');
  writeFileSync(settings, settingsText || '# defaults\ncontrast=100\n');
  const output = join(folder, `out.${kind}`);
  const run = native(['-q', '--settings', settings, ...(kind === 'kgs' ? [] : ['-t', kind]), ...extra, '-o', output, input]);
  assert.equal(run.status, 0, `converter failed on ${input}: ${run.stderr}`);
  return readFileSync(output);
}

// The converter's refusal of an input, without the leading "INPUT: ".
function nativeRefusal(input) {
  const run = native(['-o', join(work, 'refused.kgs'), input]);
  assert.equal(run.status, 1, `the converter took ${input}`);
  const line = run.stderr.split('\n').find((l) => l.startsWith(`${input}: `));
  assert.ok(line, `no message for ${input} in: ${run.stderr}`);
  return line.slice(input.length + 2);
}

// A file copied into the work folder under another name.
function copyAs(source, name) {
  const target = join(mkdtempSync(join(work, 'in-')), name);
  copyFileSync(source, target);
  return target;
}

// ---------------------------------------------------------------- page side

// A page in a browser context of its own: what one test's page keeps in
// the browser's storage is not another's.
async function newPage() {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const closePage = page.close.bind(page);
  page.close = async () => { await closePage(); await context.close(); };
  return page;
}

// `shared`: in the browser's own context, where the file chooser of a
// keyboard's Space can be caught (it is not in a context of its own).
async function openPage({ width = 1280, height = 900, url = pathToFileURL(pagePath).href, shared = false } = {}) {
  const page = shared ? await browser.newPage() : await newPage();
  // The browser's own context is shared: what one page remembers there is
  // not left for the next.
  if (shared) await page.evaluateOnNewDocument(() => localStorage.clear());
  await page.setViewport({ width, height });
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(url);
  await page.waitForSelector('body[data-state=ready]', { timeout: 30000 });
  page.requests = requests;
  page.problems = problems;
  return page;
}

// A settings file's keys and values.
const parseLines = (text) => Object.fromEntries(text.split('\n')
  .filter((line) => line.includes('=') && !line.startsWith('#')).map((line) => line.split(/=(.*)/s).slice(0, 2)));

const pageState = (page) => page.evaluate(() => ({
  message: document.getElementById('message').textContent,
  error: document.getElementById('message').classList.contains('error'),
  file: document.getElementById('file-name').textContent,
  name: document.getElementById('name').value,
  conversions: window.shadeport.conversions,
  saveKgs: !document.getElementById('save-kgs').disabled,
  saveBmp: !document.getElementById('save-bmp').disabled,
}));

// Opens a file and presses Cancel as soon as it is offered, in the same
// moment (after typing `contrast` into its field, if given): however fast
// the open, the cancel comes while it is under way.
async function openThenCancel(page, file, contrast = '') {
  const cancelled = page.waitForFunction((contrast) => {
    const cancel = document.querySelector('#message-actions button');
    if (!cancel || cancel.textContent !== 'Cancel') return false;
    const field = document.getElementById('contrast');
    for (let i = 1; i <= contrast.length; ++i) {
      field.value = contrast.slice(0, i);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
    cancel.click();
    return true;
  }, { polling: 'mutation' }, contrast);
  await (await page.$('#open')).uploadFile(file);
  await cancelled;
}

// Gives files to the file picker and waits for the first result or the refusal.
async function openFiles(page, ...files) {
  const conversions = await page.evaluate(() => {
    document.getElementById('message').textContent = '';
    return window.shadeport.conversions;
  });
  const input = await page.$('#open');
  await input.uploadFile(...files);
  await page.waitForFunction((before) => window.shadeport.conversions > before
    || document.getElementById('message').classList.contains('error'), { timeout: 30000 }, conversions);
  await idle(page);
  return pageState(page);
}

// Waits until no conversion is under way or asked for, and the engine has
// answered every request: twice, a task apart, since an answer may ask for
// the next conversion.
async function idle(page) {
  const quiet = () => page.waitForFunction(() => document.body.dataset.state === 'ready' && !window.shadeport.busy,
    { polling: 20 });
  await quiet();
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await quiet();
}

async function setFit(page, fit) {
  await page.select('#fit', fit);
  await idle(page);
}

// Loads a settings text through the page's "Load settings" and waits for its conversion.
async function loadSettings(page, text) {
  const file = join(mkdtempSync(join(work, 'settings-')), 'settings.ini');
  writeFileSync(file, text);
  await page.evaluate(() => { document.getElementById('message').textContent = ''; });
  const input = await page.$('#load-settings');
  await input.uploadFile(file);
  await page.waitForFunction(() => document.getElementById('message').textContent !== '');
  await idle(page);
  return pageState(page);
}

// Clicks (or runs) something that downloads, and returns the file's name and bytes.
async function download(page, start) {
  const folder = mkdtempSync(join(work, 'download-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, browserContextId: page.browserContext().id });
  await start();
  for (let waited = 0; waited < 20000; waited += 50) {
    const names = readdirSync(folder).filter((n) => !n.endsWith('.crdownload'));
    if (names.length) {
      const file = join(folder, names[0]);
      await new Promise((r) => setTimeout(r, 50));
      return { name: names[0], bytes: readFileSync(file) };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const state = await pageState(page);
  throw new Error(`nothing was downloaded: ${JSON.stringify(state)}`);
}

const click = (page, id) => () => page.click(`#${id}`);

// ---------------------------------------------------------------- the tests

before(async () => {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-file-access-from-files=false'],
  });
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

describe('opening', () => {
  test('each kind of file opens, names the device file and converts', async () => {
    const page = await openPage();
    const kgs = join(mkdtempSync(join(work, 'kgs-')), 'Stored name.kgs');
    assert.equal(native(['-q', '-n', 'Stored name', '-o', kgs, squareBmp]).status, 0);
    const cases = [
      { file: squareBmp, name: 'testorig-square' },
      { file: copyAs(squareBmp, 'as-dib.DIB'), name: 'as-dib' },
      { file: squarePng, name: 'basn2c08' },
      { file: copyAs(squarePng, 'png-named-photo.jpg'), name: 'png-named-photo' },
      { file: kgs, name: 'Stored name' },
    ];
    for (const { file, name } of cases) {
      const state = await openFiles(page, file);
      assert.equal(state.error, false, `${file}: ${state.message}`);
      assert.equal(state.file, basename(file));
      assert.equal(state.name, name);
      assert.ok(state.saveKgs && state.saveBmp, `${file}: the saves stay disabled`);
      const saved = await download(page, click(page, 'save-kgs'));
      // A device file saved again is named as the converter names its output.
      assert.equal(saved.name, `${basename(file).replace(/\.[^.]*$/, '')}${/\.kgs$/i.test(file) ? '-2' : ''}.kgs`);
      assert.ok(saved.bytes.equals(nativeBytes(file, '', 'kgs', ['-n', name])), `${file}: the device file differs`);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('a picture that is not square is refused, cropped or padded as chosen', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    const refused = await openFiles(page, wideJpeg);
    assert.equal(refused.error, true);
    assert.ok(refused.message.startsWith(`testorig.jpg: ${nativeRefusal(wideJpeg)}`), refused.message);
    // The refused picture is the open one, waiting for a fit: nothing to
    // save, as the converter refuses it, and the fits offered in the message.
    assert.equal(refused.file, 'testorig.jpg');
    assert.equal(refused.saveKgs || refused.saveBmp, false);
    const offered = await page.$$eval('#message-actions button', (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(offered, ['Crop to the centred square', 'Pad onto white', 'Choose the square\u2026']);
    await assertAccessible(page, 'a picture waiting for its fit');
    // Nothing the converter would refuse is offered meanwhile.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.$eval('#command', (e) => e.value), '');
    assert.equal(await page.$eval('#copy-command', (e) => e.disabled), true);
    assert.equal(await page.$eval('#name-hint', (e) => e.textContent), 'Choose how to make the picture square (above) to save it.');
    for (const fit of ['crop', 'pad']) {
      const conversions = (await pageState(page)).conversions;
      if (fit === 'crop') {
        // The refusal's own button opens it.
        await page.click('#message-actions button');
        await page.waitForFunction((n) => window.shadeport.conversions > n, {}, conversions);
        await idle(page);
      } else {
        await setFit(page, fit);
      }
      const state = await pageState(page);
      assert.equal(state.error, false, state.message);
      assert.equal(await page.$eval('#fit', (e) => e.value), fit);
      const kgs = await download(page, click(page, 'save-kgs'));
      assert.ok(kgs.bytes.equals(nativeBytes(wideJpeg, `fit=${fit}\n`, 'kgs')), `${fit}: the device file differs`);
      const bmp = await download(page, click(page, 'save-bmp'));
      assert.ok(bmp.bytes.equals(nativeBytes(wideJpeg, `fit=${fit}\n`, 'bmp')), `${fit}: the bitmap differs`);
    }
    await page.close();
  });

  test('a square chosen by keys, by the mouse and by touch', async () => {
    const page = await openPage();
    await setFit(page, 'choose');
    const chooser = async (act) => {
      const conversions = await page.evaluate(() => window.shadeport.conversions);
      await (await page.$('#open')).uploadFile(wideJpeg);
      await page.waitForSelector('#chooser[open]');
      await page.waitForFunction(() => document.activeElement.id === 'chooser-square');
      await act();
      await page.waitForFunction((n) => window.shadeport.conversions > n, {}, conversions);
      await idle(page);
      return (await download(page, click(page, 'save-kgs'))).bytes;
    };
    const crop = nativeBytes(wideJpeg, 'fit=crop\n', 'kgs');
    // The square starts where crop takes it.
    assert.ok((await chooser(() => page.keyboard.press('Enter'))).equals(crop));
    const moved = await chooser(async () => {
      for (let i = 0; i < 5; ++i) await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('-');
      const info = await page.$eval('#chooser-info', (e) => e.textContent);
      assert.match(info, /^147 x 147 pixels from x 35, y 1 of 227 x 149$/);
      await page.click('#choose-ok');
    });
    assert.ok(!moved.equals(crop), 'moving the square changed nothing');
    // The square goes into settings files and the command line, and comes back from a file.
    const saved = (await download(page, click(page, 'save-settings'))).bytes.toString();
    assert.match(saved, /\nfit=chosen\n/);
    assert.match(saved, /\nsquare=35,1,147\n/);
    assert.ok(moved.equals(nativeBytes(wideJpeg, saved, 'kgs')), 'the converter cuts another square');
    await page.click('#copy-command');
    await page.waitForFunction(() => document.getElementById('command').value.includes('--square 35,1,147'));
    const other = await openPage();
    await setFit(other, 'crop');
    await openFiles(other, wideJpeg);
    assert.equal((await loadSettings(other, saved)).error, false);
    assert.equal(await other.$eval('#fit', (e) => e.value), 'choose');
    assert.ok((await download(other, click(other, 'save-kgs'))).bytes.equals(moved), 'the loaded square cuts another picture');
    await other.close();
    const dragged = await chooser(async () => {
      const box = await (await page.$('#chooser-square')).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 - 400, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
      assert.match(await page.$eval('#chooser-info', (e) => e.textContent), /from x 0, y 0 of/);
      await page.keyboard.press('Enter');
    });
    assert.ok(!dragged.equals(crop), 'dragging the square changed nothing');
    // Cancelled, the picture opened waits for its square: nothing to save.
    await (await page.$('#open')).uploadFile(squarePng);
    await idle(page);
    await (await page.$('#open')).uploadFile(wideJpeg);
    await page.waitForSelector('#chooser[open]');
    await assertAccessible(page, 'the square chooser');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#chooser:not([open])');
    await idle(page);
    const cancelled = await pageState(page);
    assert.equal(cancelled.file, 'testorig.jpg');
    assert.equal(cancelled.saveKgs, false);
    // Resizing by the corner, by touch.
    await page.close();
    const touch = await newPage();
    await touch.emulate({ viewport: { width: 390, height: 844, hasTouch: true, isMobile: true }, userAgent: '' });
    await touch.goto(pathToFileURL(pagePath).href);
    await touch.waitForSelector('body[data-state=ready]');
    await touch.select('#fit', 'choose');
    await (await touch.$('#open')).uploadFile(wideJpeg);
    await touch.waitForSelector('#chooser[open]');
    const handle = await (await touch.$('#chooser-handle')).boundingBox();
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await touch.touchscreen.touchStart(x, y);
    await touch.touchscreen.touchMove(x - 60, y - 60);
    await touch.touchscreen.touchEnd();
    const side = Number((await touch.$eval('#chooser-info', (e) => e.textContent)).split(' ')[0]);
    assert.ok(side < 149, `the square kept its side: ${side}`);
    await touch.click('#choose-ok');
    await touch.waitForFunction(() => window.shadeport.conversions > 0);
    await touch.close();
  });

  // Before: "Opening basn2c08.png..." stayed for good, and every square
  // picture after it did the same until the fit list was changed.
  test('a loaded square that a square picture does not hold is refused as the converter refuses it', async () => {
    const page = await openPage();
    const settings = 'fit=chosen\nsquare=20,20,30\n';
    assert.equal((await loadSettings(page, settings)).error, false);
    const file = join(mkdtempSync(join(work, 'square-')), 'settings.ini');
    writeFileSync(file, settings);
    const run = native(['--settings', file, '-o', join(work, 'refused.kgs'), squarePng]);
    assert.equal(run.status, 1);
    const refusal = run.stderr.trim().slice(squarePng.length + 2);
    assert.equal(refusal, 'The square 20,20,30 does not lie inside the picture of 32 x 32 pixels');
    for (const attempt of [1, 2]) {
      const state = await openFiles(page, squarePng);
      assert.equal(state.error, true, `attempt ${attempt}: ${state.message}`);
      assert.equal(state.message, `basn2c08.png: ${refusal}`);
      assert.equal(state.saveKgs || state.saveBmp, false);
    }
    // The next picture the square lies inside is cut by it, as the converter cuts it.
    const wide = await openFiles(page, wideJpeg);
    assert.equal(wide.error, false, wide.message);
    const kgs = await download(page, click(page, 'save-kgs'));
    assert.ok(kgs.bytes.equals(nativeBytes(wideJpeg, settings, 'kgs')), 'the loaded square cut another square');
    await page.close();
  });
});

describe('other ways in, and the commands around the settings', () => {
  test('a dropped file and a pasted picture open as the picker opens them', async () => {
    const page = await openPage();
    const give = (kind, file) => page.evaluate(async (kind, name, base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name));
      const before = window.shadeport.conversions;
      if (kind === 'drop') document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      else document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
      while (window.shadeport.conversions === before) await new Promise((r) => setTimeout(r, 20));
    }, kind, basename(file), readFileSync(file).toString('base64'));
    await give('drop', squarePng);
    assert.equal((await pageState(page)).file, 'basn2c08.png');
    await give('paste', squareBmp);
    const state = await pageState(page);
    assert.equal(state.file, 'testorig-square.bmp');
    assert.ok((await download(page, click(page, 'save-bmp'))).bytes.equals(nativeBytes(squareBmp, '', 'bmp')));
    await page.close();
  });

  test('Spread levels, Ctrl+Z, Reset, and a stretch that opens the picture again', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    const tones = () => page.evaluate(() => ['black', 'white', 'gamma'].map((id) => document.getElementById(id).value));
    await page.click('#spread');
    await page.waitForFunction(() => document.getElementById('black').value !== '0');
    await idle(page);
    const [black, white] = await tones();
    const spread = `black=${black}\nwhite=${white}\n`;
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, spread, 'kgs')), spread);
    // The converter's own spread of the picture picks the same points.
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, 'spread=on\n', 'kgs')));
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    await idle(page);
    assert.deepEqual(await tones(), ['0', '255', '1']);
    await page.click('#spread');
    await page.waitForFunction(() => document.getElementById('black').value !== '0');
    await page.select('#stretch', 'area');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await idle(page);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, `${spread}stretch=area\n`, 'kgs')));
    // Best quality sets the method, the light and the stretch (the area stretch).
    await page.click('#preset-best');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await idle(page);
    assert.deepEqual(await page.$eval('#stretch', (e) => e.value), 'area');
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, spread, 'kgs', ['--preset', 'best'])));
    await page.click('#reset');
    await idle(page);
    assert.deepEqual([await page.$eval('#contrast', (e) => e.value), await page.$eval('#brightness', (e) => e.value)], ['100', '0']);
    assert.deepEqual(await tones(), ['0', '255', '1']);
    assert.equal(await page.$eval('#method', (e) => e.value), 'fs');
    // Reset is the defaults, as in the desktop program: the stretch too.
    assert.equal(await page.$eval('#stretch', (e) => e.value), 'bilinear');
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, '', 'kgs')));
    // The histogram counts every pixel; the inspector tells one.
    const counts = await page.$$eval('#histogram tr td:last-child', (cells) => cells.map((c) => Number(c.textContent.split(' ')[0])));
    assert.equal(counts.length, 8);
    assert.equal(counts.reduce((a, b) => a + b, 0), 160 * 146);
    await page.hover('#large-view');
    await page.waitForFunction(() => document.getElementById('inspector').textContent.startsWith('Position:'));
    await page.close();
  });

  test('a padded picture: the bands are not counted, nor spread', async () => {
    const page = await openPage();
    await setFit(page, 'pad');
    await openFiles(page, wideJpeg);
    const counts = await page.$$eval('#histogram tr td:last-child', (cells) => cells.map((c) => Number(c.textContent.split(' ')[0])));
    const total = counts.reduce((a, b) => a + b, 0);
    assert.ok(total > 0 && total < 160 * 146 * 0.75, `the bands were counted: ${total}`);
    await page.click('#spread');
    await page.waitForFunction(() => document.getElementById('black').value !== '0');
    await idle(page);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(wideJpeg, 'fit=pad\nspread=on\n', 'kgs')));
    await page.close();
  });
});

// Settings as settings files (the desktop program's format), each with the
// pictures it is converted from.
const settingsTable = [
  { settings: '', inputs: [squareBmp, squarePng] },
  { settings: 'contrast=150\nbrightness=-20\ndithering=off\n', inputs: [squareBmp, squarePng] },
  { settings: 'factors=1,1,1\ngrays=0,30,60,100,140,180,220,255\nmethod=atkinson\nserpentine=on\n', inputs: [squareBmp] },
  { settings: 'method=bayer8\nstrength=60\nstretch=area\nfit=pad\n', inputs: [squareBmp, wideJpeg, grayPng] },
  { settings: 'method=jjn\nlinear=on\nfit=crop\nfactors=0.3,0.3,0.4\n', inputs: [progressiveJpeg, data('data/jpeg/testcmyk.jpg')] },
  { settings: 'method=bluenoise\nfit=pad\ncontrast=300\nbrightness=40\n', inputs: [wideJpeg, data('data/bmpsuite/g/pal8nonsquare.bmp')] },
  { settings: 'method=sierra-lite\nserpentine=on\nstrength=85\nlinear=on\nstretch=area\nfit=pad\n', inputs: [squarePng, wideJpeg] },
  { settings: 'black=30\nwhite=200\ngamma=1.8\ncontrast=120\nfit=crop\n', inputs: [squareBmp, grayPng] },
  { settings: 'method=dbs\nlinear=on\ngamma=0.45\nfit=crop\n', inputs: [squarePng, wideJpeg] },
  { settings: 'spread=on\nfit=pad\ngamma=1.3\n', inputs: [wideJpeg, squareBmp] },
  { settings: 'fit=pad\nmethod=atkinson\n', inputs: ['webp/test.webp', 'webp/photo-lossless-alpha.webp', 'tiff/quad-tile.jpg.tiff', 'tiff/photo-two-pages.tif', 'gif/frame-on-canvas.gif', 'gif/photo-interlaced.gif'].map((name) => data('data', name)) },
];

describe('the same bytes as the converter', () => {
  test('a table of settings: device files, bitmaps and the copied command line', async () => {
    const page = await openPage();
    // The copied command names the converter as it is installed.
    const bin = mkdtempSync(join(work, 'bin-'));
    symlinkSync(converter, join(bin, 'shadeport-convert'));
    for (const row of settingsTable) {
      // A file changes only the keys it holds: each row starts from the defaults.
      await page.click('#reset');
      await idle(page);
      const loaded = await loadSettings(page, row.settings || 'contrast=100\n');
      assert.equal(loaded.error, false, loaded.message);
      for (const input of row.inputs) {
        const label = `${input} with ${JSON.stringify(row.settings)}`;
        const state = await openFiles(page, input);
        assert.equal(state.error, false, `${label}: ${state.message}`);
        const kgs = await download(page, click(page, 'save-kgs'));
        assert.ok(kgs.bytes.equals(nativeBytes(input, row.settings, 'kgs')), `${label}: the device file differs`);
        const bmp = await download(page, click(page, 'save-bmp'));
        assert.ok(bmp.bytes.equals(nativeBytes(input, row.settings, 'bmp')), `${label}: the bitmap differs`);
        const png = await download(page, click(page, 'save-png'));
        assert.ok(png.bytes.equals(nativeBytes(input, row.settings, 'png')), `${label}: the PNG differs`);
        // The copied command, run as copied in a folder holding the
        // picture, writes the same file where it says.
        await page.$eval('#command', (e) => { e.value = ''; });
        await page.click('#copy-command');
        await page.waitForFunction(() => document.getElementById('command').value.startsWith('shadeport-convert'));
        const command = await page.$eval('#command', (e) => e.value);
        const folder = mkdtempSync(join(work, 'command-'));
        copyFileSync(input, join(folder, basename(input)));
        const run = spawnSync('bash', ['-c', command], {
          cwd: folder, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` }, encoding: 'utf8',
        });
        assert.equal(run.status, 0, `${command}: ${run.stderr}`);
        const output = command.match(/ -o (\S+) /)[1].replace(/^'|'$/g, '');
        assert.ok(readFileSync(join(folder, output)).equals(kgs.bytes), `${label}: "${command}" writes another file`);
      }
    }
    await page.close();
  });
});

describe('the copied command line', () => {
  // Before: a name's control characters went into the command raw and the
  // picture stood where an option can: pasted into bash, the first two
  // names ran touch and the third overwrote victim.bmp; the page dropped
  // the line end of a<LF>b.png, naming another file.
  test('hostile names, pasted into bash with bracketed paste on and off, run only the converter', async () => {
    const page = await openPage();
    const bin = mkdtempSync(join(work, 'bin-'));
    symlinkSync(converter, join(bin, 'shadeport-convert'));
    const cases = [['\x15touch PWNED1 #.png', squarePng], ['\x1B[201~\x15touch PWNED2 #.png', squarePng],
      ['--calibration-picture=victim.bmp', squareBmp], ['-rf.png', squarePng], ['a\nb.png', squarePng],
      ['x\u009B201~\u202Egnp.png', squarePng]];
    for (const [name, source] of cases) {
      const label = JSON.stringify(name);
      const folder = mkdtempSync(join(work, 'paste-'));
      copyFileSync(source, join(folder, name));
      copyFileSync(squareBmp, join(folder, 'victim.bmp'));
      const state = await openFiles(page, join(folder, name));
      assert.equal(state.error, false, `${label}: ${state.message}`);
      assert.equal(state.file, name);
      await page.click('#name', { clickCount: 3 });
      await page.keyboard.press('Backspace');
      await page.keyboard.type('Pasted');
      await page.$eval('#command', (e) => { e.value = ''; });
      await page.click('#copy-command');
      await page.waitForFunction(() => document.getElementById('command').value.includes('-n Pasted'));
      const command = await page.$eval('#command', (e) => e.value);
      assert.doesNotMatch(command, /[\x00-\x1F\x7F-\x9F\u200E\u200F\u202A-\u202E\u2066-\u2069]/, label);
      const pasted = join(mkdtempSync(join(work, 'pasted-')), 'pasted');
      writeFileSync(pasted, command);
      const run = spawnSync('python3', [data('paste_in_bash.py'), '--bin', bin, '--folder', folder, pasted],
        { encoding: 'utf8' });
      assert.equal(run.stdout, 'on: shadeport-convert\noff: shadeport-convert\n', `${label}: ${command}: ${run.stderr}`);
      const output = name.replace(/\.(png|bmp)$/, '.kgs');
      assert.deepEqual(readdirSync(folder).sort(), [name, output, 'victim.bmp'].sort(), command);
      assert.ok(readFileSync(join(folder, 'victim.bmp')).equals(readFileSync(squareBmp)), 'victim.bmp was written');
      const kgs = await download(page, click(page, 'save-kgs'));
      assert.ok(readFileSync(join(folder, output)).equals(kgs.bytes), `${label}: "${command}" writes another file`);
    }
    await page.close();
  });
});

describe('what is saved is what the settings file and the command say', () => {
  // The page's own settings file and the converter with it.
  const pageSettings = (page) => page.evaluate(() => window.shadeport.settings);
  // The settings file the page saves next: a change typed just before the
  // save may still be on its way back when the save is clicked.
  const savedMatchesItsSettings = async (page, input, label) => {
    const kgs = await download(page, click(page, 'save-kgs'));
    await idle(page);
    const settings = await pageSettings(page);
    assert.ok(kgs.bytes.equals(nativeBytes(input, settings, 'kgs')), `${label}: the device file differs\n${settings}`);
  };

  test('a save at once after a change, a fit taken back, settings loaded onto a crop', async () => {
    const page = await openPage();
    // Best quality, then a change and the save at once: the save has the change.
    await setFit(page, 'crop');
    await openFiles(page, wideJpeg);
    await page.click('#preset-best');
    await idle(page);
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('137');
    await savedMatchesItsSettings(page, wideJpeg, 'saved at once after a change');
    assert.match(await pageSettings(page), /\ncontrast=137\n/);
    assert.equal((await pageState(page)).error, false);

    // Non-square pictures refused again: the crop open is refused too, as
    // the converter refuses it with these settings.
    await setFit(page, 'square');
    const refused = await pageState(page);
    assert.equal(refused.saveKgs || refused.saveBmp, false);
    assert.match(await pageSettings(page), /\nfit=square\n/);
    assert.equal(native(['-q', '-o', join(work, 'refused-wide.kgs'), wideJpeg]).status, 1);

    // Settings loaded onto a cropped picture change only their keys.
    await setFit(page, 'crop');
    const loaded = await loadSettings(page, 'contrast=120\nfit=square\n');
    assert.equal(loaded.saveKgs, false, 'a file that refuses the picture leaves nothing to save');
    await loadSettings(page, 'fit=pad\ngamma=1.5\n');
    assert.match(await pageSettings(page), /\ncontrast=120\n/);
    await savedMatchesItsSettings(page, wideJpeg, 'settings loaded onto the picture');
    await page.close();
  });

  test('a save asked for while a picture opens waits, and says no false error', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    await openFiles(page, squareBmp);
    // Save is clicked the moment the open is under way, however fast it is.
    const asked = page.waitForFunction(() => {
      if (!document.getElementById('message').textContent.startsWith('Opening photo-6000x4000.jpg')) return false;
      document.getElementById('save-kgs').click();
      return { disabled: document.getElementById('save-kgs').disabled, message: document.getElementById('message').textContent };
    }, { polling: 'mutation' });
    await (await page.$('#open')).uploadFile(photo);
    const during = await (await asked).jsonValue();
    assert.equal(during.disabled, true, 'Save stays enabled while a picture opens');
    assert.match(during.message, /^Opening photo-6000x4000\.jpg/);
    await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('file-name').textContent === 'photo-6000x4000.jpg');
    await idle(page);
    assert.equal((await pageState(page)).error, false);
    await savedMatchesItsSettings(page, photo, 'the picture opened');
    await page.close();
  });

  test('Cancel stops a picture opening, and the picture open before stays', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    await openFiles(page, squareBmp);
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('130');
    await idle(page);
    await openThenCancel(page, photo);
    await page.waitForFunction(() => document.getElementById('message').textContent.endsWith('was cancelled.'));
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await idle(page);
    const state = await pageState(page);
    assert.equal(state.file, 'testorig-square.bmp');
    assert.ok(state.saveKgs, 'nothing to save after the cancel');
    assert.match(await pageSettings(page), /\ncontrast=130\n/);
    await savedMatchesItsSettings(page, squareBmp, 'the picture open before the cancel');
    await page.close();
  });

  test('every settings key has a control on the page, or is listed as kept off it', async () => {
    // Keys the page sets by a control of its own rather than one with data-key.
    const ownControlOf = { fit: '#fit', square: '#fit option[value=choose]' };
    const keptOff = { spread: 'each picture spread on its own is for batches: only a loaded settings file turns it on' };
    const page = await openPage();
    const { keys, controlled } = await page.evaluate(() => ({
      keys: window.shadeport.keys,
      controlled: [...new Set(Array.from(document.querySelectorAll('[data-key]'), (control) => control.dataset.key))],
    }));
    assert.ok(keys.includes('contrast') && keys.includes('factors'), keys.join());
    for (const key of keys) {
      if (keptOff[key]) {
        assert.ok(!controlled.includes(key) && !ownControlOf[key], `${key} is listed as kept off the page but has a control`);
      } else if (ownControlOf[key]) {
        assert.ok(await page.$(ownControlOf[key]), `${key}: ${ownControlOf[key]} is gone from the page`);
      } else {
        assert.ok(controlled.includes(key), `${key} has no control on the page (an element with data-key="${key}"), nor is it listed as kept off it`);
      }
    }
    for (const key of [...Object.keys(keptOff), ...Object.keys(ownControlOf), ...controlled])
      assert.ok(keys.includes(key), `${key} is no settings key`);
    await page.close();
  });

  test('every key unlike its default survives a settings file and the copied command', async () => {
    const page = await openPage();
    await openFiles(page, wideJpeg);
    const text = 'contrast=145\nbrightness=12\ndithering=on\nfactors=0.2,0.5,0.3\n'
      + 'grays=10,40,70,100,130,160,200,240\nfit=chosen\nmethod=atkinson\nserpentine=on\nstrength=60\n'
      + 'linear=on\nstretch=area\nblack=30\nwhite=200\ngamma=1.8\nspread=on\nsquare=20,3,140\n';
    const defaults = parseLines(await page.evaluate(() => window.shadeport.defaults));
    const loaded = await loadSettings(page, text);
    assert.equal(loaded.error, false, loaded.message);
    const saved = (await download(page, click(page, 'save-settings'))).bytes.toString();
    const values = parseLines(saved);
    for (const [key, value] of Object.entries(defaults)) {
      if (key === 'dithering') continue;
      assert.notEqual(values[key], value, `${key} kept its default`);
    }
    assert.deepEqual(values, parseLines(text));
    // The copied command, run as copied, writes what the page saves.
    await page.click('#copy-command');
    await page.waitForFunction(() => document.getElementById('command').value.includes(' -o '));
    const command = await page.$eval('#command', (e) => e.value);
    const folder = mkdtempSync(join(work, 'every-key-'));
    copyFileSync(wideJpeg, join(folder, 'testorig.jpg'));
    const bin = mkdtempSync(join(work, 'bin-'));
    symlinkSync(converter, join(bin, 'shadeport-convert'));
    const run = spawnSync('bash', ['-c', command], { cwd: folder, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` }, encoding: 'utf8' });
    assert.equal(run.status, 0, `${command}: ${run.stderr}`);
    const kgs = await download(page, click(page, 'save-kgs'));
    assert.ok(readFileSync(join(folder, 'testorig.kgs')).equals(kgs.bytes), command);
    assert.ok(kgs.bytes.equals(nativeBytes(wideJpeg, saved, 'kgs')));
    await page.close();
  });

  test('the command copied for an open device file names its output and runs', async () => {
    const page = await openPage();
    const folder = mkdtempSync(join(work, 'kgs-command-'));
    const kgs = join(folder, 'Device.kgs');
    assert.equal(native(['-q', '-n', 'Device', '-o', kgs, squareBmp]).status, 0);
    await openFiles(page, kgs);
    await page.click('#copy-command');
    await page.waitForFunction(() => document.getElementById('command').value.includes(' -o '));
    const command = await page.$eval('#command', (e) => e.value);
    assert.match(command, / -o Device-2\.kgs -- Device\.kgs$/);
    const bin = mkdtempSync(join(work, 'bin-'));
    symlinkSync(converter, join(bin, 'shadeport-convert'));
    const run = spawnSync('bash', ['-c', command], { cwd: folder, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` }, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const saved = await download(page, click(page, 'save-kgs'));
    assert.ok(readFileSync(join(folder, 'Device-2.kgs')).equals(saved.bytes));
    await page.close();
  });
});

describe('settings files', () => {
  test('saved as the desktop program writes them, and read back', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    const typeInto = async (id, text) => {
      await page.click(`#${id}`, { clickCount: 3 });
      await page.keyboard.type(text);
    };
    await typeInto('contrast', '240');
    await typeInto('brightness', '-35');
    await typeInto('factor-red', '0.5');
    await typeInto('gray-3', '99');
    await page.select('#method', 'stucki');
    await page.click('#serpentine');
    await typeInto('strength', '70');
    await page.click('#linear');
    await idle(page);
    const saved = await download(page, click(page, 'save-settings'));
    const expected = '# Shadeport for PV conversion settings\ncontrast=240\nbrightness=-35\ndithering=on\n'
      + 'factors=0.11,0.59,0.5\ngrays=0,36,73,99,146,182,219,255\nfit=square\nmethod=stucki\nserpentine=on\n'
      + 'strength=70\nlinear=on\nstretch=bilinear\nblack=0\nwhite=255\ngamma=1\nspread=off\n';
    assert.equal(saved.bytes.toString(), expected);
    const kgsBefore = (await download(page, click(page, 'save-kgs'))).bytes;
    assert.ok(kgsBefore.equals(nativeBytes(squareBmp, expected, 'kgs')));

    await page.click('#reset');
    await idle(page);
    assert.equal(await page.$eval('#contrast', (e) => e.value), '100');
    const afterLoad = await loadSettings(page, saved.bytes.toString());
    assert.equal(afterLoad.error, false, afterLoad.message);
    const again = await download(page, click(page, 'save-settings'));
    assert.equal(again.bytes.toString(), expected);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(kgsBefore));

    // A refused file changes nothing and says why, as the converter does.
    const bad = 'contrast=100\nbrightness=300\n';
    const refused = await loadSettings(page, bad);
    assert.equal(refused.error, true);
    const badFile = join(work, 'bad.ini');
    writeFileSync(badFile, bad);
    const run = native(['--settings', badFile, squareBmp]);
    assert.equal(run.status, 2);
    assert.ok(run.stderr.includes(refused.message.replace(/^settings\.ini: /, '')), `${refused.message} / ${run.stderr}`);
    assert.equal(await page.$eval('#brightness', (e) => e.value), '-35');
    await page.close();
  });

  test('a value out of range is said next to its field and keeps the last result', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    const conversions = (await pageState(page)).conversions;
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('5000');
    await page.waitForFunction(() => document.getElementById('adjustment-error').textContent !== '');
    assert.equal(await page.$eval('#adjustment-error', (e) => e.textContent), "'5000' is not a whole number from 0 to 1000");
    assert.equal(await page.$eval('#contrast', (e) => e.getAttribute('aria-invalid')), 'true');
    // What would be saved is not what the field shows: the saves wait, and say why.
    await idle(page);
    assert.deepEqual(await page.$$eval('#save-kgs, #save-bmp, #save-settings, #copy-command', (all) => all.map((b) => b.disabled)),
      [true, true, true, true]);
    assert.match(await page.$eval('#save-kgs', (e) => e.title), /^Correct the refused value first \('5000' is not/);
    assert.notEqual(await page.$eval('#contrast-slider', (e) => e.value), '5000');
    await page.keyboard.press('Backspace');
    await page.waitForFunction((n) => window.shadeport.conversions > n, {}, conversions);
    assert.equal(await page.$eval('#adjustment-error', (e) => e.textContent), '');
    assert.equal((await pageState(page)).saveKgs, true);
    // Escape takes back the value in use.
    await page.keyboard.type('0x');
    await page.waitForFunction(() => document.getElementById('adjustment-error').textContent === "'5000x' is not a whole number from 0 to 1000");
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('contrast').value === '500');
    assert.equal(await page.$eval('#adjustment-error', (e) => e.textContent), '');
    assert.equal((await pageState(page)).saveKgs, true);
    // Escape at once after typing takes back the refused value still on its way.
    await page.keyboard.type('0x');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('contrast').value === '500'
      && !document.getElementById('contrast').hasAttribute('aria-invalid'));
    await idle(page);
    assert.equal(await page.$eval('#adjustment-error', (e) => e.textContent), '');
    assert.equal(await page.$eval('#contrast', (e) => e.value), '500');
    assert.equal((await pageState(page)).saveKgs, true);
    // An undo leaves no field holding a refused value either.
    await page.keyboard.type('x');
    await page.waitForFunction(() => document.getElementById('adjustment-error').textContent === "'500x' is not a whole number from 0 to 1000");
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.getElementById('message').textContent === 'Undone.');
    await idle(page);
    const inUse = parseLines(await page.evaluate(() => window.shadeport.settings)).contrast;
    assert.equal(await page.$eval('#contrast', (e) => e.value), inUse);
    assert.equal(await page.$eval('#adjustment-error', (e) => e.textContent), '');
    assert.equal((await pageState(page)).saveKgs, true);
    await page.close();
  });
});

describe('panel calibration', () => {
  test('the converter\'s calibration picture and --panel grays, kept in settings files', async () => {
    const page = await openPage();
    await page.click('#panel summary');
    const picture = await download(page, click(page, 'calibration-picture'));
    assert.equal(picture.name, 'calibration.kgs');
    const output = join(mkdtempSync(join(work, 'calibration-')), 'calibration.kgs');
    assert.equal(native(['--calibration-picture', output]).status, 0);
    assert.ok(picture.bytes.equals(readFileSync(output)), 'the calibration picture differs');

    const state = await openFiles(page, squareBmp);
    assert.equal(state.error, false, state.message);
    const numbers = ['9', '8', '10', '8', '7', '8'];
    for (let i = 0; i < 6; ++i) await page.$eval(`#panel-${i + 1}`, (e, v) => { e.value = v; }, numbers[i]);
    await page.click('#panel-apply');
    await page.waitForFunction(() => document.getElementById('gray-1').value === '105');
    await idle(page);
    const grays = await page.$$eval('#grays input', (fields) => fields.map((f) => f.value).join(','));
    assert.equal(grays, '0,105,145,171,200,216,237,255');
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(
      nativeBytes(squareBmp, '', 'kgs', ['--panel', numbers.join(',')])), 'the converter\'s --panel gives another file');
    const saved = (await download(page, click(page, 'save-settings'))).bytes.toString();
    assert.match(saved, /\ngrays=0,105,145,171,200,216,237,255\n/);
    // Refused as --panel refuses, the grays left as they are.
    await page.$eval('#panel-6', (e) => { e.value = '13'; });
    await page.click('#panel-apply');
    await page.waitForFunction(() => document.getElementById('panel-error').textContent !== '');
    assert.match(await page.$eval('#panel-error', (e) => e.textContent), /'13' is not a whole number from 1 to 12/);
    assert.equal(await page.$eval('#gray-6', (e) => e.value), '237');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe('the device name', () => {
  test('a file name longer than the PV takes is cut as the converter cuts it', async () => {
    const page = await openPage();
    const long = copyAs(squarePng, `${'Holiday at the seaside, '.repeat(3)}morning.png`);
    const state = await openFiles(page, long);
    assert.equal(state.name, basename(long).slice(0, 39));
    assert.match(state.message, /Its PV file name is its first 39 characters\.$/);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(long, '', 'kgs')));
    await page.close();
  });

  test('the desktop program\'s rules and messages', async () => {
    const page = await openPage();
    const hint = () => page.$eval('#name-hint', (e) => e.textContent);
    const type = async (text) => {
      await page.click('#name', { clickCount: 3 });
      await page.keyboard.press('Backspace');
      if (text) await page.keyboard.type(text);
      await new Promise((r) => setTimeout(r, 100));
    };
    await type('Before');
    assert.equal(await hint(), 'Open a picture to save it as KGS file.');
    await openFiles(page, squareBmp);
    await type('');
    assert.equal(await hint(), 'Type a PV file name of 1 to 39 characters to save as KGS file.');
    assert.equal((await pageState(page)).saveKgs, false);
    await type('x'.repeat(45));
    assert.equal(await page.$eval('#name', (e) => e.value), 'x'.repeat(39), 'typing goes on past 39 characters');
    // A name the converter refuses is refused here too, with its words.
    await type('Ωmega €');
    assert.equal(await hint(), 'PV file name: the PV cannot show U+03A9 \'Ω\'');
    assert.equal((await pageState(page)).saveKgs, false);
    await type('   ');
    assert.equal(await hint(), "PV file name: '   ' is only blanks, which the PV shows as no name");
    assert.equal((await pageState(page)).saveKgs, false);
    assert.equal(native(['-n', '   ', '-o', join(work, 'blank.kgs'), squareBmp]).status, 2);
    await type('_mega €');
    const saved = await download(page, click(page, 'save-kgs'));
    assert.ok(saved.bytes.equals(nativeBytes(squareBmp, '', 'kgs', ['-n', '_mega €'])));
    await page.close();
  });
});

describe('many pictures', () => {
  test('three pictures, one refused, give one .zip and a line saying why', async () => {
    const page = await openPage();
    await openFiles(page, squarePng);
    const hostile = data('regressions/bmp/rows-cut-short.bmp');
    const zip = await download(page, async () => {
      await (await page.$('#open')).uploadFile(squareBmp, hostile, grayPng);
    });
    assert.equal(zip.name, 'shadeport-pictures.zip');
    await page.waitForFunction(() => document.getElementById('batch-summary').textContent.endsWith('refused.'));
    assert.equal(await page.$eval('#batch-summary', (e) => e.textContent),
      '3 pictures: 2 converted into shadeport-pictures.zip, 1 refused.');
    assert.deepEqual(await page.$$eval('#batch-log li.refused', (items) => items.map((i) => i.textContent)),
      [`rows-cut-short.bmp: ${nativeRefusal(hostile)}`]);
    assert.equal(await page.$eval('#batch-progress', (e) => `${e.value}/${e.max}`), '3/3');
    await assertAccessible(page, 'a batch done, one picture refused');
    assert.equal((await pageState(page)).file, 'basn2c08.png', 'the open picture stays');
    // The archive is checked by another reader, CRCs and all.
    const archive = join(work, 'pictures.zip');
    writeFileSync(archive, zip.bytes);
    const listed = spawnSync('python3', ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist(): print(i.filename, i.compress_type, i.file_size)`, archive], { encoding: 'utf8' });
    assert.equal(listed.status, 0, listed.stderr);
    assert.equal(listed.stdout, 'testorig-square.kgs 0 ' + nativeBytes(squareBmp, '', 'kgs').length
      + '\nbasn0g08.kgs 0 ' + nativeBytes(grayPng, '', 'kgs').length + '\n');
    const extracted = mkdtempSync(join(work, 'unzipped-'));
    spawnSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', archive, extracted]);
    assert.ok(readFileSync(join(extracted, 'testorig-square.kgs')).equals(nativeBytes(squareBmp, '', 'kgs')));
    assert.ok(readFileSync(join(extracted, 'basn0g08.kgs')).equals(nativeBytes(grayPng, '', 'kgs')));
    await page.close();
  });
});

// The entries of a .zip, read by another reader, CRCs checked.
function unzipped(bytes) {
  const archive = join(mkdtempSync(join(work, 'zip-')), 'pictures.zip');
  writeFileSync(archive, bytes);
  const folder = mkdtempSync(join(work, 'unzipped-'));
  const run = spawnSync('python3', ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
z.extractall(sys.argv[2])
print('\\n'.join(z.namelist()))`, archive, folder], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return Object.fromEntries(run.stdout.trim().split('\n').map((name) => [name, readFileSync(join(folder, name))]));
}

describe('many pictures, as bitmaps', () => {
  test('a batch makes bitmaps, or both kinds, as "Several pictures make" says', async () => {
    const page = await openPage();
    await loadSettings(page, 'contrast=120\nmethod=atkinson\n');
    const settings = await page.evaluate(() => window.shadeport.settings);
    for (const [kind, kinds] of [['bmp', ['bmp']], ['both', ['kgs', 'bmp']]]) {
      await page.select('#batch-kind', kind);
      const zip = await download(page, async () => { await (await page.$('#open')).uploadFile(squareBmp, grayPng); });
      await page.waitForFunction(() => document.getElementById('batch-summary').textContent.endsWith('refused.'));
      assert.equal(await page.$eval('#batch-summary', (e) => e.textContent), '2 pictures: 2 converted into shadeport-pictures.zip, 0 refused.');
      const entries = unzipped(zip.bytes);
      const expected = [];
      for (const input of [squareBmp, grayPng]) for (const each of kinds) expected.push([`${basename(input).replace(/\.[^.]*$/, '')}.${each}`, input, each]);
      assert.deepEqual(Object.keys(entries), expected.map(([name]) => name));
      for (const [name, input, each] of expected) assert.ok(entries[name].equals(nativeBytes(input, settings, each)), `${kind}: ${name}`);
    }
    await page.close();
  });
});

describe('memory', () => {
  test('a picture with 1 GiB after its end costs the engine nothing of it', async () => {
    const page = await openPage();
    await setFit(page, 'crop');
    for (const [source, name] of [[squarePng, 'tail.png'], [wideJpeg, 'tail.jpg']]) {
      const file = copyAs(source, name);
      truncateSync(file, statSync(source).size + 2 ** 30);
      const state = await openFiles(page, file);
      assert.equal(state.error, false, `${name}: ${state.message}`);
      const memory = await page.evaluate(() => window.shadeport.memory());
      assert.ok(memory < 64 * 1024 * 1024, `${name}: the engine grew to ${memory} bytes`);
      const kgs = await download(page, click(page, 'save-kgs'));
      assert.ok(kgs.bytes.equals(nativeBytes(source, 'fit=crop\n', 'kgs', ['-n', 'tail'])), `${name}: the device file differs`);
      rmSync(file);
    }
    await page.close();
  });

  test('a square chosen on a very large PNG and bitmap reads only its window', async () => {
    const folder = mkdtempSync(join(work, 'large-'));
    // A 16384 x 16384 gray PNG of one colour, and an 18900 x 18900 1-bit
    // bitmap of which no block is on the disk.
    const side = 16384;
    const row = Buffer.alloc(side + 1, 0x80);
    row[0] = 0;
    const chunk = (type, data) => {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(data.length, 0);
      head.write(type, 4, 'latin1');
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
      return Buffer.concat([head, data, crc]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(side, 0);
    header.writeUInt32BE(side, 4);
    header[8] = 8; // 8 bits, gray, no interlace
    const png = join(folder, 'large.png');
    writeFileSync(png, Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', header),
      chunk('IDAT', deflateSync(Buffer.concat(Array(side).fill(row)))), chunk('IEND', Buffer.alloc(0))]));
    const bmpSide = 18900;
    const stride = Math.ceil(bmpSide / 32) * 4;
    const bmpHeader = Buffer.alloc(62);
    bmpHeader.write('BM', 0, 'latin1');
    bmpHeader.writeUInt32LE(62 + stride * bmpSide, 2);
    bmpHeader.writeUInt32LE(62, 10);
    bmpHeader.writeUInt32LE(40, 14);
    bmpHeader.writeInt32LE(bmpSide, 18);
    bmpHeader.writeInt32LE(bmpSide, 22);
    bmpHeader.writeUInt16LE(1, 26);
    bmpHeader.writeUInt16LE(1, 28);
    bmpHeader.writeUInt32LE(0xFFFFFF, 58);
    const bmp = join(folder, 'large.bmp');
    writeFileSync(bmp, bmpHeader);
    truncateSync(bmp, 62 + stride * bmpSide);

    const page = await openPage();
    for (const file of [png, bmp]) {
      const settings = 'fit=chosen\nsquare=0,0,100\n';
      await loadSettings(page, settings);
      const state = await openFiles(page, file);
      assert.equal(state.error, false, `${file}: ${state.message}`);
      const memory = await page.evaluate(() => window.shadeport.memory());
      assert.ok(memory < 64 * 1024 * 1024, `${file}: the engine grew to ${memory} bytes`);
      const kgs = await download(page, click(page, 'save-kgs'));
      assert.ok(kgs.bytes.equals(nativeBytes(file, settings, 'kgs')), `${file}: the device file differs`);
    }
    await page.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test('the square chooser on a 32 KB 65535 x 4096 PNG reads it as the fits do', async () => {
    const folder = mkdtempSync(join(work, 'chooser-'));
    // 1-bit gray, every pixel black: 8 KiB a row, 32 KiB deflated.
    const width = 65535;
    const height = 4096;
    const row = Buffer.alloc(1 + Math.ceil(width / 8), 0);
    const chunk = (type, data) => {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(data.length, 0);
      head.write(type, 4, 'latin1');
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
      return Buffer.concat([head, data, crc]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 1; // 1 bit, gray, no interlace
    const png = join(folder, 'wide.png');
    writeFileSync(png, Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', header),
      chunk('IDAT', deflateSync(Buffer.concat(Array(height).fill(row)), { level: 9 })), chunk('IEND', Buffer.alloc(0))]));
    assert.ok(statSync(png).size < 40 * 1024, `the PNG takes ${statSync(png).size} bytes`);

    const page = await openPage();
    await setFit(page, 'choose');
    await (await page.$('#open')).uploadFile(png);
    await page.waitForSelector('#chooser[open]');
    assert.match(await page.$eval('#chooser-info', (e) => e.textContent), /of 65535 x 4096$/);
    const memory = await page.evaluate(() => window.shadeport.memory());
    assert.ok(memory < 64 * 1024 * 1024, `the chooser grew the engine to ${memory} bytes`);
    // The square it starts at is the one crop takes.
    const conversions = await page.evaluate(() => window.shadeport.conversions);
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => window.shadeport.conversions > n, {}, conversions);
    await idle(page);
    const kgs = await download(page, click(page, 'save-kgs'));
    assert.ok(kgs.bytes.equals(nativeBytes(png, 'fit=crop\n', 'kgs')), 'the device file differs');
    const after = await page.evaluate(() => window.shadeport.memory());
    assert.ok(after < 64 * 1024 * 1024, `the square grew the engine to ${after} bytes`);
    await page.close();
    rmSync(folder, { recursive: true, force: true });
  });
});

// CRC-32 of PNG chunks, as zlib computes it.
function crc32(bytes) {
  let crc = 0xFFFFFFFF;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; ++bit) crc = (crc >>> 1) ^ (0xEDB88320 & -(crc & 1));
  }
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

describe('hostile files', () => {
  test('every kept regression is refused with the converter\'s message, and the page goes on', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    const folders = ['bmp', 'jpeg', 'kgs', 'png'];
    for (const folder of folders) {
      for (const name of readdirSync(data('regressions', folder))) {
        const file = data('regressions', folder, name);
        const run = native(['-o', join(work, 'hostile.kgs'), file]);
        const state = await openFiles(page, file);
        if (run.status === 0) {
          assert.equal(state.error, false, `${name}: the converter takes it, the page says ${state.message}`);
          await openFiles(page, squareBmp);
          continue;
        }
        assert.equal(state.error, true, `${name} was taken`);
        assert.equal(state.message.split('\n')[0], `${name}: ${nativeRefusal(file)}`);
        if (nativeRefusal(file).startsWith('Wrong size relation')) {
          // A picture that is not square waits for a fit: nothing to save.
          assert.equal(state.file, name);
          assert.ok(!state.saveKgs && !state.saveBmp);
          await openFiles(page, squareBmp);
          continue;
        }
        assert.equal(state.file, 'testorig-square.bmp', `${name}: the open picture was lost`);
        assert.ok(state.saveKgs && state.saveBmp);
      }
    }
    // Pictures announcing more pixels than the limit were refused from their headers.
    const memory = await page.evaluate(() => window.shadeport.memory());
    assert.ok(memory <= 32 * 1024 * 1024, `the hostile files grew the memory to ${memory} bytes`);
    // Still converting, still saving the picture it kept.
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('130');
    await idle(page);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, 'contrast=130\n', 'kgs')));
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe('keyboard', () => {
  test('from opening to the download without the mouse', async () => {
    const page = await openPage({ shared: true });
    const tabTo = async (id) => {
      for (let i = 0; i < 80; ++i) {
        if (await page.evaluate((want) => document.activeElement && document.activeElement.id === want, id)) return;
        await page.keyboard.press('Tab');
      }
      throw new Error(`Tab never reaches #${id}`);
    };
    await tabTo('open');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.keyboard.press('Space')]);
    await chooser.accept([squarePng]);
    await page.waitForFunction(() => window.shadeport.conversions > 0);
    await tabTo('contrast');
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.type('120');
    await page.keyboard.press('ArrowUp'); // 121
    await tabTo('dithering');
    await page.keyboard.press('Space');
    await tabTo('name');
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    await page.keyboard.type('Keys only');
    await idle(page);
    await tabTo('save-kgs');
    const saved = await download(page, () => page.keyboard.press('Enter'));
    assert.ok(saved.bytes.equals(nativeBytes(squarePng, 'contrast=121\ndithering=off\n', 'kgs', ['-n', 'Keys only'])));
    // The large view: focus, arrows move the inspected pixel, B shows the original.
    await tabTo('large-view');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.getElementById('inspector').textContent.startsWith('Position: x 81, y 73'));
    await page.keyboard.down('b');
    assert.equal(await page.$eval('#before', (e) => e.getAttribute('aria-pressed')), 'true');
    await page.keyboard.up('b');
    assert.equal(await page.$eval('#before', (e) => e.getAttribute('aria-pressed')), 'false');
    await page.close();
  });

  test('every control has a name a screen reader announces', async () => {
    const page = await openPage();
    const snapshot = await page.accessibility.snapshot({ interestingOnly: true });
    const unnamed = [];
    const walk = (node) => {
      if (['button', 'textbox', 'spinbutton', 'checkbox', 'combobox', 'slider'].includes(node.role) && !node.name)
        unnamed.push(node.role);
      for (const child of node.children || []) walk(child);
    };
    walk(snapshot);
    assert.deepEqual(unnamed, []);
    await page.close();
  });
});

// ---------------------------------------------------------------- keyboard, screen, storage

// axe-core's rules on the page as it stands: no violations.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function assertAccessible(page, state) {
  const violations = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    // The default rules, and WCAG 2.2 AA (target size among them), which
    // the defaults leave out.
    const found = new Map();
    for (const options of [{}, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'] } }]) {
      const { violations } = await window.axe.run(document, { resultTypes: ['violations'], ...options });
      for (const v of violations) found.set(v.id, `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    }
    return Array.from(found.values());
  }, axeSource);
  assert.deepEqual(violations, [], `axe-core, ${state}`);
}

// WCAG's contrast ratio of two computed colours ("rgb(r, g, b)").
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// Every stop of the Tab key from the top of the page: what has the focus,
// where it is drawn (a hidden file field is drawn as its label), its focus
// ring and the colour the ring is drawn on.
async function tabStops(page) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.mouse.click(2, 2);
  const stops = [];
  for (let i = 0; i < 200; ++i) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      // A hidden file field's ring is drawn round its label, a scrolling view's round its frame.
      let drawn = element.classList.contains('visually-hidden') ? document.querySelector(`label[for="${element.id}"]`) : element;
      while (getComputedStyle(drawn).outlineStyle === 'none' && drawn.parentElement !== document.body) drawn = drawn.parentElement;
      if (getComputedStyle(drawn).outlineStyle === 'none') drawn = element;
      const box = drawn.getBoundingClientRect();
      const style = getComputedStyle(drawn);
      let background = '';
      for (let behind = drawn.parentElement; behind && !background; behind = behind.parentElement) {
        const colour = getComputedStyle(behind).backgroundColor;
        if (!/^rgba\(.*, 0\)$|^transparent$/.test(colour)) background = colour;
      }
      return {
        name: element.id || element.textContent.trim().replace(/\s+/g, ' '),
        top: box.top + window.scrollY,
        left: box.left + window.scrollX,
        height: box.height,
        column: drawn.closest('header') ? 0 : drawn.closest('#column-pictures') ? 1 : 2,
        ring: { style: style.outlineStyle, width: parseFloat(style.outlineWidth), colour: style.outlineColor },
        background,
      };
    });
    if (!stop || stops.some((s) => s.name === stop.name)) break;
    stops.push(stop);
  }
  return stops;
}

// The Tab key goes as the eye reads: down the page, left to right along a
// line, and on a wide screen down the left column, then the right.
function assertReadingOrder(stops, width) {
  const column = (stop) => (width >= 900 ? stop.column : 0);
  for (let i = 1; i < stops.length; ++i) {
    const [a, b] = [stops[i - 1], stops[i]];
    const where = `${a.name} (${Math.round(a.left)}, ${Math.round(a.top)}) then ${b.name} (${Math.round(b.left)}, ${Math.round(b.top)}) at ${width} px`;
    if (column(a) !== column(b)) {
      assert.ok(column(b) > column(a), where);
      continue;
    }
    const middle = (stop) => stop.top + stop.height / 2;
    if (Math.abs(middle(a) - middle(b)) < Math.min(a.height, b.height) / 2) assert.ok(b.left > a.left, where);
    else assert.ok(middle(b) > middle(a), where);
  }
}

describe('keyboard, screen and phone', () => {
  test('the Tab key follows the page at 390 and 1280 px, and every focus ring stands out 3:1, light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      for (const width of [390, 1280]) {
        const page = await newPage();
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        await page.setViewport({ width, height: 900 });
        await page.goto(pathToFileURL(pagePath).href);
        await page.waitForSelector('body[data-state=ready]');
        await openFiles(page, squarePng);
        const stops = await tabStops(page);
        const names = stops.map((s) => s.name);
        for (const id of ['about', 'open', 'fit', 'batch-kind', 'zoom', 'before', 'large-view', 'name', 'save-kgs',
          'contrast', 'gray-7', 'method', 'stretch', 'load-settings', 'command', 'forget'])
          assert.ok(names.includes(id), `Tab never reaches #${id} at ${width} px: ${names.join(' ')}`);
        // The large view comes with the pictures, before the long settings;
        // on a phone Save comes right under the result, before the large view.
        assert.ok(names.indexOf('large-view') < names.indexOf('contrast'), names.join(' '));
        if (width < 900) assert.ok(names.indexOf('save-bmp') < names.indexOf('zoom'), names.join(' '));
        else assert.ok(names.indexOf('large-view') < names.indexOf('name'), names.join(' '));
        assertReadingOrder(stops, width);
        for (const stop of stops) {
          const where = `${stop.name} (${scheme}, ${width} px)`;
          assert.notEqual(stop.ring.style, 'none', where);
          assert.ok(stop.ring.width >= 2, `${where}: ring of ${stop.ring.width} px`);
          const ratio = contrast(stop.ring.colour, stop.background);
          assert.ok(ratio >= 3, `${where}: ring ${stop.ring.colour} on ${stop.background} is ${ratio.toFixed(2)}:1`);
        }
        // The pictures are drawn as they are in either scheme.
        assert.deepEqual(await page.$$eval('canvas', (all) => all.map((c) => {
          const style = getComputedStyle(c);
          return `${style.filter} ${style.opacity} ${style.mixBlendMode}`;
        })), Array(4).fill('none 1 normal'));
        if (width === 390) await assertAccessible(page, `a picture open, ${scheme}`);
        await page.close();
      }
    }
  });

  test('until the engine has started nothing can be used, and the page says so', async () => {
    const page = await newPage();
    // The engine's "ready" is held back until the test lets it through.
    await page.evaluateOnNewDocument(() => {
      const EngineWorker = window.Worker;
      window.Worker = class extends EngineWorker {
        set onmessage(handler) {
          super.onmessage = (event) => {
            if (event.data && event.data.ready && !window.engineLetThrough) window.heldReady = () => handler(event);
            else handler(event);
          };
        }
      };
    });
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForFunction(() => window.heldReady);
    assert.equal(await page.$eval('#starting', (e) => (e.hidden ? '' : e.textContent)), 'Starting the converter\u2026');
    assert.deepEqual(await page.$$eval('.column', (all) => all.map((c) => c.inert)), [true, true]);
    assert.deepEqual(await page.$$eval('#undo, #redo', (all) => all.map((b) => b.disabled)), [true, true]);
    const stops = await tabStops(page);
    assert.deepEqual(stops.map((s) => s.name), ['about'], 'only About can be reached');
    await assertAccessible(page, 'starting');
    await page.evaluate(() => { window.engineLetThrough = true; window.heldReady(); });
    await page.waitForSelector('body[data-state=ready]');
    assert.deepEqual(await page.$$eval('.column', (all) => all.map((c) => c.inert)), [false, false]);
    assert.equal(await page.$eval('#starting', (e) => e.hidden), true);
    assert.deepEqual(await page.$$eval('#zoom, #contrast, #gray-1', (all) => all.map((e) => e.value)), ['0', '100', '36']);
    assert.equal(await page.$eval('#spread', (e) => e.disabled), true, 'nothing to spread before a picture');
    await page.close();
  });

  test('the empty page says what to do, and About tells the version, the licences and that nothing is sent', async () => {
    const page = await openPage({ width: 390, height: 844 });
    assert.match(await page.$eval('#pictures-empty', (e) => e.textContent), /^No picture is open yet\. Open one with/);
    assert.deepEqual(await page.$$eval('#pictures-empty, #original, #large-empty', (all) => all.map((e) => e.checkVisibility())), [true, false, true]);
    assert.equal(await page.$eval('#name-hint', (e) => e.classList.contains('error')), false);
    // A short explanation beside each control a newcomer may not know.
    for (const id of ['factor-blue', 'gray-0', 'stretch', 'linear', 'serpentine']) {
      const text = await page.$eval(`#${id}`, async (control) => {
        const explain = control.closest('.row, fieldset').querySelector('details.explain');
        explain.querySelector('summary').click();
        return explain.open ? explain.querySelector('p').textContent : '';
      });
      assert.ok(text.length > 60, `#${id} has no explanation`);
    }
    await assertAccessible(page, 'empty, explanations open');
    await page.click('#about');
    const version = native(['--version']).stdout.trim().split(' ').pop();
    assert.equal(await page.$eval('#version', (e) => e.textContent), version);
    assert.match(await page.$eval('#nothing-sent', (e) => e.textContent), /^Nothing is sent anywhere/);
    const licences = await page.$eval('#licences', (e) => e.textContent);
    for (const part of ['zlib 1.2.13', 'libspng 0.7.3', 'libjpeg-turbo', 'libexif 0.6.24', 'libwebp 1.2.4', 'libtiff 4.5.0', 'giflib 5.2.1', 'GNU LESSER GENERAL PUBLIC LICENSE', 'Emscripten', 'musl'])
      assert.ok(licences.includes(part), `the licences do not name ${part}`);
    await page.click('#licences-box summary');
    await assertAccessible(page, 'About');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#about-box', (e) => e.open), false);
    await page.close();
  });

  test('at 8x the inspected pixel stays in sight, and Before is held by a finger', async () => {
    const page = await newPage();
    await page.emulate({ viewport: { width: 390, height: 700, hasTouch: true, isMobile: true }, userAgent: '' });
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForSelector('body[data-state=ready]');
    await openFiles(page, squarePng);
    await page.select('#zoom', '8');
    await page.focus('#large-view');
    const inSight = () => page.evaluate(() => {
      const mark = document.getElementById('inspect-mark').getBoundingClientRect();
      const view = document.querySelector('.large-scroll').getBoundingClientRect();
      return mark.left >= view.left && mark.right <= view.right && mark.top >= view.top && mark.bottom <= view.bottom
        && mark.top >= 0 && mark.bottom <= window.innerHeight;
    });
    for (const [key, times, shift, x, y] of [['ArrowRight', 16, true, 159, 73], ['ArrowDown', 8, true, 159, 145],
      ['ArrowLeft', 20, true, 0, 145], ['ArrowUp', 15, true, 0, 0], ['ArrowRight', 3, false, 3, 0]]) {
      if (shift) await page.keyboard.down('Shift');
      for (let i = 0; i < times; ++i) await page.keyboard.press(key);
      if (shift) await page.keyboard.up('Shift');
      await page.waitForFunction((want) => document.getElementById('inspector').textContent.startsWith(want), {}, `Position: x ${x}, y ${y}`);
      assert.ok(await inSight(), `pixel ${x}, ${y} is out of sight`);
    }
    assert.match(await page.$eval('#before-hint', (e) => e.textContent), /^hold Before/);
    const button = await page.$('#before');
    await button.scrollIntoView();
    const box = await button.boundingBox();
    await page.touchscreen.touchStart(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => document.getElementById('before').getAttribute('aria-pressed') === 'true');
    await page.touchscreen.touchEnd();
    await page.waitForFunction(() => document.getElementById('before').getAttribute('aria-pressed') === 'false');
    // From the keyboard, Space holds it as the finger does.
    await page.focus('#before');
    await page.keyboard.down(' ');
    assert.equal(await page.$eval('#before', (e) => e.getAttribute('aria-pressed')), 'true');
    assert.equal(await page.$eval('#before-hint', (e) => e.textContent), 'showing the stretched original');
    await page.keyboard.up(' ');
    assert.equal(await page.$eval('#before', (e) => e.getAttribute('aria-pressed')), 'false');
    await page.close();
  });

  test('a number the field cannot hold is refused with the number typed, and the arrows step within the range', async () => {
    const page = await openPage();
    await openFiles(page, squarePng);
    const refusalOf = (key, value) => {
      const settings = join(mkdtempSync(join(work, 'refused-')), 'settings.ini');
      writeFileSync(settings, `${key}=${value}\n`);
      return native(['--settings', settings, '-o', join(work, 'never.kgs'), squarePng]).stderr.split('\n')[0].split('line 1: ')[1];
    };
    for (const [id, key, typed, place] of [['contrast', 'contrast', '99999999999999999999', 'adjustment-error'],
      ['contrast', 'contrast', '1500', 'adjustment-error'], ['gamma', 'gamma', '1e400', 'tones-error'], ['gray-2', 'grays', '256', 'grays-error']]) {
      await page.click(`#${id}`, { clickCount: 3 });
      await page.keyboard.type(typed);
      // The refusal of the whole number typed, not of one on the way to it.
      await page.waitForFunction((p, t) => document.getElementById(p).textContent.includes(`'${t}'`), {}, place, typed);
      await idle(page);
      const said = await page.$eval(`#${place}`, (e) => e.textContent);
      assert.ok(said.includes(`'${typed}'`), `${said} does not quote ${typed}`);
      if (key !== 'grays') assert.equal(`${key}: ${said}`, refusalOf(key, typed));
      assert.equal(await page.$eval(`#${id}`, (e) => e.value), typed, 'the field keeps what was typed');
    }
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('999');
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowUp');
    await page.click('#gamma', { clickCount: 3 });
    await page.keyboard.type('1.5');
    await page.keyboard.press('ArrowDown');
    await page.click('#gray-2', { clickCount: 3 });
    await page.keyboard.type('73');
    await page.keyboard.press('PageUp');
    await idle(page);
    assert.deepEqual(await page.$$eval('#contrast, #gamma, #gray-2', (all) => all.map((e) => e.value)), ['1000', '1.49', '83']);
    assert.equal(await page.$$eval('.field-error', (all) => all.map((e) => e.textContent).join('')), '');
    assert.equal(await page.$eval('#contrast', (e) => e.getAttribute('aria-valuenow')), '1000');
    const settings = await page.evaluate(() => window.shadeport.settings);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squarePng, settings, 'kgs')));
    await page.close();
  });
});

describe('remembered and undone', () => {
  const conversionPart = (text) => Object.fromEntries(Object.entries(parseLines(text)).filter(([key]) => key !== 'fit' && key !== 'square'));
  const reload = async (page) => {
    await page.reload();
    await page.waitForSelector('body[data-state=ready]');
  };
  const remembered = (page) => page.evaluate(() => ({
    settings: window.shadeport.settings,
    fit: document.getElementById('fit').value,
    zoom: document.getElementById('zoom').value,
    batch: document.getElementById('batch-kind').value,
  }));

  test('the settings, the non-square choice and the zoom survive a reload; Reset and Forget let them go', async () => {
    const page = await openPage();
    const changed = 'contrast=135\nbrightness=-20\nmethod=stucki\nlinear=on\nstretch=area\ngrays=0,30,70,110,150,190,225,255\ngamma=1.2\n';
    await loadSettings(page, changed);
    await setFit(page, 'pad');
    await page.select('#zoom', '4');
    await page.select('#batch-kind', 'bmp');
    const before = await remembered(page);
    await reload(page);
    const after = await remembered(page);
    assert.deepEqual(conversionPart(after.settings), conversionPart(before.settings));
    assert.deepEqual([after.fit, after.zoom, after.batch], ['pad', '4', 'bmp']);
    assert.equal(await page.$eval('#zoom option[value="0"]', (e) => e.textContent), 'Fit');
    // What the remembered settings make is what the converter makes with them.
    await openFiles(page, wideJpeg);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(wideJpeg, `${changed}fit=pad\n`, 'kgs')));
    // Reset: the defaults are remembered; the fit and the zoom stay.
    await page.click('#reset');
    await idle(page);
    await reload(page);
    const reset = await remembered(page);
    assert.deepEqual(conversionPart(reset.settings), conversionPart(await page.evaluate(() => window.shadeport.defaults)));
    assert.deepEqual([reset.fit, reset.zoom], ['pad', '4']);
    // Forget: nothing is left in the browser's storage.
    await page.click('#forget');
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('shadeport.'))), []);
    await reload(page);
    assert.deepEqual(Object.values(await remembered(page)).slice(1), ['square', '0', 'kgs']);
    // Settings this version refuses are forgotten, and the page starts with the defaults.
    await page.evaluate(() => localStorage.setItem('shadeport.settings', 'contrast=abc\n'));
    await reload(page);
    assert.equal(await page.$eval('#contrast', (e) => e.value), '100');
    assert.equal(await page.evaluate(() => localStorage.getItem('shadeport.settings')), null);
    assert.deepEqual(page.requests.filter((u) => !u.startsWith('file:') && !u.startsWith('blob:') && !u.startsWith('data:')), []);
    await page.close();
  });

  test('50 changes undone one by one and redone, by keys and buttons; typing into a field is one step', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    const settings = () => page.evaluate(() => window.shadeport.settings);
    const seen = [await settings()];
    for (let i = 0; i < 50; ++i) {
      const [id, value] = i % 2 ? ['brightness', String(-i)] : ['contrast', String(101 + i)];
      await page.evaluate((id, value) => {
        const field = document.getElementById(id);
        field.value = value;
        field.dispatchEvent(new Event('input'));
      }, id, value);
      await page.waitForFunction((key, v) => window.shadeport.settings.includes(`\n${key}=${v}\n`), {}, id, value);
      seen.push(await settings());
    }
    await page.click('h1');
    const press = async (...keys) => {
      for (const key of keys.slice(0, -1)) await page.keyboard.down(key);
      await page.keyboard.press(keys[keys.length - 1]);
      for (const key of keys.slice(0, -1).reverse()) await page.keyboard.up(key);
    };
    for (let step = 49; step >= 0; --step) {
      await press('Control', 'z');
      await page.waitForFunction((want) => window.shadeport.settings === want, {}, seen[step]);
    }
    await press('Control', 'z');
    await page.waitForFunction(() => document.getElementById('message').textContent === 'Nothing to undo.');
    assert.equal(await page.$eval('#undo', (e) => e.disabled), true);
    // Redone as fast as the keys come, alternately by both shortcuts.
    for (let step = 0; step < 50; ++step) await (step % 2 ? press('Control', 'y') : press('Control', 'Shift', 'Z'));
    await page.waitForFunction((want) => window.shadeport.settings === want, {}, seen[50]);
    await idle(page);
    assert.equal(await page.$eval('#contrast', (e) => e.value), '149');
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, seen[50], 'kgs')));
    // "130" typed is one change; the buttons take it back and bring it again.
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('130');
    await page.waitForFunction(() => window.shadeport.settings.includes('\ncontrast=130\n'));
    await page.click('#undo');
    await page.waitForFunction((want) => window.shadeport.settings === want, {}, seen[50]);
    await page.click('#redo');
    await page.waitForFunction(() => window.shadeport.settings.includes('\ncontrast=130\n'));
    // Reset, a preset and Spread levels are changes too.
    for (const id of ['reset', 'preset-best', 'spread']) {
      const before = await settings();
      await page.click(`#${id}`);
      await page.waitForFunction((was) => window.shadeport.settings !== was, {}, before);
      await idle(page);
      await page.click('#undo');
      await page.waitForFunction((want) => window.shadeport.settings === want, {}, before);
      await idle(page);
    }
    await page.close();
  });

  test('Ctrl+O opens, Ctrl+S saves the device file, Ctrl+Shift+S the bitmap', async () => {
    const page = await openPage({ shared: true });
    await page.click('h1');
    await page.keyboard.down('Control');
    await page.keyboard.press('s');
    await page.keyboard.up('Control');
    assert.equal((await pageState(page)).message, 'Open a picture first.');
    const [chooser] = await Promise.all([page.waitForFileChooser(), (async () => {
      await page.keyboard.down('Control');
      await page.keyboard.press('o');
      await page.keyboard.up('Control');
    })()]);
    await chooser.accept([squarePng]);
    await page.waitForFunction(() => window.shadeport.conversions > 0);
    await idle(page);
    for (const [keys, kind] of [[['Control', 's'], 'kgs'], [['Control', 'Shift', 'S'], 'bmp']]) {
      const saved = await download(page, async () => {
        for (const key of keys.slice(0, -1)) await page.keyboard.down(key);
        await page.keyboard.press(keys[keys.length - 1]);
        for (const key of keys.slice(0, -1).reverse()) await page.keyboard.up(key);
      });
      assert.equal(saved.name, `basn2c08.${kind}`);
      assert.ok(saved.bytes.equals(nativeBytes(squarePng, '', kind)), kind);
    }
    await page.close();
  });
});

describe('the page itself', () => {
  // The page carries the engine with the codecs of seven formats and the
  // Unicode tables that tell a character's kind (about 2.6 MB): the bound
  // catches a library linked twice or a debug build, not a few kilobytes.
  test('asks no server for anything, from disk or served, and stays under 3 MiB', async () => {
    assert.ok(statSync(pagePath).size < 3 * 1024 * 1024, `the page has ${statSync(pagePath).size} bytes`);
    const fromDisk = await openPage();
    await openFiles(fromDisk, squareBmp);
    assert.deepEqual(fromDisk.requests.filter((u) => !u.startsWith('file:') && !u.startsWith('blob:') && !u.startsWith('data:')), []);
    assert.equal(await fromDisk.evaluate(() => window.shadeport.engineWhere), 'worker');
    await fromDisk.close();

    const server = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(readFileSync(pagePath));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/shadeport.html`;
    const served = await openPage({ url });
    const state = await openFiles(served, squarePng);
    assert.equal(state.error, false);
    assert.deepEqual(served.requests.filter((u) => u !== url && !u.startsWith('blob:') && !u.startsWith('data:')), []);
    await served.close();
    server.close();
  });

  test('works on the page\'s own thread where workers are refused', async () => {
    const page = await newPage();
    await page.evaluateOnNewDocument(() => { window.Worker = function Refused() { throw new Error('refused'); }; });
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForSelector('body[data-state=ready]');
    assert.equal(await page.evaluate(() => window.shadeport.engineWhere), 'page');
    const state = await openFiles(page, squareBmp);
    assert.equal(state.error, false);
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(squareBmp, '', 'kgs')));
    await page.close();
  });

  test('the screenshots, at a desktop\'s and a phone\'s width, light and dark', async () => {
    for (const [scheme, width, height, file] of [['light', 1280, 1000, screenshot],
      ['light', 390, 844, join(dirname(pagePath), 'web-page-390.png')],
      ['dark', 1280, 1000, join(dirname(pagePath), 'web-page-dark.png')],
      ['dark', 390, 844, join(dirname(pagePath), 'web-page-dark-390.png')]]) {
      const page = await newPage();
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await page.setViewport({ width, height });
      await page.goto(pathToFileURL(pagePath).href);
      await page.waitForSelector('body[data-state=ready]');
      await setFit(page, 'crop');
      await openFiles(page, wideJpeg);
      await page.click('#large-view');
      await page.evaluate(() => window.scrollTo(0, 0));
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} pixels wider than ${width}`);
      mkdirSync(dirname(file), { recursive: true });
      await page.screenshot({ path: file, fullPage: width < 500 });
      await page.close();
    }
  });
});

// A photo-like picture drawn and encoded by the browser in a page of its
// own (the page under test never decodes through the browser): a JPEG, or
// a PNG; a progressive JPEG is the browser's made progressive by jpegtran,
// losslessly.
async function browserPicture(width, height, type, name) {
  const page = await newPage();
  const base64 = await page.evaluate(async (width, height, type) => {
    const canvas = new OffscreenCanvas(width, height);
    const g = canvas.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, height);
    sky.addColorStop(0, '#2a5d9f');
    sky.addColorStop(1, '#f2d7a0');
    g.fillStyle = sky;
    g.fillRect(0, 0, width, height);
    let seed = 1;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const scale = width / 6000;
    for (let i = 0; i < 3000; ++i) {
      g.fillStyle = `hsl(${random() * 360} ${random() * 60 + 20}% ${random() * 70 + 15}%)`;
      g.beginPath();
      g.arc(random() * width, random() * height, (random() * 120 + 4) * scale, 0, Math.PI * 2);
      g.fill();
    }
    const blob = await canvas.convertToBlob(type === 'png' ? { type: 'image/png' } : { type: 'image/jpeg', quality: 0.9 });
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, width, height, type);
  await page.close();
  const file = join(work, name);
  writeFileSync(file, Buffer.from(base64, 'base64'));
  if (type === 'progressive') {
    const progressive = join(work, `progressive-${name}`);
    const run = spawnSync('jpegtran', ['-progressive', '-copy', 'none', '-outfile', progressive, file], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    copyFileSync(progressive, file);
  }
  return file;
}

// A 6000 x 4000 photo-like JPEG.
const bigJpeg = () => browserPicture(6000, 4000, 'jpeg', 'photo-6000x4000.jpg');

// The settings file the page saves, by its own button.
async function savedSettings(page) {
  const saved = await download(page, click(page, 'save-settings'));
  assert.equal(saved.name, 'shadeport-settings.ini');
  return saved.bytes.toString();
}

describe('one order for every action', () => {
  test('a stretch changed on a large photo, Ctrl+Z and Ctrl+S at once: the save is what the page shows', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    await openFiles(page, photo);
    // In one task, as a quick hand does it.
    const kgs = await download(page, () => page.evaluate(() => {
      const stretch = document.getElementById('stretch');
      stretch.value = 'area';
      stretch.dispatchEvent(new Event('change', { bubbles: true }));
      for (const key of ['z', 's']) document.body.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
    }));
    await idle(page);
    assert.equal(await page.$eval('#stretch', (e) => e.value), 'bilinear');
    const settings = await savedSettings(page);
    assert.notEqual(parseLines(settings).stretch, 'area');
    assert.ok(kgs.bytes.equals(nativeBytes(photo, settings, 'kgs')), 'the save has another stretch than the page shows');
    await page.close();
  });

  test('Set the grays and a save during a refit: the save has the new grays', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    await openFiles(page, photo);
    await page.click('#panel summary');
    const kgs = await download(page, () => page.evaluate(() => {
      ['9', '8', '10', '8', '7', '8'].forEach((n, i) => { document.getElementById(`panel-${i + 1}`).value = n; });
      const stretch = document.getElementById('stretch');
      stretch.value = 'area';
      stretch.dispatchEvent(new Event('change', { bubbles: true }));
      document.getElementById('panel-apply').click();
      document.getElementById('save-kgs').click();
    }));
    await idle(page);
    const settings = await savedSettings(page);
    assert.equal(parseLines(settings).grays, '0,105,145,171,200,216,237,255');
    assert.ok(kgs.bytes.equals(nativeBytes(photo, settings, 'kgs')), 'the save has other grays than the page');
    await page.close();
  });

  test('a batch dropped at once after a change of the stretch has the change', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    await openFiles(page, photo);
    await page.evaluate(() => {
      const stretch = document.getElementById('stretch');
      stretch.value = 'area';
      stretch.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const zip = await download(page, async () => { await (await page.$('#open')).uploadFile(squareBmp, grayPng, squarePng); });
    await page.waitForFunction(() => document.getElementById('batch-summary').textContent.endsWith('refused.'));
    await idle(page);
    const settings = await savedSettings(page);
    assert.equal(parseLines(settings).stretch, 'area');
    const entries = unzipped(zip.bytes);
    assert.deepEqual(Object.keys(entries), ['testorig-square.kgs', 'basn0g08.kgs', 'basn2c08.kgs']);
    for (const input of [squareBmp, grayPng, squarePng]) {
      const name = `${basename(input).replace(/\.[^.]*$/, '')}.kgs`;
      assert.ok(entries[name].equals(nativeBytes(input, settings, 'kgs')), `${name} differs`);
    }
    await page.close();
  });

  test('a batch while a field shows a refused value converts nothing, and says why', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('5000');
    await (await page.$('#open')).uploadFile(grayPng, squarePng);
    await page.waitForFunction(() => document.getElementById('batch-summary').textContent.includes('none converted'));
    await idle(page);
    assert.match(await page.$eval('#batch-summary', (e) => e.textContent),
      /^2 pictures: none converted\. Correct the refused value first \('5000' is not a whole number from 0 to 1000\)/);
    assert.equal(await page.$eval('#contrast', (e) => e.value), '5000');
    // No command line says other than the fields while one is refused.
    await page.waitForFunction(() => document.getElementById('command').value === '');
    // Escape takes it back; the batch then has the value in use.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('contrast').hasAttribute('aria-invalid'));
    const zip = await download(page, async () => { await (await page.$('#open')).uploadFile(grayPng, squarePng); });
    await idle(page);
    const settings = await savedSettings(page);
    assert.equal(parseLines(settings).contrast, '500');
    await page.waitForFunction(() => / --contrast 500 /.test(document.getElementById('command').value));
    const entries = unzipped(zip.bytes);
    assert.ok(entries['basn0g08.kgs'].equals(nativeBytes(grayPng, settings, 'kgs')));
    await page.close();
  });

  test('typing during an open, then Cancel: the picture before stays, with what was typed', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    await openFiles(page, squareBmp);
    await openThenCancel(page, photo, '130');
    await page.waitForFunction(() => document.getElementById('message').textContent.endsWith('was cancelled.'));
    await idle(page);
    const state = await pageState(page);
    assert.equal(state.file, 'testorig-square.bmp');
    assert.equal(await page.$eval('#contrast', (e) => e.value), '130');
    assert.equal(await page.$$eval('#message-actions button', (buttons) => buttons.length), 0, 'Cancel stays after the cancel');
    const settings = await savedSettings(page);
    assert.equal(parseLines(settings).contrast, '130');
    const kgs = await download(page, click(page, 'save-kgs'));
    assert.equal(kgs.name, 'testorig-square.kgs');
    assert.ok(kgs.bytes.equals(nativeBytes(squareBmp, settings, 'kgs')));
    await page.waitForFunction(() => / --contrast 130 /.test(document.getElementById('command').value));
    // Undo takes back the typing, as before the cancel.
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.getElementById('contrast').value === '100');
    await page.close();
  });

  test('Cancel while the chooser is prepared for a new photo keeps the picture open before and its square', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await page.select('#fit', 'choose');
    await idle(page);
    await (await page.$('#open')).uploadFile(wideJpeg);
    await page.waitForSelector('#chooser[open]');
    await page.click('#choose-ok');
    await page.waitForFunction(() => document.getElementById('message').textContent.startsWith('Opened testorig.jpg, cut to'));
    await idle(page);
    const before = await savedSettings(page);
    const chosen = parseLines(before).square;
    assert.ok(chosen, before);
    // Cancel once the photo is open and its chooser is being prepared.
    const cancelled = page.waitForFunction(() => {
      if (document.getElementById('file-name').textContent !== 'photo-6000x4000.jpg') return false;
      document.querySelector('#message-actions button').click();
      return true;
    }, { polling: 'mutation' });
    await (await page.$('#open')).uploadFile(photo);
    await cancelled;
    await page.waitForFunction(() => document.getElementById('message').textContent === 'Opening photo-6000x4000.jpg was cancelled.');
    await idle(page);
    assert.equal(await page.$eval('#chooser', (e) => e.open), false);
    const state = await pageState(page);
    assert.equal(state.file, 'testorig.jpg');
    assert.ok(state.saveKgs);
    const settings = await savedSettings(page);
    assert.equal(parseLines(settings).square, chosen);
    const saved = await download(page, click(page, 'save-kgs'));
    assert.ok(saved.bytes.equals(nativeBytes(wideJpeg, settings, 'kgs')));
    await page.close();
  });

  test('Ctrl+Z in the PV file name is the page\'s undo, and the calibration needs all six numbers', async () => {
    const page = await openPage();
    await openFiles(page, squareBmp);
    await page.click('#contrast', { clickCount: 3 });
    await page.keyboard.type('130');
    await idle(page);
    await page.click('#name', { clickCount: 3 });
    await page.keyboard.type('beach');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.getElementById('message').textContent === 'Undone.');
    assert.equal(await page.$eval('#contrast', (e) => e.value), '100');
    assert.equal(await page.$eval('#name', (e) => e.value), 'beach');
    await page.click('#panel summary');
    assert.deepEqual(await page.$$eval('#panel-numbers input', (fields) => fields.map((f) => f.value)), ['', '', '', '', '', '']);
    const grays = await page.$$eval('#grays input', (fields) => fields.map((f) => f.value).join(','));
    await page.$eval('#panel-1', (e) => { e.value = '9'; });
    await page.click('#panel-apply');
    assert.match(await page.$eval('#panel-error', (e) => e.textContent), /^Type all six numbers: Mix for level 2, .* are not measured yet\.$/);
    assert.equal(await page.$$eval('#grays input', (fields) => fields.map((f) => f.value).join(',')), grays);
    await page.close();
  });

  test('two tabs share the remembered settings: a change in one is seen in the other', async () => {
    const context = await browser.createBrowserContext();
    const open = async () => {
      const page = await context.newPage();
      await page.goto(pathToFileURL(pagePath).href);
      await page.waitForSelector('body[data-state=ready]', { timeout: 30000 });
      return page;
    };
    const first = await open();
    const second = await open();
    // A tab in the background draws no frames: each is brought to the front
    // to be used, and the fields are typed into as a user's keys do.
    const type = (page, id, text) => page.$eval(`#${id}`, (field, text) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    const remembers = (page, line) => page.waitForFunction((line) => (localStorage.getItem('shadeport.settings') || '').includes(line),
      { polling: 50 }, line);
    await first.bringToFront();
    await type(first, 'contrast', '130');
    await remembers(first, '\ncontrast=130\n');
    await second.bringToFront();
    await second.waitForFunction(() => document.getElementById('contrast').value === '130', { polling: 50 });
    await idle(second);
    await type(second, 'brightness', '7');
    await remembers(second, '\nbrightness=7\n');
    await idle(second);
    await first.bringToFront();
    await first.waitForFunction(() => document.getElementById('brightness').value === '7', { polling: 50 });
    await idle(first);
    for (const page of [first, second]) {
      const values = parseLines(await page.evaluate(() => window.shadeport.settings));
      assert.deepEqual([values.contrast, values.brightness], ['130', '7']);
    }
    const remembered = parseLines(await first.evaluate(() => localStorage.getItem('shadeport.settings')));
    assert.deepEqual([remembered.contrast, remembered.brightness], ['130', '7']);
    await context.close();
  });
});

describe('a phone', () => {
  test('Save right under the result, its feedback beside it in sight, and no keys named', async () => {
    const page = await newPage();
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForSelector('body[data-state=ready]');
    await openFiles(page, squarePng);
    const top = (id) => page.$eval(`#${id}`, (e) => e.getBoundingClientRect().top + window.scrollY);
    assert.ok(await top('result') < await top('save-kgs'), 'Save comes before the result');
    assert.ok(await top('save-kgs') < await top('large-view'), 'the large view comes between the result and Save');
    const saved = await download(page, () => page.tap('#save-kgs'));
    assert.equal(saved.name, 'basn2c08.kgs');
    const said = await page.$eval('#save-said', (e) => {
      const box = e.getBoundingClientRect();
      return { text: e.textContent, inSight: box.top >= 0 && box.bottom <= window.innerHeight };
    });
    assert.deepEqual(said, { text: 'Saved basn2c08.kgs.', inSight: true });
    const words = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(words, /B key|Ctrl\+/, 'a phone is told of keys');
    assert.match(await page.$eval('#before-hint', (e) => e.textContent), /^hold Before to see the original$/);
    await assertAccessible(page, 'a phone, a picture saved');
    await page.close();
  });
});

describe('figures', () => {
  test('a 6000 x 4000 JPEG: time to the first result, memory, one preview step', async () => {
    const photo = await bigJpeg();
    const page = await openPage();
    await setFit(page, 'crop');
    const state = await openFiles(page, photo);
    assert.equal(state.error, false, state.message);
    await page.waitForFunction(() => window.shadeport.lastOpenMs > 0);
    const openMs = await page.evaluate(() => window.shadeport.lastOpenMs);
    const memory = await page.evaluate(() => window.shadeport.memory());
    assert.ok((await download(page, click(page, 'save-kgs'))).bytes.equals(nativeBytes(photo, 'fit=crop\n', 'kgs')));
    // One preview step: a setting changed, converted and drawn, 60 times
    // after 20 that warm the engine's code up.
    const steps = await page.evaluate(async () => {
      const field = document.getElementById('contrast');
      let from = 0;
      for (let i = 0; i < 80; ++i) {
        if (i === 20) from = window.shadeport.steps.length;
        const before = window.shadeport.conversions;
        field.value = String(100 + (i % 30));
        field.dispatchEvent(new Event('input'));
        while (window.shadeport.conversions === before) await new Promise((r) => setTimeout(r, 0));
      }
      return { all: window.shadeport.steps.slice(from), engine: window.shadeport.engineSteps.slice(from) };
    });
    const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
    const engineMedian = median(steps.engine);
    const median2 = median(steps.all);
    // The direct binary search (Best quality), ten conversions.
    await page.click('#preset-best');
    await idle(page);
    const searches = await page.evaluate(async () => {
      const field = document.getElementById('contrast');
      const from = window.shadeport.steps.length;
      for (let i = 0; i < 10; ++i) {
        const before = window.shadeport.conversions;
        field.value = String(110 + i);
        field.dispatchEvent(new Event('input'));
        while (window.shadeport.conversions === before) await new Promise((r) => setTimeout(r, 0));
      }
      return window.shadeport.engineSteps.slice(from);
    });
    const size = statSync(pagePath).size;
    console.log(`# figures: open 6000 x 4000 JPEG to first result ${openMs.toFixed(0)} ms; `
      + `wasm memory ${(memory / 1048576).toFixed(1)} MiB; preview step (convert and draw) median ${median2.toFixed(2)} ms `
      + `(min ${steps.all[0].toFixed(2)}, max ${steps.all[steps.all.length - 1].toFixed(2)}), `
      + `of which the engine ${engineMedian.toFixed(2)} ms; direct binary search median ${median(searches).toFixed(0)} ms `
      + `(engine); page ${size} bytes`);
    assert.ok(memory < 64 * 1024 * 1024, `wasm memory ${memory} bytes`);
    await page.close();
  });

  // The page against the native converter's whole process, same file and
  // settings, medians: from the file chosen to the first result drawn, and
  // a batch of 50 photos from the drop to the .zip.
  test('the page against the native converter: three large pictures and a batch of 50', async () => {
    const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];
    const nativeMs = (args) => {
      const times = [];
      for (let i = 0; i < 5; ++i) {
        const started = performance.now();
        assert.equal(native(args).status, 0);
        times.push(performance.now() - started);
      }
      return median(times);
    };
    const pictures = [
      ['6000 x 4000 JPEG', await bigJpeg()],
      ['2048 x 2048 PNG', await browserPicture(2048, 2048, 'png', 'photo-2048.png')],
      ['4000 x 4000 progressive JPEG', await browserPicture(4000, 4000, 'progressive', 'photo-4000-progressive.jpg')],
    ];
    const page = await openPage();
    await setFit(page, 'crop');
    const lines = [];
    for (const [label, file] of pictures) {
      const times = [];
      for (let i = 0; i < 3; ++i) {
        await openFiles(page, squareBmp);
        await page.evaluate(() => { window.shadeportOpenBefore = window.shadeport.lastOpenMs; });
        const state = await openFiles(page, file);
        assert.equal(state.error, false, state.message);
        await page.waitForFunction(() => window.shadeport.lastOpenMs !== window.shadeportOpenBefore);
        times.push(await page.evaluate(() => window.shadeport.lastOpenMs));
      }
      const pageMs = median(times);
      const ms = nativeMs(['-q', '--fit', 'crop', '-o', join(work, 'figures.kgs'), file]);
      lines.push(`${label}: page ${pageMs.toFixed(0)} ms, native ${ms.toFixed(0)} ms, ratio ${(pageMs / ms).toFixed(2)}`);
    }
    const photo = await browserPicture(1200, 800, 'jpeg', 'batch.jpg');
    const folder = mkdtempSync(join(work, 'batch-'));
    const inputs = Array.from({ length: 50 }, (_, i) => {
      const input = join(folder, `photo-${String(i).padStart(2, '0')}.jpg`);
      copyFileSync(photo, input);
      return input;
    });
    const batchTimes = [];
    for (let i = 0; i < 3; ++i) {
      const started = performance.now();
      await download(page, async () => { await (await page.$('#open')).uploadFile(...inputs); });
      await page.waitForFunction(() => document.getElementById('batch-summary').textContent.endsWith('refused.'));
      batchTimes.push(performance.now() - started);
    }
    const cores = await page.evaluate(() => navigator.hardwareConcurrency);
    const out = mkdtempSync(join(work, 'batch-out-'));
    const one = nativeMs(['-q', '-j', '1', '--fit', 'crop', '-f', '-o', out, ...inputs]);
    const all = nativeMs(['-q', '--fit', 'crop', '-f', '-o', out, ...inputs]);
    const pageBatch = median(batchTimes);
    lines.push(`batch of 50 1200 x 800 JPEGs on ${cores} cores: page ${pageBatch.toFixed(0)} ms (the first, starting its workers, `
      + `${batchTimes[0].toFixed(0)} ms), native ${all.toFixed(0)} ms `
      + `(-j 1: ${one.toFixed(0)} ms); page against native -j 1 per core used ${(pageBatch / (one / cores)).toFixed(2)}`);
    for (const line of lines) console.log(`# figures: ${line}`);
    await page.close();
  });
});

// Firefox (Debian's firefox-esr, over WebDriver BiDi) where it is installed:
// the page from disk, its worker, a download and a refusal.
const firefox = process.env.SHADEPORT_FIREFOX || '/usr/bin/firefox-esr';
describe('Firefox', { skip: !existsSync(firefox) && 'firefox-esr is not installed' }, () => {
  test('opens from disk, converts in its worker, offers the converter\'s bytes and refuses as it does', async () => {
    const fox = await puppeteer.launch({ browser: 'firefox', executablePath: firefox, headless: true });
    try {
      const page = await fox.newPage();
      await page.goto(pathToFileURL(pagePath).href);
      await page.waitForSelector('body[data-state=ready]', { timeout: 30000 });
      assert.equal(await page.evaluate(() => window.shadeport.engineWhere), 'worker');
      // What the page hands to the browser's download, caught on its way.
      await page.evaluate(() => {
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => { window.offered = blob; return make(blob); };
      });
      const state = await openFiles(page, squareBmp);
      assert.equal(state.error, false, state.message);
      await page.click('#save-kgs');
      await page.waitForFunction(() => window.offered);
      const base64 = await page.evaluate(async () => {
        const bytes = new Uint8Array(await window.offered.arrayBuffer());
        return btoa(String.fromCharCode(...bytes));
      });
      assert.ok(Buffer.from(base64, 'base64').equals(nativeBytes(squareBmp, '', 'kgs')));
      const hostile = data('regressions/png/rows-cut-short.png');
      const refused = await openFiles(page, hostile);
      assert.equal(refused.message, `rows-cut-short.png: ${nativeRefusal(hostile)}`);
      assert.equal(refused.file, 'testorig-square.bmp');
    } finally {
      await fox.close();
    }
  });
});
