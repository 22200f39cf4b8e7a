import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShortcutDispatcher, type ShortcutHandler } from './keyboard';

function keydown(init: KeyboardEventInit & { key: string; code?: string }): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}

function setUp(options: { preview?: boolean; bindings?: Record<string, string> } = {}) {
  const ran: string[] = [];
  const track = vi.fn();
  const dispatcher = new ShortcutDispatcher({
    bindings: () => options.bindings ?? {},
    platform: 'other',
    preview: () => options.preview ?? false,
    track,
  });
  const handler = (action: string, extra: Partial<ShortcutHandler> = {}): ShortcutHandler => ({
    action,
    onTrigger: () => ran.push(action),
    ...extra,
  });
  const stop = dispatcher.listen();
  return { dispatcher, ran, track, handler, stop };
}

let cleanup: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanup) c();
  cleanup = [];
  document.body.innerHTML = '';
});

describe('the shortcut dispatcher', () => {
  it('runs the first enabled handler of the binding, takes the key and tracks it', () => {
    const { dispatcher, ran, track, handler, stop } = setUp();
    cleanup.push(stop);
    dispatcher.register([
      handler('undo', { enabled: () => false }),
      handler('splitTool'),
      handler('undo'),
    ]);
    const event = keydown({ key: 'z', code: 'KeyW', ctrlKey: true });
    expect(ran).toEqual(['undo']);
    expect(event.defaultPrevented).toBe(true);
    expect(track).toHaveBeenCalledWith('shortcut.triggered', { action: 'undo' });
    keydown({ key: 's', code: 'KeyS' });
    expect(ran).toEqual(['undo', 'splitTool']);
  });

  it('leaves every key to a layer that holds the keyboard, until each hold is released', () => {
    const { dispatcher, ran, handler, stop } = setUp();
    cleanup.push(stop);
    dispatcher.register([handler('stop')]);
    const first = dispatcher.hold();
    const second = dispatcher.hold();
    expect(keydown({ key: 'Escape', code: 'Escape' }).defaultPrevented).toBe(false);
    first();
    first();
    keydown({ key: 'Escape', code: 'Escape' });
    expect(ran).toEqual([]);
    second();
    keydown({ key: 'Escape', code: 'Escape' });
    expect(ran).toEqual(['stop']);
  });

  it('leaves keys typed in a text field alone unless the handler allows it', () => {
    const { dispatcher, ran, handler, stop } = setUp();
    cleanup.push(stop);
    dispatcher.register([handler('splitTool'), handler('save', { allowInText: () => true })]);
    const field = document.createElement('div');
    field.contentEditable = 'true';
    field.dataset.bandPhrase = 'x';
    document.body.append(field);
    field.focus();
    expect(keydown({ key: 's', code: 'KeyS' }).defaultPrevented).toBe(false);
    keydown({ key: 's', code: 'KeyS', ctrlKey: true });
    expect(ran).toEqual(['save']);
  });

  it('lets only file and mode actions, and full screen by its own key, through in preview', () => {
    const { dispatcher, ran, handler, stop } = setUp({
      preview: true,
      bindings: { togglePreviewFullscreen: '⇧+G' },
    });
    cleanup.push(stop);
    dispatcher.register([handler('undo'), handler('save'), handler('togglePreviewFullscreen')]);
    expect(keydown({ key: 'z', code: 'KeyW', ctrlKey: true }).defaultPrevented).toBe(false);
    keydown({ key: 's', code: 'KeyS', ctrlKey: true });
    expect(keydown({ key: 'f', code: 'KeyF' }).defaultPrevented).toBe(false);
    keydown({ key: 'G', code: 'KeyG', shiftKey: true });
    expect(ran).toEqual(['save', 'togglePreviewFullscreen']);
  });

  it('ignores auto-repeats of handlers that refuse them, and presses inside menus', () => {
    const { dispatcher, ran, handler, stop } = setUp();
    cleanup.push(stop);
    dispatcher.register([handler('togglePlay', { repeat: false }), handler('moveNext')]);
    const repeated = keydown({ key: ' ', code: 'Space', repeat: true });
    expect(repeated.defaultPrevented).toBe(true);
    keydown({ key: 'ArrowRight', code: 'ArrowRight', altKey: true, repeat: true });
    expect(ran).toEqual(['moveNext']);
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    const item = document.createElement('button');
    menu.append(item);
    document.body.append(menu);
    item.focus();
    keydown({ key: ' ', code: 'Space' });
    expect(ran).toEqual(['moveNext']);
  });

  it.each([
    { widget: 'radiogroup', saves: true },
    { widget: 'slider', saves: true },
    { widget: 'dialog', saves: false },
    { widget: 'menu', saves: false },
  ])("in a $widget, saving by its key runs: $saves; other keys stay the widget's", (row) => {
    const { dispatcher, ran, handler, stop } = setUp();
    cleanup.push(stop);
    dispatcher.register([handler('togglePlay'), handler('save', { allowInText: () => true })]);
    const widget = document.createElement('div');
    widget.setAttribute('role', row.widget);
    const box = document.createElement('input');
    box.type = 'checkbox';
    widget.append(box);
    document.body.append(widget);
    box.focus();
    expect(keydown({ key: ' ', code: 'Space' }).defaultPrevented).toBe(false);
    keydown({ key: 's', code: 'KeyS', ctrlKey: true });
    expect(ran).toEqual(row.saves ? ['save'] : []);
  });

  it("leaves the keys a focused control declares as its own to it, and the others to the view's", () => {
    const { dispatcher, ran, handler, stop } = setUp();
    cleanup.push(stop);
    dispatcher.register([
      handler('movePhraseTrackUp'),
      handler('movePhraseTrackDown'),
      handler('moveNext'),
      handler('save', { allowInText: () => true }),
    ]);
    const handle = document.createElement('button');
    handle.setAttribute('aria-keyshortcuts', 'Alt+ArrowUp Alt+ArrowDown');
    const heard: string[] = [];
    handle.addEventListener('keydown', (e) => heard.push(e.key));
    document.body.append(handle);
    handle.focus();
    const press = (init: KeyboardEventInit & { key: string }) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      handle.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: 'ArrowUp', altKey: true })).toBe(false);
    expect(press({ key: 'ArrowDown', altKey: true })).toBe(false);
    expect(ran).toEqual([]);
    // Not declared: Alt+→ and Ctrl+S stay the view's, Shift+Alt+↓ is not the handle's.
    expect(press({ key: 'ArrowRight', code: 'ArrowRight', altKey: true })).toBe(true);
    expect(press({ key: 's', code: 'KeyS', ctrlKey: true })).toBe(true);
    press({ key: 'ArrowDown', altKey: true, shiftKey: true });
    expect(ran).toEqual(['moveNext', 'save']);
    expect(heard).toEqual(['ArrowUp', 'ArrowDown', 'ArrowDown']);
  });

  it('follows a rebinding and drops the old key', () => {
    const { dispatcher, ran, handler, stop } = setUp({ bindings: { undo: 'U' } });
    cleanup.push(stop);
    dispatcher.register([handler('undo')]);
    keydown({ key: 'z', code: 'KeyW', ctrlKey: true });
    keydown({ key: 'u', code: 'KeyU' });
    expect(ran).toEqual(['undo']);
  });

  it('gives Escape and the arrows to the global shift while it runs', () => {
    const cancel = vi.fn();
    const step = vi.fn();
    const dispatcher = new ShortcutDispatcher({
      bindings: () => ({}),
      platform: 'other',
      preview: () => false,
      shift: { active: () => true, cancel, step },
    });
    cleanup.push(dispatcher.listen());
    const ran: string[] = [];
    dispatcher.register([{ action: 'stop', onTrigger: () => ran.push('stop') }]);
    keydown({ key: 'ArrowLeft', code: 'ArrowLeft' });
    keydown({ key: 'Escape', code: 'Escape' });
    expect(step).toHaveBeenCalledWith(-1);
    expect(cancel).toHaveBeenCalledOnce();
    expect(ran).toEqual([]);
  });
});
