// The page: controls, drawing and downloads around the engine. Every
// decision about a picture is the engine's (web/api.cpp over pipeline/):
// this script moves the user's files into it, sends the settings as
// settings-file text, puts the RGBA rows it drew on canvases and offers the
// files it wrote. It reads no picture itself and never reads a canvas back.

const $ = (id) => document.getElementById(id);
const shownSide = 640; // the longer side of the picture a square is chosen on

// ---------------------------------------------------------------- engine

// A worker with the engine, started from a Blob (a file:// page may start
// no other); it has answered that it is ready.
async function startWorker() {
  const url = URL.createObjectURL(new Blob([$('engine-source').textContent, '\n', $('worker-source').textContent],
    { type: 'text/javascript' }));
  try {
    const worker = new Worker(url);
    await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => (data.ready ? resolve() : reject(new Error(data.failed)));
      worker.onerror = (event) => { event.preventDefault(); reject(new Error(event.message || 'no worker')); };
    });
    return worker;
  } finally {
    URL.revokeObjectURL(url);
  }
}

const cancelledAnswer = () => ({ result: { error: 'Cancelled', cancelled: true } });

// The engine in a worker, or on this thread where even that is refused.
// Requests go to it at once, in the order asked, and are answered in that
// order. `answered(entry, answer)` sees every answer before its asker does.
async function startEngine(answered = () => {}) {
  try {
    let worker = await startWorker();
    const waiting = new Map(); // id -> { id, operation, args, transfer, resolve, opening }
    let serial = 0;
    let held = null; // asked while a new engine starts
    let kept = null; // every request since keepRequests(), answered or not
    const listen = () => {
      worker.onmessage = ({ data }) => {
        const entry = waiting.get(data.id);
        if (!entry) return;
        waiting.delete(data.id);
        entry.answered = true;
        answered(entry, data);
        entry.resolve(data);
      };
      worker.onerror = (event) => { event.preventDefault(); showMessage(`The converter stopped: ${event.message}`, true); };
    };
    const post = (entry) => {
      waiting.set(entry.id, entry);
      worker.postMessage({ id: entry.id, operation: entry.operation, args: entry.args }, entry.transfer);
    };
    listen();
    return {
      where: 'worker',
      pending: () => waiting.size + (held ? held.length : 0),
      request(operation, args = {}, transfer = [], opening = 0) {
        return new Promise((resolve) => {
          const entry = { id: ++serial, operation, args, transfer, resolve, opening, answered: false };
          if (kept) kept.push(entry);
          if (held) held.push(entry);
          else post(entry);
        });
      },
      // From now on every request is kept, to be given again to a new
      // engine should the open now under way be cancelled.
      keepRequests() { kept = []; },
      keptRequests: () => kept || [],
      forgetRequests() { kept = null; },
      // Stops the engine at once, whatever it is doing, and starts a new one
      // given `restore` first; then every request kept or still waiting
      // that `resend` takes is given again in its order (those answered
      // already answer no one again), the others are answered as cancelled.
      async restart(restore, resend) {
        worker.terminate();
        const stopped = new Map();
        for (const entry of [...(kept || []), ...waiting.values()]) stopped.set(entry.id, entry);
        waiting.clear();
        kept = null;
        held = [];
        const again = [];
        for (const entry of Array.from(stopped.values()).sort((x, y) => x.id - y.id)) {
          if (resend(entry)) again.push(entry.answered ? { ...entry, resolve: () => {} } : entry);
          else if (!entry.answered) entry.resolve(cancelledAnswer());
        }
        worker = await startWorker();
        listen();
        const restored = new Promise((resolve) => post({ id: ++serial, operation: 'restore', args: restore, transfer: [], resolve }));
        for (const entry of [...again, ...held]) post(entry);
        held = null;
        return restored;
      },
    };
  } catch (error) {
    const script = document.createElement('script');
    script.textContent = `${$('engine-source').textContent}\n${$('worker-source').textContent}\n`
      + 'window.shadeportEngine = { createShadeportEngine, shadeportServer };';
    document.head.append(script);
    const { createShadeportEngine, shadeportServer } = window.shadeportEngine;
    const serve = shadeportServer(await createShadeportEngine());
    // One request at a time, as a worker takes them.
    let queue = Promise.resolve();
    let pending = 0;
    return {
      where: 'page',
      pending: () => pending,
      request(operation, args = {}) {
        const entry = { operation, args };
        ++pending;
        const asked = queue.then(async () => {
          let answer;
          try {
            // This thread's engine is handed a file's bytes, read in turn.
            if (typeof Blob !== 'undefined' && args.bytes instanceof Blob) args = { ...args, bytes: await args.bytes.arrayBuffer() };
            answer = serve(operation, args);
          } catch (failure) {
            answer = { result: { error: String(failure && failure.message || failure) } };
          }
          answered(entry, answer);
          --pending;
          return answer;
        });
        queue = asked;
        return asked;
      },
    };
  }
}

// ---------------------------------------------------------------- state

// The picture being prepared is the engine's document (pipeline/document.h):
// its settings, the open file and its fit live there, and every control
// shows what the engine answered. The page keeps only what it shows.
const state = {
  engine: null,
  options: null,
  keys: [],            // the settings keys in the engine's order
  engineValues: {},    // key -> the value the document holds
  settingsText: '',    // the document's settings file
  fitChoice: 'square', // how non-square pictures are made square
  picture: 'none',     // the document's picture: none, open or waiting
  devicePicture: false,
  waiting: null,       // { message } while the picture waits for a fit
  fileName: '',        // the open file's name
  opening: '',         // the name of a file being opened
  openSerial: 0,       // counts the opens, so that a cancelled one leaves the next alone
  openFile: null,      // the File of the open picture, to give a restarted engine
  nameProblem: '',
  converted: false,
  converting: false,
  convertAgain: false,
  originalImage: null,
  resultImage: null,
  spareBuffer: null,   // the rows of the result before last, for the engine to draw the next into
  before: false,
  zoom: 0,             // 0: the largest that fits
  inspected: null,     // { x, y } of the pixel the inspector shows
  inspecting: false,
  inspectAgain: false,
  deviceNameLength: 0,
  nameBefore: '',
  openStarted: 0,
  conversions: 0,
  steps: [],           // each conversion asked for, until drawn (ms)
  engineSteps: [],     // the engine's share of each (ms)
  lastOpenMs: 0,
  defaults: {},        // key -> the value every conversion starts with
  defaultConversionText: '', // the defaults as conversionText holds them
  conversionText: '',  // the settings file without its fit and square: what undo takes back
  pendingKeys: new Map(), // key -> changes of it asked and not yet answered
  checkpoint: null,    // the document as the last answer left it, for a restarted engine
  ready: false,        // the engine has started and the controls are built
  levelRows: [],       // the histogram's rows and what they show
  largeRoom: null,     // the large view's room in pixels, until the window changes
  drawnZoom: 0,
};

// Figures and hooks for the tests and users' scripts.
window.shadeport = {
  get conversions() { return state.conversions; },
  get steps() { return state.steps.slice(); },
  get engineSteps() { return state.engineSteps.slice(); },
  get lastOpenMs() { return state.lastOpenMs; },
  // Whether the engine has requests to answer or a conversion is asked for.
  get busy() {
    return Boolean(state.engine && state.engine.pending()) || state.converting || state.convertAgain || state.inspecting;
  },
  get engineWhere() { return state.engine && state.engine.where; },
  get settings() { return state.settingsText; },
  get defaults() { return state.options ? state.options.defaults : ''; },
  get keys() { return (state.keys || []).slice(); },
  memory: async () => (await state.engine.request('memory')).result.bytes,
};

// What this browser remembers for the next visit: the non-square choice,
// the settings, the zoom and what a batch makes. Nothing leaves it.
const remembered = { fit: 'shadeport.fit', settings: 'shadeport.settings', zoom: 'shadeport.zoom', batch: 'shadeport.batch' };
const storage = {
  get(key) { try { return window.localStorage.getItem(key); } catch { return null; } },
  set(key, value) { try { window.localStorage.setItem(key, value); } catch { /* storage refused */ } },
  remove(key) { try { window.localStorage.removeItem(key); } catch { /* storage refused */ } },
};

// The settings without the fit and the square: those belong to the picture
// being opened, and are neither undone nor remembered with the rest.
const conversionTextOf = (settings) => settings.split('\n')
  .filter((line) => !line.startsWith('fit=') && !line.startsWith('square=')).join('\n');

// ---------------------------------------------------------------- undo

// Every change of the settings can be taken back, and taken back again.
// The worker keeps the settings before each change, in the order the
// changes were asked; the page shows how many there are. Keys typed one
// after another into one field within a moment are one change.
const history = {
  past: [],
  future: [],
  lastKey: null,
  lastAt: 0,
};
const typingPause = 1000;

// Whether a change of `key` now is more of the typing before it.
function typingOn(key) {
  const now = performance.now();
  const field = controlsOf(key)[0];
  const merge = Boolean(field && field.type === 'text' && key === history.lastKey && now - history.lastAt < typingPause);
  history.lastKey = key;
  history.lastAt = now;
  return merge;
}

// Undo (-1) or redo (+1), one step at a time however fast they are asked
// for, each after every change asked before it.
async function stepHistory(direction) {
  history.lastKey = null;
  const result = await changeDocument('history', { direction });
  if (result.error) return;
  if (result.nothing) {
    showMessage(direction < 0 ? 'Nothing to undo.' : 'Nothing to redo.');
    return;
  }
  takeBackRefused();
  showMessage(direction < 0 ? 'Undone.' : 'Redone.');
  updateEnabled();
}

// What a restarted engine is given: the document as the last answer left
// it (its settings, the open file, its name, history and refusals).
function noteAnswer(entry, answer) {
  const known = answer.document;
  if (!known) return;
  if (entry.operation === 'open') entry.before = state.checkpoint;
  let file = state.checkpoint ? state.checkpoint.file : null;
  if (!answer.result.error && entry.operation === 'open') file = { name: entry.args.name, bytes: entry.args.bytes };
  if (entry.operation === 'restore') file = entry.args.file;
  const previous = state.checkpoint || { past: [], future: [] };
  const { past, future } = known.history || previous;
  state.checkpoint = { ...known, file, past, future };
  history.past = past;
  history.future = future;
}

// A screen touched without a keyboard's pointer: the page names no keys there.
const touchOnly = () => window.matchMedia('(hover: none) and (pointer: coarse)').matches;
const undoWords = () => (touchOnly() ? 'Undo' : 'Ctrl+Z');

// On a narrow screen, one column: Save comes right under the pictures, where
// the result is looked at, rather than after the large view. The page's
// order is the order drawn (and the Tab key's), so the panel itself moves.
function placeSave() {
  const save = $('save');
  const narrow = window.matchMedia('(max-width: 899px)').matches;
  if (narrow && save.previousElementSibling !== $('pictures')) $('pictures').after(save);
  else if (!narrow && save.parentElement !== $('column-settings')) $('column-settings').prepend(save);
}

function setBusy(busy) {
  document.body.dataset.state = busy ? 'busy' : 'ready';
}

// The message line says what happened last; beneath it stand the actions
// of the state the page is in (Cancel while a picture opens, the fits
// while one waits for its fit), whatever is said meanwhile, until that
// state ends.
const standing = { owner: null, choices: [] };

function showMessage(text, isError = false) {
  const message = $('message');
  message.textContent = text;
  message.classList.toggle('error', isError);
}

function setActions(owner, choices) {
  standing.owner = owner;
  standing.choices = choices;
  const actions = $('message-actions');
  actions.replaceChildren();
  for (const { label, run } of choices) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'choice';
    button.textContent = label;
    button.addEventListener('click', run);
    actions.append(button);
  }
}

// The actions of `owner` go when its state ends; another's stay.
function endActions(owner) {
  if (standing.owner === owner) setActions(null, []);
}

// ---------------------------------------------------------------- settings

// The controls of a setting: every element with its settings key, in the
// order of the parts of its value ("0.114,0.587,0.299").
const controlsOf = (key) => Array.from(document.querySelectorAll(`[data-key="${key}"]`));

function readKey(key) {
  const controls = controlsOf(key);
  if (controls.length === 1 && controls[0].type === 'checkbox') return controls[0].checked ? 'on' : 'off';
  return controls.map((control) => control.value).join(',');
}

function writeKey(key, value) {
  const controls = controlsOf(key);
  if (controls.length === 1 && controls[0].type === 'checkbox') controls[0].checked = value === 'on';
  else if (controls.length === 1) controls[0].value = value;
  else value.split(',').forEach((part, i) => { if (controls[i]) controls[i].value = part; });
  for (const control of controls) if (control.getAttribute('role') === 'spinbutton') showValueNow(control);
}

function parseSettings(text) {
  const values = {};
  for (const line of text.split('\n')) {
    const equals = line.indexOf('=');
    if (equals > 0 && !line.startsWith('#')) values[line.slice(0, equals)] = line.slice(equals + 1);
  }
  return values;
}

// Where a refused value of a setting is said: the note of its group.
function errorPlaceOf(key) {
  const control = controlsOf(key)[0];
  const group = control && control.closest('fieldset, section');
  return group && group.querySelector('.field-error');
}

function clearSettingsErrors(key) {
  const places = key ? [errorPlaceOf(key)] : document.querySelectorAll('.field-error');
  for (const place of places) if (place) setText(place, '');
  const fields = key ? controlsOf(key) : document.querySelectorAll('[aria-invalid=true]');
  fields.forEach((field) => field.removeAttribute('aria-invalid'));
}

// Fields left holding a refused value show the value in use again (all of
// them, or those of one key): after Escape, an undo, Reset or a settings
// file, what every field shows is what would be saved.
function takeBackRefused(key = null) {
  for (const field of document.querySelectorAll('[data-key][aria-invalid=true]')) {
    if (!key || field.dataset.key === key) writeKey(field.dataset.key, state.engineValues[field.dataset.key]);
  }
  clearSettingsErrors(key);
}

// A refusal comes as a value: the key, the value as given and the reason.
function showRefusal(refused, prefix = '') {
  const place = errorPlaceOf(refused.key);
  if (!place) { showMessage(`${prefix}${refused.message}`, true); return; }
  place.textContent = `${prefix}${refused.message}`;
  for (const field of controlsOf(refused.key)) field.setAttribute('aria-invalid', 'true');
}

// Shows what the engine answered of the document: each setting it changed
// (never `typed`, the one being typed), the fit, the picture's state.
function showDocument(result, typed = null) {
  if (typeof result.settings !== 'string') return;
  state.settingsText = result.settings;
  const conversionText = conversionTextOf(result.settings);
  if (conversionText !== state.conversionText) {
    state.conversionText = conversionText;
    if (state.ready) rememberSettings();
  }
  // A field with a change of it still on its way keeps what was typed.
  const values = parseSettings(result.settings);
  for (const key of state.keys) {
    const value = key in values ? values[key] : state.defaults[key];
    if (value === state.engineValues[key]) continue;
    state.engineValues[key] = value;
    if (key !== typed && !state.pendingKeys.get(key) && controlsOf(key).length) writeKey(key, value);
  }
  state.fitChoice = result.fit;
  setProperty($('fit'), 'value', result.fit);
  // The name's hint says whether there is a picture to save.
  const pictureChanged = state.picture !== result.picture;
  state.picture = result.picture;
  document.body.dataset.picture = result.picture;
  if (pictureChanged && state.options) checkName();
  state.devicePicture = result.devicePicture;
  state.waiting = result.waiting || null;
  if (result.picture !== 'waiting') endActions('waiting');
  state.nameProblem = result.nameProblem || '';
  if (result.picture !== 'open') {
    state.converted = false;
    state.originalImage = null;
    $('original').getContext('2d').clearRect(0, 0, 160, 146);
    $('result').getContext('2d').clearRect(0, 0, 160, 146);
    state.resultImage = null;
    drawLarge();
  }
  syncSliders();
  updateEnabled();
}

function drawOriginal(picture) {
  state.originalImage = imageOf(picture, 160, 146);
  $('original').getContext('2d').putImageData(state.originalImage, 0, 0);
  // The result on screen is the last one's until this picture converts.
  state.converted = false;
}

// Sends a request that changes the document at once, and shows its
// answer; the refusal of a value is said at its field, which keeps what
// was typed. `opening`: the open this request belongs to, if any.
async function changeDocument(operation, args, typed = null, opening = 0) {
  if (typed) state.pendingKeys.set(typed, (state.pendingKeys.get(typed) || 0) + 1);
  const answer = await state.engine.request(operation, args, [], opening);
  if (typed) state.pendingKeys.set(typed, state.pendingKeys.get(typed) - 1);
  const { result } = answer;
  if (result.cancelled) return result;
  if (result.error) { showMessage(result.error, true); return result; }
  if (answer.picture) drawOriginal(answer.picture);
  showDocument(result, typed);
  showRefusals(answer.document);
  if (typed && !(result.refused && result.refused.key === typed)) clearSettingsErrors(typed);
  else if (result.refused && !typed) showMessage(result.refused.message, true);
  updateEnabled();
  requestConversion();
  updateCommand();
  return result;
}

// Every refused value the document knows of is said at its field; a field
// whose key has no refusal (taken back, corrected, undone) shows none.
function showRefusals(known) {
  if (!known) return;
  const refusedKeys = new Set(known.refused.map((refusal) => refusal.key));
  for (const field of document.querySelectorAll('[data-key][aria-invalid=true]')) {
    const { key } = field.dataset;
    if (!refusedKeys.has(key) && !state.pendingKeys.get(key)) {
      writeKey(key, state.engineValues[key]);
      clearSettingsErrors(key);
    }
  }
  for (const refusal of known.refused) if (!state.pendingKeys.get(refusal.key)) showRefusal(refusal);
}

function changeSetting(key) {
  for (const control of controlsOf(key)) if (control.getAttribute('role') === 'spinbutton') showValueNow(control);
  return changeDocument('change', { key, value: readKey(key), merge: typingOn(key) }, key);
}

// The sliders show the value in use, whatever a field holds meanwhile;
// the one being dragged is left to the hand.
function syncSliders() {
  for (const key of ['contrast', 'brightness']) {
    const slider = $(`${key}-slider`);
    if (!slider.matches(':active')) setProperty(slider, 'value', state.engineValues[key]);
  }
}

// ---------------------------------------------------------------- drawing

function imageOf(buffer, width, height) {
  return new ImageData(new Uint8ClampedArray(buffer), width, height);
}

// A preview step draws and writes only what changed: reading the layout
// (the panel's width), writing a value a control already has, or replacing
// a text node rather than changing its characters would lay the page out
// anew for each step, which costs more than the conversion.
function setText(element, text) {
  const node = element.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else if (element.textContent !== text) {
    element.textContent = text;
  }
}

function setProperty(element, name, value) {
  if (element[name] !== value) element[name] = value;
}

function drawLarge() {
  const image = state.before ? state.originalImage : state.resultImage;
  const canvas = $('large-view');
  if (image) canvas.getContext('2d').putImageData(image, 0, 0);
  const zoom = currentZoom();
  if (zoom !== state.drawnZoom) {
    state.drawnZoom = zoom;
    canvas.style.width = `${160 * zoom}px`;
    canvas.style.height = `${146 * zoom}px`;
  }
  setText($('zoom').querySelector('option[value="0"]'), state.zoom === 0 ? `Fit (${zoom}x)` : 'Fit');
  placeInspectMark();
}

function currentZoom() {
  if (state.zoom) return state.zoom;
  if (state.largeRoom === null) state.largeRoom = $('large').clientWidth - 28; // the panel's padding and the view's border
  return Math.max(1, Math.min(8, Math.floor(state.largeRoom / 160)));
}

// The histogram's rows, made once: a step compares with what each row
// shows (kept here) rather than reading the page back, and writes only
// what changed.
function levelRows(levels) {
  if (state.levelRows.length !== levels) {
    const body = $('histogram').tBodies[0];
    body.replaceChildren();
    state.levelRows = Array.from({ length: levels }, (_, level) => {
      const row = body.insertRow();
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      row.insertCell().append(swatch);
      row.insertCell().textContent = String(level);
      const bar = document.createElement('span');
      const barCell = row.insertCell();
      barCell.className = 'bar';
      barCell.append(bar);
      const count = document.createTextNode('');
      row.insertCell().append(count);
      return { swatch, bar, count, colour: '', scale: '' };
    });
  }
  return state.levelRows;
}

function showLevels(result) {
  const total = result.counts.reduce((a, b) => a + b, 0) || 1;
  const rows = levelRows(result.counts.length);
  result.counts.forEach((count, level) => {
    const row = rows[level];
    const share = count / total;
    const g = result.grays[level];
    const colour = `rgb(${g}, ${g}, ${g})`;
    if (row.colour !== colour) row.swatch.style.backgroundColor = row.colour = colour;
    // A bar is scaled rather than sized: its length then changes no layout.
    const scale = `scaleX(${share.toFixed(3)})`;
    if (row.scale !== scale) row.bar.style.transform = row.scale = scale;
    const text = `${count} (${(share * 100).toFixed(1)} %)`;
    if (row.count.data !== text) row.count.data = text;
  });
  const limit = String(result.crushedShare * 100);
  const warnings = [];
  if (result.shadows) warnings.push(`\u26A0 Crushed shadows: more than ${limit} % at level 0`);
  if (result.highlights) warnings.push(`\u26A0 Crushed highlights: more than ${limit} % at level ${result.counts.length - 1}`);
  setText($('crushed'), warnings.join('\n'));
}

// ---------------------------------------------------------------- convert

function requestConversion() {
  if (state.picture !== 'open') return;
  if (state.converting) { state.convertAgain = true; return; }
  convert();
}

async function convert() {
  state.converting = true;
  const started = performance.now();
  const spare = state.spareBuffer;
  state.spareBuffer = null;
  const answer = await state.engine.request('convert', { spare }, spare ? [spare] : []);
  const { result } = answer;
  if (!result.error) {
    // The result shown until now is drawn over by the next step's.
    if (state.resultImage) state.spareBuffer = state.resultImage.data.buffer;
    state.resultImage = imageOf(answer.picture, 160, 146);
    $('result').getContext('2d').putImageData(state.resultImage, 0, 0);
    drawLarge();
    showLevels(result);
    state.converted = true;
    ++state.conversions;
    state.steps.push(performance.now() - started);
    state.engineSteps.push(answer.milliseconds);
    if (state.openStarted) {
      const opened = state.openStarted;
      state.openStarted = 0;
      requestAnimationFrame(() => { state.lastOpenMs = performance.now() - opened; });
    }
    if (state.inspected) inspect(state.inspected.x, state.inspected.y);
  }
  document.body.dataset.conversions = String(state.conversions);
  updateEnabled();
  state.converting = false;
  if (state.convertAgain) {
    state.convertAgain = false;
    requestConversion();
  }
}

// ---------------------------------------------------------------- open

async function openFiles(files) {
  const list = Array.from(files);
  if (list.length === 1) await openPicture(list[0]);
  else if (list.length > 1) await convertMany(list);
}

// Opens one picture. A file that cannot be read is told and the picture
// open before stays; one its fit refuses is the open picture, waiting for
// the fit its message offers. While it opens (until the square chooser
// shows, where squares are chosen) the page says so, Cancel stands under
// the message and nothing can be saved.
async function openPicture(file) {
  // A new open stops the one under way.
  if (state.opening) await cancelOpen();
  const serial = ++state.openSerial;
  setBusy(true);
  state.opening = file.name;
  if (state.engine.keepRequests) state.engine.keepRequests();
  updateEnabled();
  const owner = `open ${serial}`;
  if (state.engine.restart) setActions(owner, [{ label: 'Cancel', run: () => cancelOpen() }]);
  showMessage(`Opening ${file.name}\u2026`);
  state.openStarted = performance.now();
  try {
    // A worker's engine reads the file where it lies, piece by piece as it
    // decodes, for as long as it is the open picture; this thread's engine
    // is handed its bytes.
    const answer = await state.engine.request('open', { name: file.name, bytes: file }, [], serial);
    const { result } = answer;
    if (result.cancelled || serial !== state.openSerial) return false;
    if (result.error) {
      state.openStarted = 0;
      showMessage(`${file.name}: ${result.error}`, true);
      return false;
    }
    state.fileName = file.name;
    $('file-name').textContent = file.name;
    setText($('save-said'), '');
    if (answer.picture) drawOriginal(answer.picture);
    showDocument(result);
    showRefusals(answer.document);
    // A name longer than the PV takes is cut, as the converter cuts it.
    const most = state.options.maximumNameLength;
    const cut = characters(result.name) > most;
    $('name').value = cut ? Array.from(result.name).slice(0, most).join('') : result.name;
    state.nameBefore = $('name').value;
    // The name proposed for this picture goes with it should its open be cancelled.
    checkName(serial);
    if (result.picture === 'waiting') {
      state.openStarted = 0;
      await offerFit(serial);
    } else {
      showMessage(`Opened ${file.name}.${cut ? ` Its PV file name is its first ${most} characters.` : ''}`);
      requestConversion();
    }
    updateCommand();
    return true;
  } finally {
    // A cancelled open has been tidied up by its cancel.
    if (serial === state.openSerial) {
      state.opening = '';
      if (state.engine.forgetRequests) state.engine.forgetRequests();
      endActions(owner);
      setBusy(false);
      updateEnabled();
    }
  }
}

// What the document does: these requests are given again to an engine
// started afresh, answered or not, in their order.
const documentOperations = new Set(['change', 'load', 'reset', 'history', 'takeBack', 'setGrays', 'fit', 'square', 'name', 'spread', 'state']);
const noDocument = { settings: '', fit: 'square', file: null, name: '', past: [], future: [], refused: [] };

// Stops an open under way: the engine is started afresh and given back the
// document it had before the open (its settings, the picture that was open,
// fitted as it was, its name, undo and refusals), then every change asked
// since, so that the picture shown stays the open one and nothing typed
// meanwhile is lost.
async function cancelOpen() {
  if (!state.opening || !state.engine.restart) return;
  const name = state.opening;
  const serial = state.openSerial;
  ++state.openSerial;
  state.opening = '';
  endActions(`open ${serial}`);
  const open = state.engine.keptRequests().find((entry) => entry.operation === 'open' && entry.opening === serial);
  const before = (open && open.answered ? open.before : state.checkpoint) || noDocument;
  const dropped = (entry) => entry.opening === serial || ['open', 'convert', 'whole'].includes(entry.operation);
  const restored = await state.engine.restart(before,
    (entry) => !dropped(entry) && (!entry.answered || documentOperations.has(entry.operation)));
  const answer = await state.engine.request('state');
  state.converting = false;
  const file = before.file;
  state.fileName = file ? file.name : '';
  $('file-name').textContent = file ? file.name : 'none';
  if (restored.result.error) {
    showMessage(restored.result.error, true);
  } else {
    if (restored.picture) drawOriginal(restored.picture);
    showMessage(`Opening ${name} was cancelled.`);
  }
  showDocument(answer.result);
  showRefusals(answer.document);
  $('name').value = answer.result.name;
  state.nameBefore = $('name').value;
  checkName();
  setBusy(false);
  requestConversion();
  updateCommand();
  updateEnabled();
}

const fitTitles = { crop: 'Crop to the centred square', pad: 'Pad onto white', choose: 'Choose the square\u2026' };

// A picture waiting for a fit: the chooser where squares are chosen, else
// its refusal with the fits to choose from, which stand until it is fitted.
async function offerFit(opening = 0) {
  if (state.picture !== 'waiting') return;
  if (state.fitChoice === 'choose' && !state.devicePicture && await chooseOnPicture(opening)) return;
  if (state.picture !== 'waiting' || (opening && opening !== state.openSerial)) return;
  setActions('waiting', Object.entries(fitTitles).map(([choice, label]) => ({ label, run: () => setFit(choice) })));
  showMessage(`${state.fileName}: ${state.waiting.message}\nPictures that are not square can be cropped, padded `
    + 'or cut to a square of your choice:', true);
}

// A fit chosen in the list or in a refusal: the open picture is fitted
// again at once, and the choice is kept for the next visit.
async function setFit(choice) {
  if (choice === 'choose' && state.picture !== 'none' && !state.devicePicture) {
    if (!(await chooseOnPicture())) setProperty($('fit'), 'value', state.fitChoice);
  } else {
    await changeDocument('fit', { choice });
    if (state.picture === 'waiting') await offerFit();
    else if (state.picture === 'open') showMessage(`Opened ${state.fileName}.`);
  }
  storage.set(remembered.fit, state.fitChoice);
  updateEnabled();
}

// The chooser on the open picture, in the picture's own pixels; false
// when the user cancels it, or the open it belongs to is cancelled.
async function chooseOnPicture(opening = 0) {
  const answer = await state.engine.request('whole', { shownSide }, [], opening);
  const info = answer.result;
  if (info.cancelled || (opening && opening !== state.openSerial)) return false;
  if (info.error) { showMessage(`${state.fileName}: ${info.error}`, true); return false; }
  if (info.square) {
    await changeDocument('fit', { choice: 'choose' }, null, opening);
    return true;
  }
  // The picture is shown to choose on: the open is done.
  if (opening) endActions(`open ${opening}`);
  const frame = await chooseSquare(info, answer.picture, { left: info.left, top: info.top, side: info.side });
  if (!frame) return false;
  const result = await changeDocument('square', frame, null, opening);
  if (result.refused || result.error || result.cancelled) return false;
  showMessage(`Opened ${state.fileName}, cut to ${frame.side} x ${frame.side} pixels from x ${frame.left}, y ${frame.top}.`);
  return true;
}

// Sets the black and white points at the open picture's darkest and
// brightest 1 %.
async function spreadLevels() {
  const result = await changeDocument('spread', {});
  return !(result.error || result.refused);
}

// ---------------------------------------------------------------- square chooser

// Shows the picture with a square the user drags, resizes or moves by
// keys; resolves with the square in the picture's pixels, or null.
function chooseSquare(info, pixels, start) {
  const dialog = $('chooser');
  const canvas = $('chooser-picture');
  const square = $('chooser-square');
  canvas.width = info.shownWidth;
  canvas.height = info.shownHeight;
  canvas.getContext('2d').putImageData(imageOf(pixels, info.shownWidth, info.shownHeight), 0, 0);
  const width = info.width;
  const height = info.height;
  // As large as the window leaves room for, small pictures too.
  const room = Math.min(Math.min(720, window.innerWidth - 64) / info.shownWidth, window.innerHeight * 0.6 / info.shownHeight);
  canvas.style.width = `${Math.floor(info.shownWidth * room)}px`;
  canvas.style.height = `${Math.floor(info.shownHeight * room)}px`;
  let frame = { ...start };
  const scale = () => canvas.clientWidth / width; // screen pixels per picture pixel
  const smallest = () => Math.max(1, Math.min(width, height, Math.ceil(16 / scale())));
  const clamp = (v, low, high) => Math.min(Math.max(v, low), high);
  const set = (next) => {
    const side = clamp(Math.round(next.side), smallest(), Math.min(width, height));
    frame = { left: clamp(Math.round(next.left), 0, width - side), top: clamp(Math.round(next.top), 0, height - side), side };
    place();
  };
  const place = () => {
    const s = scale();
    const [left, top, side] = [frame.left * s, frame.top * s, frame.side * s];
    Object.assign(square.style, { left: `${left}px`, top: `${top}px`, width: `${side}px`, height: `${side}px` });
    // Above, below, left and right of the square.
    const [above, below, before, after] = $('chooser-clip').children;
    Object.assign(above.style, { left: 0, right: 0, top: 0, height: `${top}px` });
    Object.assign(below.style, { left: 0, right: 0, top: `${top + side}px`, bottom: 0 });
    Object.assign(before.style, { left: 0, width: `${left}px`, top: `${top}px`, height: `${side}px` });
    Object.assign(after.style, { left: `${left + side}px`, right: 0, top: `${top}px`, height: `${side}px` });
    const text = `${frame.side} x ${frame.side} pixels from x ${frame.left}, y ${frame.top} of ${width} x ${height}`;
    $('chooser-info').textContent = text;
    square.setAttribute('aria-valuetext', text);
  };

  let drag = null;
  const down = (event, resizing) => {
    event.preventDefault();
    event.stopPropagation();
    square.setPointerCapture(event.pointerId);
    drag = { resizing, x: event.clientX, y: event.clientY, frame: { ...frame } };
    square.focus();
  };
  const move = (event) => {
    if (!drag) return;
    const dx = (event.clientX - drag.x) / scale();
    const dy = (event.clientY - drag.y) / scale();
    if (drag.resizing) {
      const f = drag.frame;
      const room = Math.min(width - f.left, height - f.top);
      set({ left: f.left, top: f.top, side: clamp(f.side + Math.max(dx, dy), smallest(), room) });
    } else {
      set({ left: drag.frame.left + dx, top: drag.frame.top + dy, side: drag.frame.side });
    }
  };
  const up = () => { drag = null; };
  const key = (event) => {
    const step = Math.max(1, Math.round(1 / scale())) * (event.shiftKey ? 10 : 1);
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (moves[event.key]) set({ ...frame, left: frame.left + moves[event.key][0], top: frame.top + moves[event.key][1] });
    else if (event.key === '+' || event.key === '=') set({ left: frame.left - step, top: frame.top - step, side: frame.side + 2 * step });
    else if (event.key === '-') set({ left: frame.left + step, top: frame.top + step, side: frame.side - 2 * step });
    else if (event.key === 'Enter') { finish(true); }
    else return;
    event.preventDefault();
  };
  square.onpointerdown = (event) => down(event, event.target === $('chooser-handle'));
  square.onpointermove = move;
  square.onpointerup = square.onpointercancel = up;
  square.onkeydown = key;

  let settle;
  const finish = (ok) => {
    dialog.close();
    settle(ok ? { ...frame } : null);
  };
  $('choose-ok').onclick = () => finish(true);
  $('choose-cancel').onclick = () => finish(false);
  dialog.oncancel = (event) => { event.preventDefault(); finish(false); };
  return new Promise((resolve) => {
    settle = resolve;
    dialog.showModal();
    requestAnimationFrame(() => { set(frame); square.focus(); });
  });
}

// ---------------------------------------------------------------- many pictures

function stem(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// A worker of its own for each core, to convert the pictures of a batch
// side by side; none where workers are refused (the page's engine then
// converts them one by one). The workers stay a minute after a batch, for
// the next one, and are then stopped: their memory goes back.
const batchWorkers = { idle: [], timer: 0, keep: 60000 };

function batchEngineOf(worker) {
  const engine = {
    worker,
    broken: false, // a worker that stopped is not kept for the next batch
    request(operation, args) {
      return new Promise((resolve) => {
        worker.onmessage = ({ data }) => resolve(data);
        worker.onerror = (event) => {
          event.preventDefault();
          engine.broken = true;
          resolve({ result: { error: event.message || 'The converter stopped' } });
        };
        worker.postMessage({ id: 1, operation, args });
      });
    },
  };
  return engine;
}

async function batchEngines(count) {
  if (state.engine.where !== 'worker') return [{ request: state.engine.request }];
  clearTimeout(batchWorkers.timer);
  const kept = batchWorkers.idle.splice(0, count);
  const started = await Promise.all(Array.from({ length: count - kept.length }, () => startWorker().catch(() => null)));
  const engines = [...kept, ...started.filter(Boolean).map(batchEngineOf)];
  return engines.length ? engines : [{ request: state.engine.request }];
}

function batchDone(engines) {
  for (const engine of engines) {
    if (engine.worker && engine.broken) engine.worker.terminate();
    else if (engine.worker) batchWorkers.idle.push(engine);
  }
  clearTimeout(batchWorkers.timer);
  batchWorkers.timer = setTimeout(() => {
    for (const { worker } of batchWorkers.idle.splice(0)) worker.terminate();
  }, batchWorkers.keep);
}

// Every picture converted with the settings into one .zip of device files,
// bitmaps or both, as "Several pictures make" says; each refused picture
// gets a line saying why. The open picture stays. The settings are the
// document's after every change asked before; a field showing a refused
// value stops the batch as it stops a save.
async function convertMany(files) {
  const asked = state.engine.request('batchSettings');
  const kinds = { kgs: ['kgs'], bmp: ['bmp'], both: ['kgs', 'bmp'] }[$('batch-kind').value];
  setBusy(true);
  const section = $('batch');
  const progress = $('batch-progress');
  const log = $('batch-log');
  section.hidden = false;
  log.textContent = '';
  progress.max = files.length;
  progress.value = 0;
  $('batch-summary').textContent = `Converting ${files.length} pictures\u2026`;
  const { result: current } = await asked;
  const problem = refusedValue() || current.error;
  if (problem) {
    $('batch-summary').textContent = `${files.length} pictures: none converted. ${problem}`;
    showMessage(problem, true);
    setBusy(false);
    return;
  }
  // A square cannot be chosen for each picture of a batch: those go as crop takes them.
  const settings = current.fit === 'choose'
    ? current.settings.replace(/^fit=(square|chosen)$/m, 'fit=crop').replace(/\nsquare=.*$/m, '')
    : current.settings;
  const engines = await batchEngines(Math.max(1, Math.min(files.length, navigator.hardwareConcurrency || 1)));
  const outcomes = new Array(files.length);
  let next = 0;
  const work = async (engine) => {
    while (next < files.length) {
      const index = next++;
      const file = files[index];
      const outcome = { made: [], warnings: [], refusal: '' };
      for (const kind of kinds) {
        const bytes = state.engine.where === 'worker' ? file : await file.arrayBuffer();
        const answer = await engine.request('convertFile', { name: file.name, bytes, settings, kind });
        if (answer.result.error) { outcome.refusal = answer.result.error; break; }
        outcome.made.push({ kind, bytes: new Uint8Array(answer.file) });
        outcome.warnings.push(...answer.result.warnings);
      }
      outcomes[index] = outcome;
      progress.value += 1;
    }
  };
  try {
    await Promise.all(engines.map(work));
  } finally {
    batchDone(engines);
  }
  // The zip and the lines in the order the pictures came, however the
  // workers finished.
  const entries = [];
  const taken = new Set();
  let refused = 0;
  let converted = 0;
  const line = (text, refusedLine) => {
    const item = document.createElement('li');
    item.textContent = text;
    if (refusedLine) item.className = 'refused';
    log.append(item);
  };
  files.forEach((file, index) => {
    const { made, warnings, refusal } = outcomes[index];
    for (const warning of warnings) line(`${file.name}: ${warning}`, false);
    if (refusal) {
      ++refused;
      line(`${file.name}: ${refusal}`, true);
      return;
    }
    ++converted;
    for (const { kind, bytes } of made) {
      let name = `${stem(file.name)}.${kind}`;
      for (let n = 2; taken.has(name.toLowerCase()); ++n) name = `${stem(file.name)} (${n}).${kind}`;
      taken.add(name.toLowerCase());
      entries.push({ name, bytes });
    }
  });
  const zipName = 'shadeport-pictures.zip';
  if (entries.length) download(zipName, makeZip(entries), 'application/zip');
  $('batch-summary').textContent = `${files.length} pictures: ${converted} converted`
    + (entries.length ? ` into ${zipName}` : '') + `, ${refused} refused.`;
  setBusy(false);
}

// ---------------------------------------------------------------- save

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Ctrl+S and Ctrl+Shift+S: the save, or the reason the button gives.
function saveOrSayWhy(kind) {
  const problem = saveProblem(kind);
  if (problem) showMessage(problem, true);
  else save(kind);
}

// Saves the document as it is now: a change asked for before the click is
// in it, even one whose preview is still being drawn.
async function save(kind) {
  if (state.picture !== 'open' || state.opening) return;
  const answer = await state.engine.request('save', { kind });
  if (answer.result.error) { showMessage(answer.result.error, true); return; }
  // A download never replaces the picture it came from: it is named as the
  // copied command names its output (a device file saved again gets "-2").
  const name = answer.result.output || `${stem(state.fileName)}.${kind}`;
  download(name, answer.file, { bmp: 'image/bmp', png: 'image/png' }[kind] || 'application/octet-stream');
  showMessage(`Saved ${name}.`);
  // Said beside the buttons too: on a phone the message line is out of sight.
  setText($('save-said'), `Saved ${name}.`);
  $('save-said').scrollIntoView({ block: 'nearest' });
}

// ---------------------------------------------------------------- name

const characters = (text) => Array.from(text).length;

// The device name's rules are the converter's: typing stops at the longest
// name, and saving waits for 1 to 39 characters the PV can show, not all
// blanks; the hint says what is wrong.
async function checkName(opening = 0) {
  const text = $('name').value;
  const answer = await state.engine.request('name', { text }, [], opening);
  if (answer.result.cancelled) return;
  if (text !== $('name').value) return; // typed on meanwhile
  const described = await state.engine.request('deviceName', { text });
  const { length } = described.result;
  const most = state.options.maximumNameLength;
  state.deviceNameLength = length;
  state.nameProblem = answer.result.nameProblem || '';
  let hint;
  if (state.picture === 'none' && length === 0) hint = 'Open a picture first: its file name is proposed here as the PV file name.';
  else if (length === 0) hint = `Type a PV file name of 1 to ${most} characters to save as KGS file.`;
  else if (length > most) hint = `The PV file name has ${length} characters; the PV takes at most ${most}.`;
  else if (state.nameProblem) hint = `PV file name: ${state.nameProblem}`;
  else if (state.picture === 'waiting') hint = 'Choose how to make the picture square (above) to save it.';
  else if (state.picture !== 'open') hint = 'Open a picture to save it as KGS file.';
  else hint = `The name the PV shows: 1 to ${most} characters.`;
  $('name-hint').textContent = hint;
  const waitingForPicture = state.picture === 'none' && length === 0;
  $('name-hint').classList.toggle('error', !waitingForPicture && (Boolean(state.nameProblem) || length === 0 || length > most));
  updateEnabled();
  updateCommand();
}

// ---------------------------------------------------------------- command line

// The command line follows the document a moment after the last change:
// asked for at every change, it would queue work in the engine ahead of the
// next preview step.
let commandTimer = 0;
function updateCommand() {
  clearTimeout(commandTimer);
  commandTimer = setTimeout(writeCommand, 120);
}

// The converter's command that writes what Save as KGS file downloads,
// output named, from the document.
async function writeCommand() {
  clearTimeout(commandTimer);
  // While a field shows a refused value, no command says what the fields show.
  if (state.picture !== 'open' || refusedValue()) { $('command').value = ''; return; }
  const answer = await state.engine.request('command', { kind: 'kgs' });
  if (answer.result.error) return;
  $('command').value = answer.result.text;
}

// ---------------------------------------------------------------- inspector

async function inspect(x, y) {
  state.inspected = { x, y };
  placeInspectMark();
  if (state.inspecting) { state.inspectAgain = true; return; }
  state.inspecting = true;
  const answer = await state.engine.request('inspect', { x, y });
  state.inspecting = false;
  const r = answer.result;
  $('inspector').textContent = r.ok
    ? `Position: x ${r.x}, y ${r.y}; Original: blue ${r.blue}, green ${r.green}, red ${r.red}; `
      + `Adjusted intensity: ${r.intensity.toFixed(2)}; Level ${r.level}, gray ${r.gray}`
    : 'Point at the picture, or focus it and use the arrow keys, to see one pixel.';
  if (state.inspectAgain) { state.inspectAgain = false; inspect(state.inspected.x, state.inspected.y); }
}

// The inspected pixel moved by keys, or the view zoomed, stays in sight:
// the large view scrolls to it, and the page too where it must.
function showInspected() {
  const mark = $('inspect-mark');
  if (!mark.hidden) mark.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function placeInspectMark() {
  const mark = $('inspect-mark');
  if (!state.inspected || state.picture !== 'open') { setProperty(mark, 'hidden', true); return; }
  const zoom = currentZoom();
  setProperty(mark, 'hidden', false);
  setProperty(mark.style, 'left', `${state.inspected.x * zoom}px`);
  setProperty(mark.style, 'top', `${state.inspected.y * zoom}px`);
  setProperty(mark.style, 'width', `${zoom}px`);
  setProperty(mark.style, 'height', `${zoom}px`);
}

// ---------------------------------------------------------------- controls

// Why each save is not possible now, or '': the disabled buttons say it.
function saveProblem(kind, refused = refusedValue()) {
  if (state.opening) return `Opening ${state.opening}\u2026`;
  if (state.picture === 'none') return 'Open a picture first.';
  if (state.picture === 'waiting') return state.waiting ? state.waiting.message : 'The picture waits for a fit.';
  if (!state.converted) return 'Converting\u2026';
  if (refused) return refused;
  if (kind === 'kgs') {
    const most = state.options ? state.options.maximumNameLength : 39;
    if (state.deviceNameLength < 1 || state.deviceNameLength > most) return `Type a PV file name of 1 to ${most} characters.`;
    if (state.nameProblem) return `PV file name: ${state.nameProblem}`;
  }
  return '';
}

// While a field shows a value the document refused, what would be saved is
// not what the field shows: saving waits until it is corrected, or taken
// back with Escape.
function refusedValue() {
  const field = document.querySelector('[data-key][aria-invalid=true]');
  if (!field) return '';
  const place = errorPlaceOf(field.dataset.key);
  return `Correct the refused value first (${place ? place.textContent : field.value}), or press Escape in its field.`;
}

function updateEnabled() {
  const refused = refusedValue();
  for (const [id, kind] of [['save-kgs', 'kgs'], ['save-bmp', 'bmp'], ['save-png', 'png']]) {
    const problem = saveProblem(kind, refused);
    setProperty($(id), 'disabled', Boolean(problem));
    setProperty($(id), 'title', problem);
  }
  setProperty($('spread'), 'disabled', state.picture !== 'open');
  for (const [id, steps, nothing, keys] of [['undo', history.past, 'Nothing to undo', 'Ctrl+Z'],
    ['redo', history.future, 'Nothing to redo', 'Ctrl+Shift+Z or Ctrl+Y']]) {
    setProperty($(id), 'disabled', !state.ready || steps.length === 0);
    setProperty($(id), 'title', steps.length ? `${id === 'undo' ? 'Undo' : 'Redo'} the last change of the settings (${keys})` : nothing);
  }
  setProperty($('copy-command'), 'disabled', state.picture !== 'open' || Boolean(refused));
  setProperty($('copy-command'), 'title', refused);
  setProperty($('save-settings'), 'disabled', Boolean(refused));
  setProperty($('save-settings'), 'title', refused);
  setProperty($('rechoose'), 'hidden', !(state.picture !== 'none' && !state.devicePicture && state.fitChoice === 'choose'));
  const dithering = $('dithering').checked;
  for (const id of ['method', 'serpentine', 'strength', 'linear']) setProperty($(id), 'disabled', !dithering);
  setText($('dither-note'), dithering ? ''
    : 'Dithering is off: the "Dithering" box is unchecked. The choices above apply once it is checked.');
}

function setBefore(shown) {
  if (state.before === shown) return;
  state.before = shown;
  $('before').setAttribute('aria-pressed', String(shown));
  setText($('before-hint'), shown ? 'showing the stretched original'
    : touchOnly() ? 'hold Before to see the original' : 'hold Before, or the B key, to see the original');
  drawLarge();
}

// A number field is a text field that sends what was typed as it is, so
// that a refusal quotes the number typed, however large; the arrow keys
// step it within its range.
function setRange(field, low, high, step = Number(field.dataset.step || 1)) {
  Object.assign(field.dataset, { min: low, max: high, step });
  field.setAttribute('aria-valuemin', String(low));
  field.setAttribute('aria-valuemax', String(high));
  field.inputMode = low >= 0 ? (Number.isInteger(step) ? 'numeric' : 'decimal') : 'text';
  field.spellcheck = false;
}

function showValueNow(field) {
  const value = Number(field.value);
  if (field.value.trim() !== '' && Number.isFinite(value)) field.setAttribute('aria-valuenow', String(value));
  else field.removeAttribute('aria-valuenow');
}

function numberInput(id, low, high) {
  const field = document.createElement('input');
  Object.assign(field, { type: 'text', id, autocomplete: 'off' });
  field.setAttribute('role', 'spinbutton');
  setRange(field, low, high, 1);
  return field;
}

function stepNumber(event) {
  const field = event.target;
  const steps = { ArrowUp: 1, ArrowDown: -1, PageUp: 10, PageDown: -10 }[event.key];
  if (!steps || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  const { min, max, step } = field.dataset;
  const value = Number(field.value);
  if (field.value.trim() === '' || !Number.isFinite(value)) return;
  const decimals = (String(step).split('.')[1] || '').length;
  const stepped = Math.min(Number(max), Math.max(Number(min), value + steps * Number(step)));
  field.value = String(Number(stepped.toFixed(decimals)));
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function buildControls(options) {
  // The file picker offers the formats of the engine's table.
  $('open').accept = options.accept;
  for (const method of options.methods) $('method').add(new Option(method.title, method.name));
  const stretchTitles = { bilinear: 'Bilinear', area: 'Area average' };
  for (const name of options.stretches) $('stretch').add(new Option(stretchTitles[name] || name, name));
  const grays = $('grays');
  for (let i = 0; i < 8; ++i) {
    const label = document.createElement('label');
    label.textContent = `Level ${i}`;
    const field = numberInput(`gray-${i}`, 0, 255);
    field.dataset.key = 'grays';
    label.append(field);
    grays.append(label);
  }
  for (let i = 1; i <= 6; ++i) {
    const label = document.createElement('label');
    label.textContent = `Mix for level ${i}`;
    const field = numberInput(`panel-${i}`, 1, 12);
    field.placeholder = 'not measured';
    label.append(field);
    $('panel-numbers').append(label);
  }
  const [cMin, cMax] = options.contrast;
  const [bMin, bMax] = options.brightness;
  for (const [id, low, high] of [['contrast', cMin, cMax], ['brightness', bMin, bMax]]) {
    setRange($(id), low, high);
    Object.assign($(`${id}-slider`), { min: low, max: high });
  }
  for (const field of controlsOf('factors')) setRange(field, -options.maximumFactor, options.maximumFactor);
  setRange($('strength'), 0, 100);
  for (const preset of options.presets) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = `preset-${preset.name}`;
    button.textContent = preset.title;
    button.title = preset.name === 'classic' ? 'The dithering and stretch every conversion starts with'
      : 'Direct binary search in linear light: the result that looks closest to the picture';
    button.dataset.settings = preset.settings;
    $('presets').append(button);
  }
  const tones = options.tones;
  for (const id of ['black', 'white']) setRange($(id), tones.lowest, tones.highest);
  setRange($('gamma'), tones.gamma[0], tones.gamma[1]);
  for (let zoom = 1; zoom <= 8; ++zoom) $('zoom').add(new Option(`${zoom}x`, String(zoom)));
  $('zoom').add(new Option('Fit', '0'));
  $('zoom').value = '0';
  const mark = document.createElement('div');
  mark.id = 'inspect-mark';
  mark.hidden = true;
  $('large-view').after(mark);
}

function wireControls() {
  $('open').addEventListener('change', async (event) => {
    const files = Array.from(event.target.files);
    await openFiles(files);
    event.target.value = '';
  });
  // Every setting goes to the document at once, which takes it whole or
  // refuses it; the stretch fits the open picture again there.
  document.querySelectorAll('[data-key]').forEach((control) => {
    const key = control.dataset.key;
    control.addEventListener(control.tagName === 'SELECT' ? 'change' : 'input', () => changeSetting(key));
  });
  for (const id of ['contrast', 'brightness']) {
    $(`${id}-slider`).addEventListener('input', (event) => {
      $(id).value = event.target.value;
      changeSetting(id);
    });
  }
  $('fit').addEventListener('change', () => setFit($('fit').value));
  $('rechoose').addEventListener('click', () => setFit('choose'));
  $('reset').addEventListener('click', async () => {
    const result = await changeDocument('reset', {});
    if (result.error) return;
    takeBackRefused();
    updateEnabled();
    showMessage(`The settings are the defaults again. ${undoWords()} takes it back.`);
  });
  $('batch-kind').addEventListener('change', () => storage.set(remembered.batch, $('batch-kind').value));
  $('undo').addEventListener('click', () => stepHistory(-1));
  $('redo').addEventListener('click', () => stepHistory(1));
  $('forget').addEventListener('click', () => {
    for (const key of Object.values(remembered)) storage.remove(key);
    setText($('forget-said'), 'Forgotten: the next visit starts with the defaults, unless you change something before you leave.');
  });
  $('spread').addEventListener('click', async () => {
    if (await spreadLevels()) showMessage(`Spread levels: black point ${state.engineValues.black}, white point ${state.engineValues.white}. `
      + `${undoWords()} or Reset takes it back.`);
  });
  // A preset is the settings file lines it sets: only those change.
  $('presets').addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (button) changeDocument('load', { text: button.dataset.settings });
  });
  $('calibration-picture').addEventListener('click', async () => {
    const answer = await state.engine.request('calibrationPicture', { kind: 'kgs' });
    if (answer.result.error) { showMessage(answer.result.error, true); return; }
    download('calibration.kgs', answer.file, 'application/octet-stream');
    showMessage('Saved calibration.kgs.');
  });
  // The grays the six numbers give, taken as a change of the document;
  // all six are needed, an empty field is no measurement.
  $('panel-apply').addEventListener('click', async () => {
    const fields = Array.from({ length: 6 }, (_, i) => $(`panel-${i + 1}`));
    const empty = fields.filter((field) => field.value.trim() === '');
    if (empty.length) {
      setText($('panel-error'), `Type all six numbers: ${empty.map((field) => field.closest('label').firstChild.data.trim()).join(', ')} `
        + `${empty.length === 1 ? 'is' : 'are'} not measured yet.`);
      empty[0].focus();
      return;
    }
    setText($('panel-error'), '');
    history.lastKey = null;
    const result = await changeDocument('setGrays', { numbers: fields.map((field) => field.value).join(',') });
    setText($('panel-error'), result.panelError || '');
  });
  $('save-kgs').addEventListener('click', () => save('kgs'));
  $('save-bmp').addEventListener('click', () => save('bmp'));
  $('save-png').addEventListener('click', () => save('png'));
  $('save-settings').addEventListener('click', () => {
    download('shadeport-settings.ini', new TextEncoder().encode(state.settingsText), 'text/plain');
    showMessage('Saved shadeport-settings.ini.');
  });
  $('load-settings').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    const answer = await state.engine.request('load', { text: await file.text(), takeBack: true });
    const { result } = answer;
    if (result.error) { showMessage(`${file.name}: ${result.error}`, true); return; }
    if (answer.picture) drawOriginal(answer.picture);
    showDocument(result);
    showRefusals(answer.document);
    // Refused whole: nothing changed, and the message says which line.
    if (result.refused) {
      showMessage(`${file.name}: ${result.refused.message}`, true);
      return;
    }
    takeBackRefused();
    updateEnabled();
    storage.set(remembered.fit, state.fitChoice);
    showMessage(`Loaded ${file.name}.`);
    if (state.picture === 'waiting') await offerFit();
    requestConversion();
    updateCommand();
  });
  $('copy-command').addEventListener('click', async () => {
    await writeCommand();
    const field = $('command');
    try {
      await navigator.clipboard.writeText(field.value);
      setText($('command-said'), 'The command line is on the clipboard.');
    } catch {
      field.focus();
      field.select();
      setText($('command-said'), document.execCommand('copy') ? 'The command line is on the clipboard.'
        : 'Copy the selected command line with Ctrl+C.');
    }
  });
  $('name').addEventListener('input', () => {
    const field = $('name');
    const length = characters(field.value);
    if (length > state.options.maximumNameLength && length >= characters(state.nameBefore)) {
      const cursor = Math.max(0, field.selectionStart - (field.value.length - state.nameBefore.length));
      field.value = state.nameBefore;
      field.setSelectionRange(cursor, cursor);
    }
    state.nameBefore = field.value;
    checkName();
  });
  document.addEventListener('keydown', (event) => {
    if (event.target.getAttribute && event.target.getAttribute('role') === 'spinbutton') stepNumber(event);
  });
  // Escape in a settings field takes back a refused value for the value in
  // use, one already shown or one still on its way to the document.
  document.addEventListener('keydown', async (event) => {
    const key = event.target.dataset && event.target.dataset.key;
    if (event.key !== 'Escape' || !key || !event.target.matches('input[type=text]')) return;
    const shown = event.target.getAttribute('aria-invalid') === 'true';
    if (!shown && !state.pendingKeys.get(key) && readKey(key) === state.engineValues[key]) return;
    event.preventDefault();
    history.lastKey = null;
    const result = await changeDocument('takeBack', { key });
    if (result.error || result.cancelled) return;
    takeBackRefused(key);
    updateEnabled();
  });
  $('zoom').addEventListener('change', () => {
    state.zoom = Number($('zoom').value);
    storage.set(remembered.zoom, String(state.zoom));
    drawLarge();
    if (state.inspected) showInspected();
  });
  // Before shows the original while it is held, by mouse or finger; from
  // the keyboard it is switched, as B is held.
  const before = $('before');
  before.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    before.setPointerCapture(event.pointerId);
    setBefore(true);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) before.addEventListener(type, () => setBefore(false));
  before.addEventListener('contextmenu', (event) => event.preventDefault());
  const holdKey = (event) => event.key === ' ' || event.key === 'Enter';
  before.addEventListener('keydown', (event) => { if (holdKey(event)) { event.preventDefault(); setBefore(true); } });
  before.addEventListener('keyup', (event) => { if (holdKey(event)) { event.preventDefault(); setBefore(false); } });
  before.addEventListener('blur', () => setBefore(false));
  // Assistive technology clicks without a key or a pointer: that switches.
  before.addEventListener('click', (event) => { if (event.detail === 0) setBefore(!state.before); });
  const view = $('large-view');
  const pixelAt = (event) => {
    const box = view.getBoundingClientRect();
    return { x: Math.floor((event.clientX - box.left) * 160 / box.width), y: Math.floor((event.clientY - box.top) * 146 / box.height) };
  };
  view.addEventListener('pointermove', (event) => { if (state.converted) { const p = pixelAt(event); inspect(p.x, p.y); } });
  view.addEventListener('pointerdown', (event) => { if (state.converted) { const p = pixelAt(event); inspect(p.x, p.y); } });
  view.addEventListener('keydown', (event) => {
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1],
      Home: [-160, 0], End: [160, 0], PageUp: [0, -10], PageDown: [0, 10] };
    if (!moves[event.key] || !state.converted) return;
    event.preventDefault();
    const at = state.inspected || { x: 80, y: 73 };
    const step = event.shiftKey && event.key.startsWith('Arrow') ? 10 : 1;
    inspect(Math.min(159, Math.max(0, at.x + moves[event.key][0] * step)),
      Math.min(145, Math.max(0, at.y + moves[event.key][1] * step)));
    showInspected();
  });
  view.addEventListener('focus', () => { if (state.converted && !state.inspected) inspect(80, 73); });
  // Holding B shows the original, wherever the focus is but in a text field.
  const typing = (target) => target.matches('input[type=text], input[type=number], textarea, select');
  document.addEventListener('keydown', (event) => {
    if ((event.key === 'b' || event.key === 'B') && !event.ctrlKey && !event.metaKey && !event.altKey && !typing(event.target)) {
      setBefore(true);
    }
  });
  // The desktop program's shortcuts. Undo and redo are the page's
  // wherever the focus is: a field's own undo would take back typing in
  // another field behind the page's back.
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || document.querySelector('dialog[open]')) return;
    const key = event.key.toLowerCase();
    let run;
    if (key === 'o' && !event.shiftKey) run = () => $('open').click();
    else if (key === 's') run = () => saveOrSayWhy(event.shiftKey ? 'bmp' : 'kgs');
    else if (key === 'z') run = () => stepHistory(event.shiftKey ? 1 : -1);
    else if (key === 'y' && !event.shiftKey) run = () => stepHistory(1);
    if (!run) return;
    event.preventDefault();
    run();
  });
  // The browser's Undo and Redo from a menu are the page's too.
  document.addEventListener('beforeinput', (event) => {
    if (event.inputType !== 'historyUndo' && event.inputType !== 'historyRedo') return;
    event.preventDefault();
    if (!document.querySelector('dialog[open]')) stepHistory(event.inputType === 'historyUndo' ? -1 : 1);
  });
  document.addEventListener('keyup', (event) => { if (event.key === 'b' || event.key === 'B') setBefore(false); });
  window.addEventListener('blur', () => setBefore(false));
  // Another tab of the page remembered other settings: this tab takes
  // them, so that neither's change is lost when the other changes again.
  window.addEventListener('storage', async (event) => {
    // Forgotten settings (Forget, or the defaults again) leave this tab's as they are.
    if (event.key !== remembered.settings || event.newValue === null || !state.ready) return;
    const text = conversionTextOf(event.newValue);
    if (text === state.conversionText) return;
    history.lastKey = null;
    const result = await changeDocument('load', { text, takeBack: true });
    if (result.error || result.refused || result.cancelled) return;
    takeBackRefused();
    updateEnabled();
    showMessage(`The settings were changed in another tab of this page; this tab has them too now. ${undoWords()} takes it back.`);
  });
  window.matchMedia('(max-width: 899px)').addEventListener('change', placeSave);
  window.addEventListener('resize', () => { state.largeRoom = null; if (state.zoom === 0) drawLarge(); });

  // Files dropped anywhere on the page, or a picture pasted.
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    ++depth;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; document.body.classList.remove('dragging'); } });
  document.addEventListener('dragover', (event) => { event.preventDefault(); event.dataTransfer.dropEffect = 'copy'; });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove('dragging');
    if (event.dataTransfer.files.length) openFiles(event.dataTransfer.files);
  });
  document.addEventListener('paste', (event) => {
    if (typing(event.target)) return;
    const files = Array.from(event.clipboardData.files);
    if (files.length) { event.preventDefault(); openFiles(files); }
  });
}

// ---------------------------------------------------------------- start

async function start() {
  try {
    state.engine = await startEngine(noteAnswer);
    const { result } = await state.engine.request('options');
    state.options = result;
    state.defaults = parseSettings(result.defaults);
    state.defaultConversionText = conversionTextOf(result.defaults);
    state.keys = result.settings.filter(Boolean).map((setting) => setting.key);
    buildControls(result);
    placeSave();
    setBefore(true);
    setBefore(false);
    showDocument(await restoreLastVisit());
    wireControls();
    checkName();
    drawLarge();
    document.body.dataset.engine = state.engine.where;
    state.ready = true;
    for (const column of document.querySelectorAll('.column')) column.inert = false;
    $('starting').hidden = true;
    updateEnabled();
    setBusy(false);
  } catch (error) {
    $('starting').textContent = `The converter could not start in this browser: ${error.message || error}`;
    $('starting').classList.add('error');
    document.body.dataset.state = 'failed';
  }
}

// The settings, the non-square choice, the zoom and what a batch makes, as
// this browser remembers them from the last visit. Settings the engine
// refuses (say, of another version) are forgotten.
async function restoreLastVisit() {
  const zoom = Number(storage.get(remembered.zoom));
  if (Number.isInteger(zoom) && zoom >= 0 && zoom <= 8) {
    state.zoom = zoom;
    $('zoom').value = String(zoom);
  }
  const batch = storage.get(remembered.batch);
  if ($('batch-kind').querySelector(`option[value="${batch}"]`)) $('batch-kind').value = batch;
  const settings = storage.get(remembered.settings);
  if (settings) {
    const loaded = await state.engine.request('load', { text: conversionTextOf(settings) });
    if (loaded.result.error || loaded.result.refused) storage.remove(remembered.settings);
  }
  const fit = storage.get(remembered.fit);
  const answer = fit && fit !== 'square'
    ? await state.engine.request('fit', { choice: fit })
    : await state.engine.request('name', { text: '' });
  return answer.result;
}

// What a change of the settings leaves for the next visit: the settings
// unlike the defaults, or nothing.
function rememberSettings() {
  if (state.conversionText === state.defaultConversionText) storage.remove(remembered.settings);
  else storage.set(remembered.settings, state.conversionText);
}

// About answers before the engine has started too.
$('about').addEventListener('click', () => $('about-box').showModal());
$('about-close').addEventListener('click', () => $('about-box').close());
start();
