import { describe, expect, it } from 'vitest';
import type { CloudJob } from './separation.svelte';
import { separationStatusItems } from './status';

const job = (status: string, progress = 40): CloudJob => ({
  id: 'j',
  mode: 'cloud',
  projectId: 'p',
  sourceId: 's',
  status,
  progress,
  etaSeconds: null,
  error: null,
});

describe('status bar items of voice removal', () => {
  it.each([
    [
      'running',
      { label: 'Séparation dans le cloud', percent: 40 },
      { label: 'Séparation dans le cloud', progress: 40, tone: 'progress', active: true },
    ],
    [
      'done',
      { label: 'Terminé', percent: 100 },
      { label: 'Suppression de voix', progress: 100, tone: 'success', active: false },
    ],
    [
      'failed',
      { label: 'Échec', percent: null },
      { label: 'Suppression de voix', progress: null, tone: 'error', active: false },
    ],
    [
      'canceled',
      { label: 'Annulé', percent: null },
      { label: 'Suppression de voix', progress: null, tone: 'progress', active: false },
    ],
  ])('a job %s', (status, summary, item) => {
    expect(separationStatusItems({ job: job(status), summary, centerCut: null })).toEqual([
      { id: 'sep', ...item },
    ]);
  });

  it('shows a starting separation and the centre cut', () => {
    const items = separationStatusItems({
      job: null,
      summary: { label: 'Envoi vers le cloud', percent: 81 },
      centerCut: { audioIndex: 0, percent: 33.4, status: 'running' },
    });
    expect(items).toEqual([
      { id: 'sep', label: 'Envoi vers le cloud', progress: 81, tone: 'progress', active: true },
      {
        id: 'center-cut',
        label: 'Coupe du canal central',
        progress: 33,
        tone: 'progress',
        active: true,
      },
    ]);
    expect(
      separationStatusItems({
        job: null,
        summary: null,
        centerCut: { audioIndex: 0, percent: 60, status: 'failed' },
      }),
    ).toEqual([
      {
        id: 'center-cut',
        label: 'Coupe du canal central',
        progress: null,
        tone: 'error',
        active: false,
      },
    ]);
  });

  it('shows a local job with its download percent while it acquires, then its own', () => {
    const asset = (phase: string, bytes: number) =>
      ({
        id: phase,
        label: '',
        kind: 'model',
        phase,
        percent: 0,
        bytes,
        bytesTotal: 100,
        error: null,
      }) as const;
    const local = (status: string, phase: string, assets: ReturnType<typeof asset>[]) =>
      ({
        job: {
          id: 'l',
          mode: 'local',
          projectId: 'p',
          sourceId: 's',
          status,
          progress: 60,
          phase,
          error: null,
        },
        assets,
      }) as Parameters<typeof separationStatusItems>[0]['local'];
    const items = (l: ReturnType<typeof local>) =>
      separationStatusItems({ job: null, summary: null, centerCut: null, local: l });
    expect(
      items(local('pending', 'acquiring', [asset('done', 100), asset('downloading', 50)])),
    ).toEqual([
      { id: 'sep', label: 'Suppression de voix', progress: 75, tone: 'progress', active: true },
    ]);
    expect(items(local('separating', 'inferring', []))[0].progress).toBe(60);
    expect(items(local('failed', 'inferring', []))[0]).toMatchObject({
      progress: null,
      tone: 'error',
      active: false,
    });
  });
});
