// The page's side of the shell, run before any page script: invokes, events and the close
// sequence. The shell fills in the configuration: {label, key, ipc, events}.
(() => {
  if (window.__VELMIRAN__) return;
  const config = __VELMIRAN_CONFIG__;
  const closeRequested = "velmiran://close-requested";
  const listeners = new Map();
  const closeHandlers = new Set();
  let nextListenerId = 1;
  let eventSource = null;
  const streamedEvents = new Set();

  async function invoke(command, body, contentType) {
    const response = await fetch(config.ipc + encodeURIComponent(command), {
      method: "POST",
      body,
      headers: {
        "Content-Type": contentType,
        "Velmiran-Invoke-Key": config.key,
        "Velmiran-Window": config.label,
      },
    });
    const text = await response.text();
    const value = text ? JSON.parse(text) : null;
    if (!response.ok) throw value;
    return value;
  }

  function deliver(event, payload, target) {
    if (target != null && target !== config.label) return;
    if (event === closeRequested) return void runCloseSequence();
    for (const listener of [...listeners.values()]) {
      if (listener.event !== event) continue;
      try {
        listener.handler(event, payload, target ?? null);
      } catch (error) {
        console.error(error);
      }
    }
  }

  // In a browser the shell's events arrive as a Server-Sent Events stream, one listener per name.
  function streamEvent(event) {
    if (!config.events || streamedEvents.has(event)) return;
    if (!eventSource) {
      eventSource = new EventSource(
        `${config.events}?window=${encodeURIComponent(config.label)}`,
      );
    }
    streamedEvents.add(event);
    eventSource.addEventListener(event, (message) =>
      deliver(event, JSON.parse(message.data), null),
    );
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    listeners.set(id, { event, handler });
    streamEvent(event);
    return id;
  }

  // The shell waits once the page answers; a handler that answers false keeps the window open
  // (the user chose to stay), and the handlers after it do not run.
  let closing = false;
  async function runCloseSequence() {
    if (closing) return;
    closing = true;
    try {
      await invoke("plugin:window|close_held", "{}", "application/json").catch(
        () => {},
      );
      for (const handler of [...closeHandlers]) {
        let kept = false;
        try {
          kept = (await handler()) === false;
        } catch (error) {
          console.error(error);
        }
        if (kept)
          return void (await invoke(
            "plugin:window|close_abandoned",
            "{}",
            "application/json",
          ));
      }
      await invoke("plugin:window|destroy", "{}", "application/json");
    } finally {
      closing = false;
    }
  }

  function onCloseRequested(handler) {
    closeHandlers.add(handler);
    return () => closeHandlers.delete(handler);
  }

  Object.defineProperty(window, "__VELMIRAN__", {
    value: Object.freeze({
      label: config.label,
      invoke,
      listen,
      unlisten: (id) => void listeners.delete(id),
      onCloseRequested,
      __emit: deliver,
    }),
  });
  streamEvent(closeRequested);
})();
