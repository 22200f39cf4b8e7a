import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { readFixture } from './fixtures/read';
import { bridgeMigrationHooks, parseProject } from './index';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('bridgeMigrationHooks', () => {
  let shell: FakeRuntime;

  beforeEach(() => {
    shell = new FakeRuntime().install();
    shell.answer('plugin:log|log', () => null);
  });
  afterEach(uninstallRuntime);

  it('sends the legacy waveform block to save_waveform_cache', async () => {
    shell.answer('save_waveform_cache', () => null);
    const importLegacyExport = vi.fn();
    parseProject(readFixture('project-legacy-2.5.0.zezera'), {
      hooks: bridgeMigrationHooks(importLegacyExport),
    });
    await settle();
    const call = shell.calls.find(({ command }) => command === 'save_waveform_cache')!;
    expect(JSON.parse(call.body as string)).toEqual({
      projectId: '5e4d3c2b-1a09-4f8e-9d7c-6b5a49382716',
      payload: {
        sourcePath: '/home/camille/old.mp4',
        tileDuration: 30,
        peaksPerSec: 500,
        tiles: ['AAAA'],
      },
    });
    expect(importLegacyExport).toHaveBeenCalledTimes(1);
  });

  it('logs a refused waveform write as a warning and still loads', async () => {
    shell.answer('save_waveform_cache', () => {
      throw 'write waveform cache: disque plein';
    });
    const project = parseProject(readFixture('project-legacy-2.5.0.zezera'), {
      hooks: bridgeMigrationHooks(),
    });
    expect(project.metadata.name).toBe('Ancien projet');
    await settle();
    const logged = shell.calls
      .filter(({ command }) => command === 'plugin:log|log')
      .map(({ body }) => JSON.parse(body as string));
    expect(logged).toContainEqual(
      expect.objectContaining({ level: 4, message: expect.stringContaining('disque plein') }),
    );
  });
});
