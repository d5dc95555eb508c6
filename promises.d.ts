/// <reference types="node" />
// Promise forms of the host build's asynchronous calls.

/** Captures the screen on the worker pool: resolves to a Buffer that owns
 * its memory (4 × width × height bytes, red, green, blue, 255), rejects
 * with the capture's Error. Rejects on darwin, whose build has no
 * asynchronous capture. */
export function captureScreen(): Promise<Buffer>;
