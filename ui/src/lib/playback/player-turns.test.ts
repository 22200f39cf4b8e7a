import { describe, expect, it, vi } from 'vitest';
import { playerHarness } from './player-harness';

describe('native players taking their turns with the engine', () => {
  const h = playerHarness();

  it('opens only after a close asked while its gate was pending, and a player disposed while waiting never opens', async () => {
    const first = h.player();
    await vi.advanceTimersByTimeAsync(20);
    let openGate = () => {};
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    const second = h.player({ gate });
    const third = h.player({ gate });
    await vi.advanceTimersByTimeAsync(5);
    h.engine.delayMs = 30;
    void first.dispose();
    openGate();
    third.dispose();
    await vi.advanceTimersByTimeAsync(200);
    const steps = h.engine.calls
      .map((c) => c.name)
      .filter((n) => n === 'openProject' || n === 'close');
    expect(steps).toEqual(['openProject', 'close', 'openProject']);
    expect(second.id).not.toBeNull();
    expect(third.id).toBeNull();
  });

  it('a player disposed while the engine opens it is closed before the next one opens', async () => {
    h.engine.delayMs = 30;
    const closedAtOpen: string[][] = [];
    const openProject = h.engine.openProject.bind(h.engine);
    h.engine.openProject = (...args) => {
      closedAtOpen.push([...h.engine.closed]);
      return openProject(...args);
    };
    const first = h.player();
    await vi.advanceTimersByTimeAsync(10);
    void first.dispose();
    const second = h.player();
    await vi.advanceTimersByTimeAsync(200);
    expect(closedAtOpen).toEqual([[], ['player-1']]);
    expect(second.id).toBe('player-2');
  });

  it('opens the next player only after the previous one closed', async () => {
    const first = await h.ready();
    h.engine.delayMs = 30;
    first.dispose();
    h.player();
    await vi.advanceTimersByTimeAsync(100);
    const order = h.engine.calls
      .map((c) => c.name)
      .filter((n) => n === 'close' || n === 'openProject');
    expect(order).toEqual(['openProject', 'close', 'openProject']);
  });
});
