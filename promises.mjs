// Promise forms of the host build's asynchronous calls, as an ES module.
import { createRequire } from 'module';

export const { captureScreen } = createRequire(import.meta.url)('./promises.js');
