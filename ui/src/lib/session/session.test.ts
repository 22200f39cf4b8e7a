import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notices } from '$lib/bridge';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { handoff, receiveSplashHandoff, type SplashPayload } from './splash-handoff.svelte';
import { runStartup } from './startup';

let shell: FakeRuntime;

beforeEach(() => {
  shell = new FakeRuntime().install();
  handoff.received = false;
  handoff.projects = [];
  handoff.currentUser = null;
  notices.length = 0;
});
afterEach(uninstallRuntime);

function commands(): string[] {
  return shell.calls.map((call) => call.command);
}

describe('splash start-up', () => {
  it('shows the window, then hands the payload over', async () => {
    shell.answer('show_splashscreen_window', () => null).answer('splash_done', () => null);
    await runStartup();
    expect(shell.calls).toEqual([
      { command: 'show_splashscreen_window', body: '{}', contentType: 'application/json' },
      {
        command: 'splash_done',
        body: '{"payload":{"projects":[],"currentUser":null}}',
        contentType: 'application/json',
      },
    ]);
  });

  it('stops at the first failure with its error', async () => {
    shell.answer('show_splashscreen_window', () => {
      throw 'pas d’affichage';
    });
    await expect(runStartup()).rejects.toBe('pas d’affichage');
    expect(commands()).toEqual(['show_splashscreen_window']);
  });
});

describe('splash hand-off', () => {
  const kept: SplashPayload = { projects: [{ id: 'p1' }, { id: 'p2' }], currentUser: null };

  it('subscribes before consuming the kept payload', async () => {
    const consume = vi.fn(() => {
      expect(shell.listeners.size).toBe(1);
      return kept;
    });
    shell.answer('consume_splash_payload', consume);
    receiveSplashHandoff();
    await vi.waitFor(() => expect(handoff.received).toBe(true));
    expect(consume).toHaveBeenCalledOnce();
    expect(handoff.projects).toEqual(kept.projects);
  });

  it('takes the payload from the ready event when none was kept', async () => {
    shell.answer('consume_splash_payload', () => null);
    receiveSplashHandoff();
    await vi.waitFor(() => expect(commands()).toEqual(['consume_splash_payload']));
    await new Promise((settled) => setTimeout(settled));
    expect([handoff.received, notices.length]).toEqual([false, 0]);

    shell.fire('splash-payload-ready', { projects: [{ id: 'p3' }], currentUser: { name: 'Inès' } });
    expect(handoff).toEqual({
      received: true,
      projects: [{ id: 'p3' }],
      currentUser: { name: 'Inès' },
    });
  });

  it('reports a failed consume as an error notice', async () => {
    shell.answer('consume_splash_payload', () => {
      throw 'aucune fenêtre';
    });
    receiveSplashHandoff();
    await vi.waitFor(() =>
      expect(notices.map((n) => n.message)).toEqual([
        'Reprise du démarrage impossible : aucune fenêtre',
      ]),
    );
  });

  it('stops listening when stopped', async () => {
    shell.answer('consume_splash_payload', () => null);
    const stop = receiveSplashHandoff();
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    stop();
    expect(shell.listeners.size).toBe(0);
  });
});
