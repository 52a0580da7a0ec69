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

  // What the document answers after a change, with the original's rows when
  // it was fitted anew.
  function documentAnswer(result) {
    if (result.error || !result.redrawn) return { result };
    const picture = pixels(0);
    return { result, picture, transfer: [picture] };
  }

  const operations = {
    options: () => ({ result: call('sp_options', [], []) }),
    open({ name, bytes }) {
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
      if (!result.error) openFolder = folder;
      if (gone) removeFolder(gone);
      return documentAnswer(result);
    },
    change: ({ key, value }) => documentAnswer(call('sp_change', ['string', 'string'], [key, value])),
    load: ({ text }) => documentAnswer(call('sp_loadSettings', ['string'], [text])),
    reset: () => documentAnswer(call('sp_reset', [], [])),
    fit: ({ choice }) => documentAnswer(call('sp_setFit', ['string'], [choice])),
    square: ({ left, top, side }) => documentAnswer(call('sp_chooseSquare', ['number', 'number', 'number'], [left, top, side])),
    name: ({ text }) => documentAnswer(call('sp_setName', ['string'], [text])),
    spread: () => documentAnswer(call('sp_spreadLevels', [], [])),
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
