// The engine's side of the page: runs in a Web Worker started from a Blob
// (the engine's glue code comes first in the same Blob), or on the page's
// own thread where a worker is refused. It only moves bytes into the
// engine's in-memory file system, calls web/api.cpp and hands back what the
// engine answered, drew or wrote.
'use strict';

function shadeportServer(engine) {
  const call = (name, types, args) => JSON.parse(engine.ccall(name, 'string', types, args));
  const work = '/work';
  engine.FS.mkdir(work);
  let serial = 0;

  // A file of the user's under its own name (the engine tells the kind by
  // the name), in a folder of its own so that names never meet. A File or
  // Blob (in a worker) is mounted where it lies: the engine reads it piece by
  // piece as it decodes, tells a file that is no picture from its first
  // bytes, and nothing of it stays after the call. Bytes (on the page's
  // thread, which cannot read a Blob at once) are written into memory.
  function withFile(name, bytes, use) {
    const folder = `${work}/${++serial}`;
    engine.FS.mkdir(folder);
    const blob = typeof Blob !== 'undefined' && bytes instanceof Blob;
    const where = blob ? `${folder}/in` : folder;
    let mounted = false;
    try {
      if (blob) {
        engine.FS.mkdir(where);
        engine.FS.mount(engine.FS.filesystems.WORKERFS, { blobs: [{ name, data: bytes }] }, where);
        mounted = true;
      } else engine.FS.writeFile(`${where}/${name}`, new Uint8Array(bytes));
      return use(`${where}/${name}`, folder);
    } finally {
      if (mounted) engine.FS.unmount(where);
      if (blob) engine.FS.rmdir(where);
      for (const entry of engine.FS.readdir(folder))
        if (entry !== '.' && entry !== '..') engine.FS.unlink(`${folder}/${entry}`);
      engine.FS.rmdir(folder);
    }
  }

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

  // A file the engine wrote, read back and removed.
  function written(path) {
    const bytes = engine.FS.readFile(path);
    engine.FS.unlink(path);
    return bytes.buffer;
  }

  const operations = {
    options: () => ({ result: call('sp_options', [], []) }),
    open({ name, bytes, fit, square, stretch, shownSide }) {
      return withFile(name, bytes, (path) => {
        let result;
        if (fit === 'choose') result = call('sp_openToChoose', ['string', 'string', 'number'], [path, stretch, shownSide]);
        else if (fit === 'chosen') {
          result = call('sp_openChosen', ['string', 'number', 'number', 'number', 'string'],
            [path, square.left, square.top, square.side, stretch]);
        } else result = call('sp_open', ['string', 'string', 'string'], [path, fit, stretch]);
        if (result.error) return { result };
        const picture = pixels(result.choose ? 2 : 0);
        return { result, picture, transfer: [picture] };
      });
    },
    choose({ left, top, side, stretch }) {
      const result = call('sp_chooseSquare', ['number', 'number', 'number', 'string'], [left, top, side, stretch]);
      if (result.error) return { result };
      const picture = pixels(0);
      return { result, picture, transfer: [picture] };
    },
    convert({ settings, spare }) {
      const result = call('sp_convert', ['string'], [settings]);
      if (result.error) return { result };
      const picture = pixels(1, spare);
      return { result, picture, transfer: [picture] };
    },
    inspect: ({ x, y }) => ({ result: call('sp_inspect', ['number', 'number'], [x, y]) }),
    spread: ({ settings }) => ({ result: call('sp_spreadLevels', ['string'], [settings]) }),
    readSettings: ({ text }) => ({ result: call('sp_readSettings', ['string'], [text]) }),
    converterOptions: ({ settings }) => ({ result: call('sp_converterOptions', ['string'], [settings]) }),
    deviceName: ({ text }) => ({ result: call('sp_deviceName', ['string'], [text]) }),
    save({ kind, name }) {
      const path = `${work}/saved.${kind}`;
      const result = kind === 'kgs'
        ? call('sp_saveDevicePicture', ['string', 'string'], [name, path])
        : call('sp_saveBitmap', ['string'], [path]);
      if (result.error) return { result };
      const file = written(path);
      return { result, file, transfer: [file] };
    },
    convertFile({ name, bytes, settings }) {
      return withFile(name, bytes, (path, folder) => {
        const output = `${folder}/converted.out`;
        const result = call('sp_convertFile', ['string', 'string', 'string'], [path, settings, output]);
        if (result.error) return { result };
        const file = engine.FS.readFile(output).buffer;
        return { result, file, transfer: [file] };
      });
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
