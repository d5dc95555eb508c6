// Promise forms of the host build's asynchronous calls, as an ES module.
import { createRequire } from 'node:module';

export const { captureScreen } = createRequire(import.meta.url)('./promises.js');
