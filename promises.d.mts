// The ES module form: the same names.
export * from './promises.js';
