import { runtime } from './runtime';

export interface EventMessage<T> {
  event: string;
  /** Id of the subscription that received the event. */
  id: number;
  payload: T;
}

export type EventHandler<T> = (message: EventMessage<T>) => void;

export interface ListenOptions {
  /** Only hear events sent to this window label or to every window. */
  target?: string;
}

function accepts(options: ListenOptions | undefined, target: string | null): boolean {
  return options?.target === undefined || target === null || target === options.target;
}

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export async function listen<T>(
  event: string,
  handler: EventHandler<T>,
  options?: ListenOptions,
): Promise<() => void> {
  const shell = runtime();
  if (!shell) return () => {};
  const id = shell.listen(event, (name, payload, target) => {
    if (accepts(options, target)) handler({ event: name, id, payload: payload as T });
  });
  return () => shell.unlisten(id);
}

/** Like `listen`, for the first matching event only. */
export async function once<T>(
  event: string,
  handler: EventHandler<T>,
  options?: ListenOptions,
): Promise<() => void> {
  const stop = await listen<T>(
    event,
    (message) => {
      stop();
      handler(message);
    },
    options,
  );
  return stop;
}
