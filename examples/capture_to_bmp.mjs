// The BMP helper as an ES module: the same function as capture_to_bmp.js.
import { createRequire } from 'module';

export const { captureToBmp } = createRequire(import.meta.url)('./capture_to_bmp.js');
