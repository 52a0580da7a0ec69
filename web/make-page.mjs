// Puts the page together as one file: the markup of page.html with the
// version, the licences of what it contains (licences.txt), the style, the engine (its WebAssembly inlined as base64 by the build), the
// worker's script and the page's script inside, so that it opens from disk
// and asks nothing of any server.
//
//   node web/make-page.mjs ENGINE.js OUTPUT.html VERSION
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [engineFile, outputFile, version] = process.argv.slice(2);
if (!engineFile || !outputFile || !version) {
  console.error('usage: node make-page.mjs ENGINE.js OUTPUT.html VERSION');
  process.exit(2);
}
const read = (name) => readFileSync(join(here, name), 'utf8');

// Script text inside <script> ends at the first "</script" and is thrown off
// by "<!--"; none of ours may hold either.
function scriptText(name, text) {
  if (/<\/script|<!--/i.test(text)) {
    console.error(`${name} holds "</script" or "<!--", which would end its script element early`);
    process.exit(1);
  }
  return text;
}

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const parts = {
  '/*VERSION*/': escapeHtml(version),
  '/*LICENCES*/': escapeHtml(read('licences.txt')),
  '/*STYLE*/': read('page.css'),
  '/*ENGINE*/': scriptText(engineFile, readFileSync(engineFile, 'utf8')),
  '/*WORKER*/': scriptText('worker.js', read('worker.js')),
  '/*PAGE*/': scriptText('page.js', `${read('zip.js')}\n${read('page.js')}`),
};
let page = read('page.html');
for (const [mark, text] of Object.entries(parts)) {
  const at = page.indexOf(mark);
  if (at < 0) throw new Error(`page.html has no ${mark}`);
  page = page.slice(0, at) + text + page.slice(at + mark.length);
}
writeFileSync(outputFile, page);
console.log(`${outputFile}: ${page.length} bytes`);
