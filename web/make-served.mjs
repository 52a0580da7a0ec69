// Makes the page's served form, a folder for a web server: index.html (the
// one-file page with a web app manifest, icons and a service worker, so that
// a browser can install it and open it offline after the first visit),
// manifest.webmanifest, the icons and sw.js. The one file for file:// is read,
// never changed.
//
//   node web/make-served.mjs PAGE.html ICON.svg OUTPUT-FOLDER VERSION
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [pageFile, svgFile, folder, version] = process.argv.slice(2);
if (!pageFile || !svgFile || !folder || !version) {
  console.error('usage: node make-served.mjs PAGE.html ICON.svg OUTPUT-FOLDER VERSION');
  process.exit(2);
}

// Served, the page may also ask its own origin for its manifest, its icons
// and its service worker; everything else stays forbidden as on disk.
const policyOnDisk = "worker-src blob:; style-src 'unsafe-inline'; img-src blob: data:;";
const policyServed = "worker-src blob: 'self'; manifest-src 'self'; style-src 'unsafe-inline'; img-src blob: data: 'self';";

// The worker is registered only where there is one to have: a page of this
// folder opened from disk goes on as the one file does.
const head = `<link rel="manifest" href="manifest.webmanifest">
<link rel="icon" href="shadeport.svg" type="image/svg+xml">
<link rel="apple-touch-icon" href="shadeport-192.png">
<meta name="theme-color" content="#222222">
<script>
if ((location.protocol === 'http:' || location.protocol === 'https:') && 'serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').catch((error) => console.warn('no offline copy:', error));
}
</script>
</head>`;

let page = readFileSync(pageFile, 'utf8');
if (!page.includes(policyOnDisk)) throw new Error(`${pageFile} has not the expected Content-Security-Policy`);
page = page.replace(policyOnDisk, policyServed);
const headEnd = page.indexOf('</head>');
if (headEnd < 0) throw new Error(`${pageFile} has no </head>`);
page = page.slice(0, headEnd) + head + page.slice(headEnd + '</head>'.length);

const manifest = {
  name: 'Shadeport for PV',
  short_name: 'Shadeport',
  description: 'Prepares pictures for the PV handheld\'s 160 x 146, 8-gray screen',
  id: './',
  start_url: './',
  scope: './',
  display: 'standalone',
  theme_color: '#222222',
  background_color: '#ffffff',
  icons: [
    { src: 'shadeport-192.png', sizes: '192x192', type: 'image/png' },
    { src: 'shadeport-512.png', sizes: '512x512', type: 'image/png' },
    { src: 'shadeport.svg', sizes: 'any', type: 'image/svg+xml' },
  ],
};
const manifestText = `${JSON.stringify(manifest, null, 2)}\n`;

rmSync(folder, { recursive: true, force: true });
mkdirSync(folder, { recursive: true });
writeFileSync(join(folder, 'index.html'), page);
writeFileSync(join(folder, 'manifest.webmanifest'), manifestText);
copyFileSync(svgFile, join(folder, 'shadeport.svg'));
for (const size of [192, 512]) copyFileSync(join(here, 'icons', `shadeport-${size}.png`), join(folder, `shadeport-${size}.png`));

// The cache is named by the version and the bytes it holds: any change to
// what is served is a new worker, which replaces the old and its cache.
const files = ['index.html', 'manifest.webmanifest', 'shadeport.svg', 'shadeport-192.png', 'shadeport-512.png'];
const hash = createHash('sha256');
for (const name of files) hash.update(readFileSync(join(folder, name)));
const cacheName = `shadeport-${version}-${hash.digest('hex').slice(0, 16)}`;

const worker = `// Keeps the page for offline use: every file on install, each answered
// from the cache first. A newly served page is a new worker (its cache's
// name holds the page's hash); it takes over at once and drops the old caches.
const cacheName = ${JSON.stringify(cacheName)};
const files = ${JSON.stringify(['./', ...files])};

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName)
    .then((cache) => cache.addAll(files.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('shadeport-') && name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.open(cacheName)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((cached) => cached || fetch(event.request)));
});
`;
writeFileSync(join(folder, 'sw.js'), worker);
console.log(`${folder}: ${cacheName}`);
