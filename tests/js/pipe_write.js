'use strict';
// A write of a Buffer into a named pipe whose reader reads nothing until
// told to: the write holds the Buffer's memory by its address while the
// event loop turns, as a write into a slow pipe or socket does.
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

// Starts the write of `data` into a new pipe `name` in `dir`; finish() lets
// the reader read and resolves with what the write returned (its byte
// count, or its error's message) and the bytes that arrived.
function pendingPipeWrite(dir, name, data) {
  const fifo = path.join(dir, name.replace(/ /g, '-'));
  execFileSync('mkfifo', [fifo]);
  // The reader opens the pipe at once, and reads it once told to.
  const reader = spawn('sh', ['-c', 'exec 3<"$1"; read go; cat <&3 > "$1.got"', 'sh', fifo], {
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  const fd = fs.openSync(fifo, 'w');
  const written = new Promise((resolve) =>
    fs.write(fd, data, 0, data.length, null, (error, n) => resolve(error ? error.message : n)),
  );
  return {
    async finish() {
      const exited = new Promise((resolve) => reader.once('exit', resolve));
      reader.stdin.end('go\n');
      const n = await written;
      fs.closeSync(fd);
      await exited;
      return { n, got: fs.readFileSync(fifo + '.got') };
    },
  };
}

// Turns the loop, collects, then makes eight captures with `capture()`,
// each painted over with its index: what could take memory freed meanwhile.
// Needs --expose-gc.
async function takeFreedMemory(capture) {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
  global.gc();
  const more = [];
  for (let i = 0; i < 8; i++) {
    const f = capture();
    f.data.fill(i);
    more.push(f);
  }
  return more;
}

module.exports = { pendingPipeWrite, takeFreedMemory };
