// A typed use of every entry point, from a CommonJS module. The lines
// expected to be errors show the declarations are not looser than the
// functions.
import * as ombrix from 'ombrix';
import * as windows from 'ombrix/windows';
import * as macos from 'ombrix/macos';
import { captureScreen } from 'ombrix/promises';
import { captureToBmp } from 'ombrix/examples/capture_to_bmp.js';
import * as desktop from 'ombrix/desktop';

const [width, height]: [number, number] = windows.GetVirtualScreenSize();
const [left, top] = windows.GetVirtualScreenRect();
const pixels: Buffer = windows.CaptureScreenSync();
const bytes: number = pixels.length + width * height + left + top;
windows.FreeCaptureData();
const saved: boolean = windows.SaveImage('capture.jpg', new Uint8Array(bytes));
windows.CaptureScreen((result) => {
  if (result instanceof Error) throw result;
  const owned: Buffer = result;
  void owned;
});
for (const w of windows.GetDesktopWindowBounds()) {
  const area: number = w.width * w.height + w.top + w.left;
  const name: string = w.name;
  void area, name;
}
windows.SetWindowRect(0x10010, 0, 0, 640, 480, true);
windows.SetWindowRect(0x10010, 0, 0, 640, 480);
windows.SetWindowOpacity(0x10010, 128);

const macPixels: Buffer = macos.CaptureScreenSync();
const macNames: string[] = macos.GetDesktopWindowBounds().map((w) => w.name);

// The host build: the two shared functions always, the rest when present.
const hostPixels: Buffer = ombrix.CaptureScreenSync();
if (ombrix.SaveImage) ombrix.SaveImage('host.jpg', hostPixels);

async function main(): Promise<number> {
  const capture: Buffer = await captureScreen();
  return capture.length;
}
void saved, macPixels, macNames, main;

// @ts-expect-error: SaveImage takes bytes, not a string
windows.SaveImage('capture.jpg', 'not bytes');
// @ts-expect-error: a capture is a Buffer
const notNumber: number = windows.CaptureScreenSync();
// @ts-expect-error: the macOS build has no SaveImage
macos.SaveImage('a.jpg', pixels);
// @ts-expect-error: on darwin the host build has no SaveImage
ombrix.SaveImage('a.jpg', pixels);
// @ts-expect-error: the callback's argument may be an Error
windows.CaptureScreen((result: Buffer) => result);
// @ts-expect-error: captureScreen takes no callback
captureScreen(() => {});
void notNumber;

const bmp: Buffer = captureToBmp(windows.CaptureScreenSync(), width, height);
windows.SaveImage('capture.jpg', bmp);
// @ts-expect-error: the size is needed
captureToBmp(pixels);

const session: 'x11' | 'wayland' | 'scene' | 'windows' | 'macos' | 'none' = desktop.capabilities().session;
for (const m of desktop.listMonitors()) {
  const frame: desktop.Frame = desktop.captureSync({ monitor: m.id });
  const rgba: Buffer = frame.data;
  const hz: number | null = m.refreshRate;
  void rgba, hz, session;
  frame.release();
}
desktop.capture({ region: { x: -10, y: 0, width: 256, height: 256 } }).then((f) => f.release());
const png: Buffer = desktop.encodeSync(desktop.captureSync(), { type: 'png', compression: 9 });
desktop.encode({ data: png, width: 1, height: 1 }, { type: 'jpeg', quality: 80 }).then((jpeg: Buffer) => jpeg);
// @ts-expect-error: the encoders know PNG and JPEG only
desktop.encodeSync(desktop.captureSync(), { type: 'gif' });
// @ts-expect-error: a region is a rectangle, not an array
desktop.captureSync({ region: [0, 0, 1, 1] });
// @ts-expect-error: a monitor's id is a string
desktop.captureSync({ monitor: 1 });

// Windows, window captures into a kept frame, watches and error codes.
desktop.listWindows({ includeHidden: true, allWorkspaces: true }).then((list: desktop.Window[]) => {
  const named = list.find((w) => w.title !== null && w.app.pid !== null && w.missing.length === 0);
  const again: desktop.Window | null = named ? desktop.getWindow(named.handle) : null;
  if (again) windows.SetWindowRect(again.handle, again.bounds.x, again.bounds.y, 640, 480);
});
const kept = desktop.captureSync({ window: desktop.listWindowsSync()[0].handle });
desktop.captureSync({ window: 0x10010 }, { into: kept }).release();
async function follow(): Promise<number> {
  const watching: desktop.Watch = desktop.watch({ monitor: 'Main' }, { maxFps: 60, maxPending: 2 });
  let changed = 0;
  for await (const frame of watching) {
    changed += frame.damage.reduce((sum: number, r: desktop.Rect) => sum + r.width * r.height, 0);
    const when: number = frame.timestamp;
    void when;
    frame.release();
    watching.close();
  }
  return changed;
}
try {
  desktop.captureSync({ region: { x: 0, y: 0, width: 16, height: 16 } });
} catch (e) {
  const code: desktop.ErrorCode = (e as desktop.DesktopError).code;
  if (code === 'ERR_PERMISSION') console.log('not permitted');
}
void follow;
// @ts-expect-error: a watch follows the screen, a monitor or an area, not a window
desktop.watch({ window: 0x10010 });
// @ts-expect-error: maxFps is a number
desktop.watch(undefined, { maxFps: '60' });
// @ts-expect-error: a handle is a number
desktop.getWindow('0x10010');
// @ts-expect-error: no such error code
const unknownCode: desktop.ErrorCode = 'ERR_DENIED';
void unknownCode;
