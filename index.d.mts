// The ES module form: the same names, and the module object as the default.
export * from './index.js';
import * as ombrix from './index.js';
export default ombrix;
