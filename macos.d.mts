// The ES module form: the same names, and the module object as the default.
export * from './macos.js';
import * as ombrix from './macos.js';
export default ombrix;
