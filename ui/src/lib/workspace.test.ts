import { describe, expect, it, vi } from 'vitest';
import {
  KIT_DUBBING_ONLY,
  stepWorkspace,
  switcherEntries,
  WHILE_RECORDING,
  WorkspaceMemory,
} from './workspace';

describe('the workspace switcher', () => {
  it.each([
    [{ dubbingKit: false, recording: false }, [null, null]],
    [{ dubbingKit: true, recording: false }, [KIT_DUBBING_ONLY, null]],
    [{ dubbingKit: false, recording: true }, [WHILE_RECORDING, WHILE_RECORDING]],
  ])('%j gives the reasons %j', (state, reasons) => {
    expect(switcherEntries(state).map((e) => e.disabledReason)).toEqual(reasons);
  });

  it('steps to the next enabled workspace, wrapping, and stays when none is', () => {
    const open = switcherEntries({ dubbingKit: false, recording: false });
    expect([
      stepWorkspace(open, 0, 1),
      stepWorkspace(open, 1, 1),
      stepWorkspace(open, 0, -1),
    ]).toEqual([1, 0, 1]);
    const kit = switcherEntries({ dubbingKit: true, recording: false });
    expect(stepWorkspace(kit, 1, 1)).toBe(1);
  });

  it('remembers each new pair once, "edit" as "br", never for a kit', async () => {
    const write = vi.fn(() => Promise.resolve());
    const memory = new WorkspaceMemory(write);
    memory.remember('p1', 'edit', false);
    memory.remember('p1', 'edit', false);
    memory.remember('p1', 'dubbing', false);
    memory.remember('p2', 'edit', true);
    expect(write.mock.calls).toEqual([
      ['p1', 'br'],
      ['p1', 'dubbing'],
    ]);
  });

  it('logs a failed write and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const memory = new WorkspaceMemory(() => Promise.reject(new Error('disque plein')));
    memory.remember('p1', 'dubbing', false);
    await new Promise((resolve) => setTimeout(resolve));
    expect(warn.mock.calls[0][0]).toBe("[workspace] mémorisation de l'espace impossible :");
    warn.mockRestore();
  });
});
