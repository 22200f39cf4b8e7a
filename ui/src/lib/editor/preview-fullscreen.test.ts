import { describe, expect, it } from 'vitest';
import {
  PREVIEW_WAITS_FOR_PROXY,
  PreviewFullscreen,
  toggleEditorFullscreen,
  type FullscreenWindow,
} from './preview-fullscreen.svelte';

/** A window that records what it is asked, starting full screen or maximised as told. */
function fakeWindow(state: { fullscreen: boolean; maximised: boolean }, failing = false) {
  const calls: string[] = [];
  const step = (name: string, change: () => void) => async () => {
    if (failing) throw new Error('no window');
    calls.push(name);
    change();
  };
  const window: FullscreenWindow = {
    isFullscreen: async () => state.fullscreen,
    isMaximized: async () => state.maximised,
    maximize: step('maximize', () => (state.maximised = true)),
    unmaximize: step('unmaximize', () => (state.maximised = false)),
    setFullscreen: async (value) => {
      if (failing) throw new Error('no window');
      calls.push(`fullscreen ${value}`);
      state.fullscreen = value;
    },
  };
  return { window, calls, state };
}

describe('preview full screen', () => {
  it.each([
    // [window before, calls in and out, window after]
    [{ fullscreen: false, maximised: false }, ['fullscreen true', 'fullscreen false']],
    [
      { fullscreen: false, maximised: true },
      ['unmaximize', 'fullscreen true', 'fullscreen false', 'maximize'],
    ],
    [{ fullscreen: true, maximised: false }, []],
  ])('a window %o is put back as it was', async (before, expected) => {
    const { window, calls, state } = fakeWindow({ ...before });
    const screen = new PreviewFullscreen(window);
    await screen.enter('preview');
    expect(screen.active).toBe(true);
    expect(state.fullscreen).toBe(true);
    await screen.leave();
    expect(screen.active).toBe(false);
    expect(calls).toEqual(expected);
    expect(state).toEqual(before);
  });

  it.each([
    ['edit', true, 'edit'],
    ['edit', false, 'preview'],
    ['preview', true, 'preview'],
  ] as const)('entered from %s, leaving (returning %s) goes to %s', async (from, returning, to) => {
    const screen = new PreviewFullscreen(
      fakeWindow({ fullscreen: false, maximised: false }).window,
    );
    await screen.enter(from);
    expect(await screen.leave(returning)).toBe(to);
  });

  it('toggles, and keeps the page full screen when the window cannot follow', async () => {
    const warnings: unknown[] = [];
    const screen = new PreviewFullscreen(
      fakeWindow({ fullscreen: false, maximised: false }, true).window,
      (message) => warnings.push(message),
    );
    await screen.toggle();
    expect(screen.active).toBe(true);
    expect(warnings).toHaveLength(1);
    expect(await screen.toggle()).toBe('preview');
    expect(screen.active).toBe(false);
  });

  const state = (fullscreen: boolean, maximized = false) => ({
    fullscreen,
    maximized,
    minimized: false,
  });

  it.each([
    // [window before, entered from, calls on leaving by other means, where the editor goes]
    [{ fullscreen: false, maximised: false }, 'edit', [], 'edit'],
    [{ fullscreen: false, maximised: true }, 'preview', ['maximize'], 'preview'],
    [{ fullscreen: true, maximised: false }, 'edit', [], 'edit'],
  ] as const)(
    'a window %o leaving full screen by other means ends ours (from %s)',
    async (before, from, calls, to) => {
      const fake = fakeWindow({ ...before });
      const screen = new PreviewFullscreen(fake.window);
      await screen.enter(from);
      expect(await screen.windowStateChanged(state(true))).toBeNull();
      fake.calls.length = 0;
      fake.state.fullscreen = false;
      expect(await screen.windowStateChanged(state(false))).toBe(to);
      expect(screen.active).toBe(false);
      expect(fake.calls).toEqual(calls);
      expect(fake.state).toEqual(before.fullscreen ? { ...before, fullscreen: false } : before);
    },
  );

  it('ignores the states the window passes through on entering, and those after leaving', async () => {
    const fake = fakeWindow({ fullscreen: false, maximised: true });
    const screen = new PreviewFullscreen(fake.window);
    await screen.enter('edit');
    // Restored from maximised, not yet full screen: still entering.
    expect(await screen.windowStateChanged(state(false))).toBeNull();
    expect(screen.active).toBe(true);
    await screen.windowStateChanged(state(true));
    expect(await screen.leave(false)).toBe('preview');
    // Our own leaving announced afterwards changes nothing.
    expect(await screen.windowStateChanged(state(false, true))).toBeNull();
    expect(fake.calls).toEqual(['unmaximize', 'fullscreen true', 'fullscreen false', 'maximize']);
  });

  it.each([
    // [proxy busy, mode change allowed, mode after, full screen, notices]
    [false, true, 'preview', true, []],
    [false, false, 'edit', false, []],
    [true, true, 'edit', false, [PREVIEW_WAITS_FOR_PROXY]],
  ])(
    'from the edit view (proxy busy %s, change allowed %s): %s, full screen %s',
    async (busy, allowed, mode, fullscreen, notices) => {
      let current = 'edit';
      const notified: string[] = [];
      const screen = new PreviewFullscreen(
        fakeWindow({ fullscreen: false, maximised: false }).window,
      );
      await toggleEditorFullscreen(
        {
          mode: () => current,
          setMode: (next) => {
            if (allowed) current = next;
            return allowed;
          },
          proxyBusy: () => busy,
          notify: (message) => notified.push(message),
        },
        screen,
      );
      expect([current, screen.active, notified]).toEqual([mode, fullscreen, notices]);
    },
  );
});
