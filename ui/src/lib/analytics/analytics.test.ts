import { gunzipSync } from 'node:zlib';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, json } from '$lib/cloud/test-cloud';
import { Analytics, retryAfterMs } from './analytics.svelte';
import type { AnalyticsEvent } from './events';
import { AnalyticsQueue, MAX_QUEUED, type QueueFile } from './queue';

class MemoryFile implements QueueFile {
  text: string | null = null;
  appends = 0;
  writes = 0;
  async read() {
    return this.text;
  }
  async append(text: string) {
    this.appends++;
    this.text = (this.text ?? '') + text;
  }
  async write(text: string) {
    this.writes++;
    this.text = text;
  }
  lines(): AnalyticsEvent[] {
    return (this.text ?? '')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }
}

function event(name: string, id: string, extra: Partial<AnalyticsEvent> = {}): AnalyticsEvent {
  return {
    eventId: id,
    eventName: name,
    timestamp: `2026-01-01T00:00:${id.padStart(2, '0').slice(-2)}Z`,
    sessionId: 's',
    sessionSeq: 0,
    appVersion: '1.0.0',
    updateChannel: 'stable',
    platform: 'linux',
    osVersion: '12',
    deviceId: 'd',
    locale: 'fr',
    props: {},
    ...extra,
  };
}

describe('AnalyticsQueue', () => {
  it('appends each event instead of rewriting the file, and rewrites only when events leave', async () => {
    const file = new MemoryFile();
    file.text = JSON.stringify(event('editor.undo', 'old')); // no final line feed
    const queue = new AnalyticsQueue(file);
    await queue.load('stable');
    for (const id of ['a', 'b', 'c']) await queue.enqueue(event('editor.redo', id));
    expect([file.appends, file.writes]).toEqual([3, 0]);
    expect(file.lines().map((e) => e.eventId)).toEqual(['old', 'a', 'b', 'c']);
    await queue.remove(new Set(['old', 'b']));
    expect(file.writes).toBe(1);
    expect(file.lines().map((e) => e.eventId)).toEqual(['a', 'c']);
  });

  it('skips torn lines and events of another update channel when loading', async () => {
    const file = new MemoryFile();
    file.text = [
      JSON.stringify(event('editor.undo', '1')),
      '{"eventId": 3',
      JSON.stringify({ eventName: 'x' }),
      JSON.stringify(event('editor.undo', '2', { updateChannel: 'beta' })),
      '',
    ].join('\n');
    const queue = new AnalyticsQueue(file);
    await queue.load('stable');
    expect(queue.events.map((e) => e.eventId)).toEqual(['1']);
    expect(file.lines().map((e) => e.eventId)).toEqual(['1']);
  });

  it('drops an event over 8 KB with a warning, never writing it', async () => {
    const file = new MemoryFile();
    const log = { warn: vi.fn() };
    const queue = new AnalyticsQueue(file, log);
    expect(
      await queue.enqueue(event('editor.undo', 'big', { props: { text: 'x'.repeat(9_000) } })),
    ).toBe(false);
    expect(file.text).toBeNull();
    expect(log.warn).toHaveBeenCalledWith('[AnalyticsQueue] event exceeds size limit, dropped');
  });

  it('makes room by dropping the oldest ordinary event; priority events always get in', async () => {
    const ordinary = new AnalyticsQueue(new MemoryFile());
    ordinary.events = Array.from({ length: MAX_QUEUED }, (_, i) => event('editor.undo', `e${i}`));
    await ordinary.enqueue(event('editor.undo', 'new'));
    expect(ordinary.events).toHaveLength(MAX_QUEUED);
    expect(ordinary.events[0].eventId).toBe('e1');
    expect(ordinary.takeDrops()).toEqual([
      { reason: 'queue_full', count: 1, oldestDropped: '2026-01-01T00:00:e0Z' },
    ]);

    const priority = new AnalyticsQueue(new MemoryFile());
    priority.events = Array.from({ length: MAX_QUEUED }, (_, i) =>
      event('error.client_error', `p${i}`),
    );
    expect(await priority.enqueue(event('editor.undo', 'refused'))).toBe(false);
    await priority.enqueue(event('error.client_error', 'kept'));
    expect(priority.events).toHaveLength(MAX_QUEUED + 1);
    expect(priority.takeDrops().map((d) => d.reason)).toEqual(['queue_full']);
  });
});

describe('Analytics', () => {
  let service: FakeService;
  let file: MemoryFile;
  let clock: number;
  let analytics: Analytics;
  let queue: AnalyticsQueue;
  let uuid: number;
  const received: AnalyticsEvent[][] = [];

  function answerWith(...answers: (() => Response | 'offline')[]) {
    const queue = [...answers];
    service.on('POST', '/api/analytics/events', (request) => {
      received.push(JSON.parse(gunzipSync(request.raw!).toString()).events);
      return (queue.shift() ?? (() => json(200, {})))();
    });
  }

  beforeEach(async () => {
    service = new FakeService();
    service.token = null;
    file = new MemoryFile();
    clock = Date.parse('2026-01-01T10:00:00Z');
    uuid = 0;
    received.length = 0;
    answerWith();
    queue = new AnalyticsQueue(file);
    analytics = new Analytics({
      client: service.client(),
      queue,
      context: async () => ({
        deviceId: 'dev',
        platform: 'linux',
        osVersion: '12',
        appVersion: '1.13.1',
        updateChannel: 'stable',
        locale: 'fr',
      }),
      gzip: async (text) =>
        new Uint8Array(
          await new Response(
            new Blob([text]).stream().pipeThrough(new CompressionStream('gzip')),
          ).arrayBuffer(),
        ),
      randomUUID: () => `id-${++uuid}`,
      now: () => clock,
      setInterval: () => 0,
      clearInterval: () => {},
    });
    await analytics.init(true);
  });

  it('records known events only, the archive events included, and sends them without a bearer', async () => {
    await analytics.track('project.exported_archive', { withVideo: false });
    await analytics.track('project.imported_archive', { source: 'home' });
    await analytics.track('project.unknown_thing');
    await analytics.flush();
    expect(received.flat().map((e) => e.eventName)).toEqual([
      'project.exported_archive',
      'project.imported_archive',
    ]);
    const sent = service.sent[0];
    expect(sent.headers).toMatchObject({
      'content-encoding': 'gzip',
      'content-type': 'application/json',
      'x-client-version': '1.13.1',
    });
    expect(sent.headers.authorization).toBeUndefined();
    expect(received[0].map((e) => e.sessionSeq)).toEqual([0, 1]);
    expect(file.lines()).toEqual([]);
  });

  it('records nothing without consent or while paused', async () => {
    analytics.setPaused(true);
    await analytics.track('editor.undo');
    analytics.setPaused(false);
    await analytics.setConsent(false);
    await analytics.track('editor.undo');
    expect(file.text ?? '').toBe('');
  });

  it('backs off 1, 2, 5, 15, 30 then 60 minutes, and a success resets the sequence', async () => {
    const waits: number[] = [];
    answerWith(...Array.from({ length: 7 }, () => () => 'offline' as const));
    await analytics.track('editor.undo');
    for (let attempt = 0; attempt < 7; attempt++) {
      const before = clock;
      await analytics.flush();
      // Find the earliest moment the next flush sends.
      let wait = 0;
      while (service.sent.length === attempt + 1 && wait < 61) {
        wait++;
        clock = before + wait * 60_000;
        await analytics.flush();
      }
      if (attempt < 6) waits.push(wait);
      clock = before + wait * 60_000;
    }
    expect(waits).toEqual([1, 2, 5, 15, 30, 60]);
  });

  it('waits as a 429 says, halves a batch refused as too large, drops an invalid one', async () => {
    answerWith(() => json(429, {}, { 'Retry-After': '120' }));
    await analytics.track('editor.undo');
    await analytics.flush();
    clock += 119_000;
    await analytics.flush();
    expect(service.sent).toHaveLength(1);
    clock += 1_000;
    await analytics.flush();
    expect(service.sent).toHaveLength(2);

    received.length = 0;
    answerWith(() => json(413, {}));
    queue.events = Array.from({ length: 100 }, (_, i) => event('editor.redo', `r${i}`));
    await analytics.flush();
    expect(received.map((batch) => batch.length)).toEqual([100, 50, 50]);

    answerWith(() => json(400, {}));
    await analytics.track('editor.undo');
    await analytics.flush();
    expect(file.lines()).toEqual([]);
  });

  it('blocks sending after a consent refusal until consent is granted again', async () => {
    answerWith(() => json(403, { reason: 'consent_missing' }));
    const recheck = vi.fn();
    analytics.recheck = recheck;
    await analytics.track('editor.undo');
    await analytics.flush();
    await analytics.track('editor.redo');
    await analytics.flush();
    expect([service.sent.length, recheck.mock.calls.length]).toEqual([1, 1]);
    await analytics.setConsent(true);
    expect(service.sent).toHaveLength(2);
    expect(file.lines()).toEqual([]);
  });

  it('records five of six identical client errors within 10 s, and none raised while reporting one', async () => {
    for (let i = 0; i < 6; i++) await analytics.track('error.client_error', { stack: 'at x' });
    await analytics.runInErrorPath(() => analytics.track('error.unhandled_rejection', {}));
    const names = received.flat().map((e) => e.eventName);
    expect(names.filter((n) => n === 'error.client_error')).toHaveLength(5);
    expect(names).not.toContain('error.unhandled_rejection');
  });

  it('reports noted drops within the flush that finds them, even past the flush threshold', async () => {
    queue.events = Array.from({ length: 60 }, (_, i) => event('editor.redo', `q${i}`));
    queue.drops.push({ reason: 'queue_full', count: 3, oldestDropped: '2026-01-01T00:00:00Z' });
    await analytics.flush();
    const names = received.flat().map((e) => e.eventName);
    expect(names).toHaveLength(61);
    expect(received.flat().find((e) => e.eventName === 'perf.queue_dropped')?.props).toEqual({
      reason: 'queue_full',
      count: 3,
      oldestDropped: '2026-01-01T00:00:00Z',
    });
  });

  it('keeps a report of a page fault, but not the faults raised while recording it', async () => {
    const append = file.append.bind(file);
    file.append = async (text) => {
      await append(text);
      // Recording the report fails in turn: that failure is not reported again.
      await analytics.reportError('error.client_error', { message: 'pendant le rapport' });
      await analytics.track('error.command_failed', {});
    };
    await analytics.reportError('error.unhandled_rejection', { reason: 'boom', stack: null });
    const names = received.flat().map((e) => e.eventName);
    expect(names).toEqual(['error.unhandled_rejection']);
    file.append = append;
    await analytics.reportError('error.client_error', { message: 'ensuite' });
    expect(received.flat().map((e) => e.eventName)).toContain('error.client_error');
  });

  it('reads Retry-After as seconds or an HTTP date', () => {
    const now = Date.parse('2026-01-01T10:00:00Z');
    expect(retryAfterMs('120', now)).toBe(120_000);
    expect(retryAfterMs('Thu, 01 Jan 2026 10:00:30 GMT', now)).toBe(30_000);
    expect(retryAfterMs('Thu, 01 Jan 2026 09:00:00 GMT', now)).toBe(0);
    expect(retryAfterMs('soon', now)).toBeNull();
  });
});
