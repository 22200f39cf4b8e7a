import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notices } from '$lib/bridge';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { projectList, type HandoffProjectRecord } from '$lib/projects';
import { receiveSplashHandoff, type SplashPayload } from './splash-handoff.svelte';

let shell: FakeRuntime;

beforeEach(() => {
  shell = new FakeRuntime().install();
  projectList.projects = [];
  projectList.loaded = false;
  projectList.currentUser = null;
  notices.length = 0;
});
afterEach(uninstallRuntime);

function row(id: string, lastOpened: string): HandoffProjectRecord {
  return {
    id,
    name: `Projet ${id}`,
    path: `/films/${id}.zezera`,
    appDataPath: null,
    lastOpened,
    duration: '',
    tracksCount: 2,
    videoPath: '',
    status: null,
    kind: 'full',
    isCloud: false,
    createdAt: lastOpened,
    updatedAt: lastOpened,
  };
}

describe('splash hand-off', () => {
  const kept: SplashPayload = {
    projects: [row('p1', '2024-05-01T09:00:00.000Z'), row('p2', '2024-04-01T09:00:00.000Z')],
    currentUser: null,
  };

  it('subscribes before taking the kept payload, which fills the project list', async () => {
    const consume = vi.fn(() => {
      expect(shell.listeners.size).toBe(1);
      return kept;
    });
    shell.answer('consume_splash_payload', consume);
    receiveSplashHandoff();
    await vi.waitFor(() => expect(projectList.loaded).toBe(true));
    expect(consume).toHaveBeenCalledOnce();
    expect(projectList.projects.map((project) => project.id)).toEqual(['p1', 'p2']);
    expect(projectList.projects[0].lastOpened).toEqual(new Date('2024-05-01T09:00:00.000Z'));
  });

  it('takes the payload from the ready event when none was kept', async () => {
    shell.answer('consume_splash_payload', () => null);
    receiveSplashHandoff();
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    await new Promise((settled) => setTimeout(settled));
    expect([projectList.loaded, notices.length]).toEqual([false, 0]);

    const user = { id: 'u1', name: 'Inès', email: 'ines@example.org' };
    shell.fire('splash-payload-ready', {
      projects: [row('p3', '2024-05-02T10:00:00.000Z')],
      currentUser: user,
    });
    expect(projectList.projects.map((project) => project.id)).toEqual(['p3']);
    expect(projectList.currentUser).toEqual(user);
  });

  it('tells once that the hand-off came, from the kept payload or the event', async () => {
    shell.answer('consume_splash_payload', () => null);
    const handedOver = vi.fn();
    receiveSplashHandoff(handedOver);
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    await new Promise((settled) => setTimeout(settled));
    expect(handedOver).not.toHaveBeenCalled();
    const payload = { projects: [row('p3', '2024-05-02T10:00:00.000Z')], currentUser: null };
    shell.fire('splash-payload-ready', payload);
    shell.fire('splash-payload-ready', payload);
    expect(handedOver).toHaveBeenCalledOnce();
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
