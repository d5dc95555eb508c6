/// <reference types="node" />
// The build for the host platform: the macOS build on darwin, the Windows
// build everywhere else. The two share CaptureScreenSync and
// GetDesktopWindowBounds; the other seven are undefined on darwin.
import type * as windows from './windows';

export type { WindowBounds } from './windows';

export declare const CaptureScreenSync: typeof windows.CaptureScreenSync;
export declare const GetDesktopWindowBounds: typeof windows.GetDesktopWindowBounds;

export declare const SaveImage: typeof windows.SaveImage | undefined;
export declare const CaptureScreen: typeof windows.CaptureScreen | undefined;
export declare const GetVirtualScreenSize: typeof windows.GetVirtualScreenSize | undefined;
export declare const GetVirtualScreenRect: typeof windows.GetVirtualScreenRect | undefined;
export declare const SetWindowRect: typeof windows.SetWindowRect | undefined;
export declare const SetWindowOpacity: typeof windows.SetWindowOpacity | undefined;
export declare const FreeCaptureData: typeof windows.FreeCaptureData | undefined;
