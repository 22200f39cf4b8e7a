import { describe, expect, it, vi } from 'vitest';
import type { EventMessage } from './events';
import { createGeneration, createJobEventFilter } from './jobs';

function message(jobId: string, step: number): EventMessage<{ jobId: string; step: number }> {
  return { event: 'job:progress', id: 1, payload: { jobId, step } };
}

function steps(handler: ReturnType<typeof vi.fn>): number[] {
  return handler.mock.calls.map(([received]) => received.payload.step);
}

describe('job event filter', () => {
  it('replays events received before activation, in order, for the job only', () => {
    const filter = createJobEventFilter();
    const handler = vi.fn();
    const wrapped = filter.wrap(handler);

    wrapped(message('job-1', 1));
    wrapped(message('job-2', 2));
    wrapped(message('job-1', 3));
    expect(handler).not.toHaveBeenCalled();

    filter.activate('job-1');
    expect(steps(handler)).toEqual([1, 3]);
  });

  it('passes only the active job after activation', () => {
    const filter = createJobEventFilter();
    const handler = vi.fn();
    const wrapped = filter.wrap(handler);
    filter.activate('job-1');

    wrapped(message('job-2', 1));
    wrapped(message('job-1', 2));

    expect(steps(handler)).toEqual([2]);
  });

  it('keeps each wrapped handler apart', () => {
    const filter = createJobEventFilter();
    const progress = vi.fn();
    const done = vi.fn();
    filter.wrap(progress)(message('job-1', 1));
    filter.wrap(done)(message('job-1', 2));

    filter.activate('job-1');

    expect([steps(progress), steps(done)]).toEqual([[1], [2]]);
  });

  it.each([
    ['for events queued before dispose', ['queue', 'dispose', 'activate']],
    ['for events after an activation then dispose', ['activate', 'dispose', 'queue']],
  ])('runs nothing %s', (_name, steps) => {
    const filter = createJobEventFilter();
    const handler = vi.fn();
    const wrapped = filter.wrap(handler);
    const run: Record<string, () => void> = {
      queue: () => wrapped(message('job-1', 1)),
      dispose: () => filter.dispose(),
      activate: () => filter.activate('job-1'),
    };

    steps.forEach((step) => run[step]());

    expect(handler).not.toHaveBeenCalled();
  });
});

describe('generation', () => {
  it('keeps only the latest token current', () => {
    const generation = createGeneration();
    const first = generation.next();
    expect(generation.isCurrent(first)).toBe(true);

    const second = generation.next();
    expect([generation.isCurrent(first), generation.isCurrent(second)]).toEqual([false, true]);
  });

  it('gives each guard its own count', () => {
    const a = createGeneration();
    const b = createGeneration();
    a.next();
    a.next();
    expect(b.isCurrent(b.next())).toBe(true);
    expect(a.isCurrent(1)).toBe(false);
  });
});
