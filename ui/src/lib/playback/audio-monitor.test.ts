import { describe, expect, it, vi } from 'vitest';
import { watchAudioOutput } from './audio-monitor';

describe('watchAudioOutput', () => {
  it('starts the output at once and lets it go when the page goes, once stopped no more', () => {
    const page = new EventTarget();
    const controller = { dispose: vi.fn() };
    const start = vi.fn(async () => {});
    const stop = watchAudioOutput(page as Window, controller, start);
    expect(start).toHaveBeenCalledOnce();
    expect(controller.dispose).not.toHaveBeenCalled();
    page.dispatchEvent(new Event('pagehide'));
    expect(controller.dispose).toHaveBeenCalledOnce();
    stop();
    page.dispatchEvent(new Event('pagehide'));
    expect(controller.dispose).toHaveBeenCalledOnce();
  });
});
