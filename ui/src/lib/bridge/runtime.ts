/**
 * Contract of the object the native shell injects as `window.__VELMIRAN__`
 * before any page script runs. The UI never implements it; tests install a fake.
 */
export interface VelmiranRuntime {
  /** This window's label: "main" or "splashscreen". */
  label: string;
  /** Resolves with the parsed JSON result, rejects with the parsed JSON error value. */
  invoke(
    command: string,
    body: string | ArrayBuffer | ArrayBufferView,
    contentType: string,
  ): Promise<unknown>;
  /** `target` is the window label the event was sent to, or null when sent to every window. */
  listen(event: string, handler: RuntimeEventHandler): number;
  unlisten(id: number): void;
  /** The runtime awaits every handler, then closes the window; a handler's false keeps it. */
  onCloseRequested(handler: () => unknown): () => void;
}

export type RuntimeEventHandler = (event: string, payload: unknown, target: string | null) => void;

declare global {
  interface Window {
    __VELMIRAN__?: VelmiranRuntime;
  }
}

/** The injected runtime, or undefined when the page runs outside the native shell. */
export function runtime(): VelmiranRuntime | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELMIRAN__;
}
