// The engine's side of the page: runs in a Web Worker started from a Blob
// (the engine's glue code comes first in the same Blob), or on the page's
// own thread where a worker is refused. It only moves bytes into the
// engine's in-memory file system, calls web/api.cpp and hands back what the
// engine answered, drew or wrote.
'use strict';

// A read of a mounted File costs the same whether it takes 8 KiB or some
// MiB: the decoders ask for a few KiB at a time, so each read of a File
// takes a piece this large and the reads after it are served from that
// piece. A piece belongs to its file's node, and goes with it.
const filePiece = 4 << 20;

function readInPieces(workerfs) {
  if (!workerfs) return;
  const { stream_ops: operations } = workerfs;
  operations.read = (stream, buffer, offset, length, position) => {
    const { node } = stream;
    if (position >= node.size || length <= 0) return 0;
    const end = Math.min(node.size, position + length);
    let piece = node.piece;
    if (!piece || position < piece.start || end > piece.start + piece.bytes.length) {
      const stop = Math.min(node.size, Math.max(end, position + filePiece));
      piece = { start: position, bytes: new Uint8Array(workerfs.reader.readAsArrayBuffer(node.contents.slice(position, stop))) };
      // A read as long as a piece is taken whole and kept for no other.
      if (stop - position > filePiece) {
        buffer.set(piece.bytes, offset);
        return piece.bytes.length;
      }
      node.piece = piece;
    }
    // A file that shrank since it was chosen gives a short read.
    const got = piece.bytes.subarray(position - piece.start, end - piece.start);
    buffer.set(got, offset);
    return got.length;
  };
}

// The settings without the fit and the square: those belong to the picture
// being opened, and are neither undone nor remembered with the rest.
const conversionTextOf = (settings) => settings.split('\n')
  .filter((line) => !line.startsWith('fit=') && !line.startsWith('square=')).join('\n');

function shadeportServer(engine) {
  const call = (name, types, args) => JSON.parse(engine.ccall(name, 'string', types, args));
  const work = '/work';
  engine.FS.mkdir(work);
  let serial = 0;
  readInPieces(engine.FS.filesystems.WORKERFS);

  // A file of the user's under its own name (the engine tells the kind by
  // the name), in a folder of its own so that names never meet; its path.
  // A File or Blob (in a worker) is mounted where it lies: the engine reads
  // it piece by piece as it decodes, tells a file that is no picture from
  // its first bytes, and nothing of it stays once its folder is removed.
  // Bytes (on the page's thread, which cannot read a Blob at once) are
  // written into memory.
  function placeFile(name, bytes) {
    const folder = `${work}/${++serial}`;
    engine.FS.mkdir(folder);
    try {
      if (typeof Blob !== 'undefined' && bytes instanceof Blob)
        engine.FS.mount(engine.FS.filesystems.WORKERFS, { blobs: [{ name, data: bytes }] }, folder);
      else engine.FS.writeFile(`${folder}/${name}`, new Uint8Array(bytes));
    } catch (error) {
      removeFolder(folder);
      throw error;
    }
    return `${folder}/${name}`;
  }

  function removeFolder(folder) {
    if (engine.FS.lookupPath(folder).node.mount.mountpoint === folder) engine.FS.unmount(folder);
    else for (const entry of engine.FS.readdir(folder))
      if (entry !== '.' && entry !== '..') engine.FS.unlink(`${folder}/${entry}`);
    engine.FS.rmdir(folder);
  }

  const folderOf = (path) => path.slice(0, path.lastIndexOf('/'));

  // A copy of the RGBA rows the engine drew (0 original, 1 result, 2 the
  // picture a square is chosen on), ready to be moved to the page. A preview
  // step hands back the page's spare buffer to copy into: a new buffer for
  // every step costs more than the copy.
  function pixels(which, spare) {
    const address = engine._sp_pixels(which);
    const length = engine._sp_pixelsLength(which);
    if (spare && spare.byteLength === length) {
      new Uint8Array(spare).set(engine.HEAPU8.subarray(address, address + length));
      return spare;
    }
    return engine.HEAPU8.slice(address, address + length).buffer;
  }

  // Calls an engine function that writes the file at `path`, and hands the
  // file over, read back and removed.
  function writtenBy(path, name, types, args) {
    const result = call(name, types, args);
    if (result.error) {
      if (engine.FS.analyzePath(path).exists) engine.FS.unlink(path);
      return { result };
    }
    const file = engine.FS.readFile(path).buffer;
    engine.FS.unlink(path);
    return { result, file, transfer: [file] };
  }

  // The open picture's file stays in the engine's file system while it is
  // the document's: the fit, the square and the stretch read it again.
  let openFolder = null;

  // What the page needs beside the engine to keep the document in the order
  // it was asked: the settings before each change (undo and redo), the
  // values refused and not yet corrected or taken back, and the last reply,
  // so that a request answers without asking the engine again.
  const kept = {
    past: [],
    future: [],
    most: 100,
    conversion: null,  // the settings without the fit and the square
    refused: new Map(), // key -> the refusal of the value its field shows
    reply: null,
    historyChanged: false,
    file: null,        // { name, bytes } of the open picture
  };

  // Records what a reply changed. `how.merge`: one more key typed into the
  // field of the change before; `how.replay`: undo and redo move the
  // history themselves.
  function keep(result, how = {}) {
    if (result.error || typeof result.settings !== 'string') return;
    kept.reply = result;
    const conversion = conversionTextOf(result.settings);
    if (kept.conversion !== null && conversion !== kept.conversion && !how.replay) {
      if (!how.merge || !kept.past.length) {
        kept.past.push(kept.conversion);
        if (kept.past.length > kept.most) kept.past.shift();
      }
      kept.future = [];
      kept.historyChanged = true;
    }
    kept.conversion = conversion;
  }

  // The first refusal still shown, as saves and batches say it.
  function refusedProblem() {
    const [refusal] = kept.refused.values();
    return refusal ? `Correct the refused value first (${refusal.message}), or press Escape in its field.` : '';
  }

  // What the document answers after a change, with the original's rows when
  // it was fitted anew, and what the page keeps of it to start the engine
  // afresh without losing anything.
  function documentAnswer(result, how) {
    keep(result, how);
    const answer = { result };
    answer.document = {
      settings: kept.reply ? kept.reply.settings : '',
      fit: kept.reply ? kept.reply.fit : 'square',
      name: kept.reply ? kept.reply.name : '',
      undo: kept.past.length,
      redo: kept.future.length,
      refused: Array.from(kept.refused.values()),
    };
    if (kept.historyChanged) {
      answer.document.history = { past: kept.past.slice(), future: kept.future.slice() };
      kept.historyChanged = false;
    }
    if (result.error || !result.redrawn) return answer;
    answer.picture = pixels(0);
    answer.transfer = [answer.picture];
    return answer;
  }

  // The last reply again, nothing redrawn.
  const lastReply = () => ({ ...(kept.reply || { settings: '', fit: 'square', picture: 'none' }), redrawn: false });

  function openFile(name, bytes) {
    let folder = null;
    let result;
    try {
      const path = placeFile(name, bytes);
      folder = folderOf(path);
      result = call('sp_open', ['string'], [path]);
    } catch (error) {
      result = { error: String(error && error.message || error) };
    }
    const gone = result.error ? folder : openFolder;
    if (!result.error) {
      openFolder = folder;
      kept.file = { name, bytes };
    }
    if (gone) removeFolder(gone);
    return result;
  }

  function changeKey(key, value, merge) {
    const result = call('sp_change', ['string', 'string'], [key, value]);
    if (!result.error) {
      if (result.refused) kept.refused.set(key, result.refused);
      else kept.refused.delete(key);
    }
    return documentAnswer(result, { merge });
  }

  const operations = {
    options: () => ({ result: call('sp_options', [], []) }),
    open: ({ name, bytes }) => documentAnswer(openFile(name, bytes)),
    change: ({ key, value, merge }) => changeKey(key, value, merge),
    // A settings text: a file (its refusal changes nothing), a preset, or
    // the settings remembered from the last visit. `takeBack`: every field
    // shows the value in use again once it is taken.
    load({ text, takeBack }) {
      const result = call('sp_loadSettings', ['string'], [text]);
      if (takeBack && !result.error && !result.refused) kept.refused.clear();
      return documentAnswer(result);
    },
    reset() {
      const result = call('sp_reset', [], []);
      if (!result.error) kept.refused.clear();
      return documentAnswer(result);
    },
    // Undo (-1) or redo (+1) of the settings, in the order asked.
    history({ direction }) {
      const [from, to] = direction < 0 ? [kept.past, kept.future] : [kept.future, kept.past];
      if (!from.length) return documentAnswer({ ...lastReply(), nothing: true });
      const text = from.pop();
      to.push(kept.conversion);
      kept.historyChanged = true;
      const result = call('sp_loadSettings', ['string'], [text]);
      if (!result.error) kept.refused.clear();
      return documentAnswer(result, { replay: true });
    },
    // Escape in a field: its refused value is forgotten, the value in use stays.
    takeBack({ key }) {
      if (key) kept.refused.delete(key);
      else kept.refused.clear();
      return documentAnswer(lastReply());
    },
    // The grays a panel's six mixes give, set as a change of the document;
    // numbers that give no grays change nothing.
    setGrays({ numbers, merge }) {
      const grays = call('sp_panelGrays', ['string'], [numbers]);
      if (grays.error) {
        const answer = documentAnswer(lastReply());
        answer.result.panelError = grays.error;
        return answer;
      }
      return changeKey('grays', grays.grays, merge);
    },
    state: () => documentAnswer(lastReply()),
    fit: ({ choice }) => documentAnswer(call('sp_setFit', ['string'], [choice])),
    square: ({ left, top, side }) => documentAnswer(call('sp_chooseSquare', ['number', 'number', 'number'], [left, top, side])),
    name: ({ text }) => documentAnswer(call('sp_setName', ['string'], [text])),
    spread: () => documentAnswer(call('sp_spreadLevels', [], [])),
    // The document's settings as a batch takes them, after every change
    // asked before; none while a field shows a refused value.
    batchSettings: () => {
      const problem = refusedProblem();
      return { result: problem ? { error: problem, refusedField: true } : { settings: lastReply().settings, fit: lastReply().fit } };
    },
    // A new engine given the document the stopped one had: its settings and
    // fit, the open picture, its name, its history and its refusals.
    restore({ settings, fit, file, name, past, future, refused }) {
      let result = call('sp_loadSettings', ['string'], [settings]);
      if (fit === 'choose' && !/\nfit=chosen\n/.test(settings)) result = call('sp_setFit', ['string'], ['choose']);
      if (file) result = openFile(file.name, file.bytes);
      if (!result.error) result = call('sp_setName', ['string'], [name]);
      kept.past = past.slice();
      kept.future = future.slice();
      kept.refused = new Map(refused.map((refusal) => [refusal.key, refusal]));
      kept.historyChanged = true;
      kept.conversion = null;
      return documentAnswer(result);
    },
    whole({ shownSide }) {
      const result = call('sp_whole', ['number'], [shownSide]);
      if (result.error) return { result };
      const picture = pixels(2);
      return { result, picture, transfer: [picture] };
    },
    convert({ spare }) {
      const result = call('sp_convert', [], []);
      if (result.error) return { result };
      const picture = pixels(1, spare);
      return { result, picture, transfer: [picture] };
    },
    inspect: ({ x, y }) => ({ result: call('sp_inspect', ['number', 'number'], [x, y]) }),
    command: ({ kind }) => ({ result: call('sp_commandLine', ['string', 'string'], [kind, '']) }),
    deviceName: ({ text }) => ({ result: call('sp_deviceName', ['string'], [text]) }),
    save({ kind }) {
      const problem = refusedProblem();
      if (problem) return { result: { error: problem, refusedField: true } };
      const path = `${work}/saved.${kind}`;
      return writtenBy(path, 'sp_save', ['string', 'string'], [kind, path]);
    },
    convertFile({ name, bytes, settings, kind = 'kgs' }) {
      const input = placeFile(name, bytes);
      try {
        const output = `${work}/converted.${kind}`;
        return writtenBy(output, 'sp_convertFile', ['string', 'string', 'string', 'string'], [input, settings, output, kind]);
      } finally {
        removeFolder(folderOf(input));
      }
    },
    panelGrays: ({ numbers }) => ({ result: call('sp_panelGrays', ['string'], [numbers]) }),
    calibrationPicture({ kind }) {
      const path = `${work}/calibration.${kind}`;
      return writtenBy(path, 'sp_saveCalibrationPicture', ['string', 'string'], [path, kind]);
    },
    memory: () => ({ result: { bytes: engine.HEAPU8.buffer.byteLength } }),
  };

  return (operation, args) => {
    const started = performance.now();
    const answer = operations[operation](args || {});
    answer.milliseconds = performance.now() - started;
    return answer;
  };
}

if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  const serving = createShadeportEngine().then(shadeportServer);
  serving.then(() => postMessage({ ready: true }), (error) => postMessage({ failed: String(error) }));
  self.onmessage = async ({ data }) => {
    const serve = await serving;
    let answer;
    try {
      answer = serve(data.operation, data.args);
    } catch (error) {
      answer = { result: { error: String(error && error.message || error) } };
    }
    postMessage({ id: data.id, ...answer, transfer: undefined }, answer.transfer || []);
  };
}
