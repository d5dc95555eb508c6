// The ES module form: named imports and the default module object.
import ombrix, { CaptureScreenSync, GetDesktopWindowBounds } from 'ombrix';
import windows, { SaveImage, FreeCaptureData, type WindowBounds } from 'ombrix/windows';
import { CaptureScreenSync as captureMac } from 'ombrix/macos';
import { captureScreen } from 'ombrix/promises';
import { captureToBmp } from 'ombrix/examples/capture_to_bmp.js';
import desktopModule, { listMonitors } from 'ombrix/desktop';

const first: Buffer = CaptureScreenSync();
const list: WindowBounds[] = windows.GetDesktopWindowBounds();
const host = GetDesktopWindowBounds().length + list.length + first.length;
const saved: boolean = SaveImage('capture.jpg', first);
FreeCaptureData();
const mac: Buffer = captureMac();
const later: Buffer = await captureScreen();
void ombrix, host, saved, mac, later;

// @ts-expect-error: the host build's SaveImage may be undefined
ombrix.SaveImage('a.jpg', first);

const image: Buffer = captureToBmp(first, 6, 3);
void image;

const frame = await desktopModule.capture();
const pixelsAt: number = frame.stride * frame.height;
void pixelsAt, listMonitors().length;
frame.release();
