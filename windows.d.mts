// The ES module form: the same names, and the module object as the default.
export * from './windows.js';
import * as ombrix from './windows.js';
export default ombrix;
