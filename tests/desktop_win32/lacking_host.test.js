'use strict';
// ombrix/desktop in a host that does not export some of the Node-API
// functions it calls, run by tests/desktop_win32/run.js in a copy of
// node.exe whose export table no longer names them (OMBRIX_HOST_LACKS, a
// comma-separated list): the module must refuse to load, naming them,
// instead of ending the process at the first call of one.
const test = require('node:test');
const assert = require('node:assert/strict');

const lacking = process.env.OMBRIX_HOST_LACKS.split(',');

test('the module refuses to load in a host lacking Node-API functions it calls, naming them', () => {
  assert.throws(
    () => require(process.env.OMBRIX_DESKTOP_BINDING),
    (e) => {
      assert.equal(e.code, 'ERR_UNSUPPORTED');
      for (const name of lacking) assert.ok(e.message.includes(name), `${name} in "${e.message}"`);
      assert.ok(!/napi_create_function/.test(e.message), `only what is missing: "${e.message}"`);
      return true;
    },
  );
});
