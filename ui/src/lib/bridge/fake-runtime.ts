import type { RuntimeEventHandler, VelmiranRuntime } from './runtime';

export interface InvokeCall {
  command: string;
  body: string | ArrayBuffer | ArrayBufferView;
  contentType: string;
}

type Answer = (call: InvokeCall) => unknown;

/** In-memory stand-in for the injected runtime, for unit tests. */
export class FakeRuntime implements VelmiranRuntime {
  readonly calls: InvokeCall[] = [];
  readonly answers = new Map<string, Answer>();
  readonly listeners = new Map<number, { event: string; handler: RuntimeEventHandler }>();
  readonly closeHandlers = new Set<() => unknown>();
  private lastListenerId = 0;

  constructor(readonly label = 'main') {}

  /** Installs this fake as `window.__VELMIRAN__`. */
  install(): this {
    window.__VELMIRAN__ = this;
    return this;
  }

  /** An answer that throws makes the call reject with the thrown value. */
  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  async invoke(
    command: string,
    body: string | ArrayBuffer | ArrayBufferView,
    contentType: string,
  ): Promise<unknown> {
    const call = { command, body, contentType };
    this.calls.push(call);
    const answer = this.answers.get(command);
    if (!answer) throw `Command ${command} not found`;
    return answer(call);
  }

  listen(event: string, handler: RuntimeEventHandler): number {
    const id = ++this.lastListenerId;
    this.listeners.set(id, { event, handler });
    return id;
  }

  unlisten(id: number): void {
    this.listeners.delete(id);
  }

  onCloseRequested(handler: () => unknown): () => void {
    this.closeHandlers.add(handler);
    return () => this.closeHandlers.delete(handler);
  }

  /** Delivers an event the way the native side does; `target` null means every window. */
  fire(event: string, payload: unknown, target: string | null = null): void {
    for (const listener of [...this.listeners.values()]) {
      if (listener.event === event) listener.handler(event, payload, target);
    }
  }

  /** Runs the close sequence; resolves once every handler has settled. */
  async requestClose(): Promise<void> {
    await Promise.all([...this.closeHandlers].map((handler) => handler()));
  }
}

export function uninstallRuntime(): void {
  delete window.__VELMIRAN__;
}
