// The ES module form: the same names, and the module object as the default.
export * from './desktop.js';
import * as desktop from './desktop.js';
export default desktop;
