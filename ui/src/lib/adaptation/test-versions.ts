/** The adapted band the tests of adaptation versions work on, and what they read of it. */
import { createAdaptationVersion } from '$lib/document/adaptation';
import type { ZezeraProject } from '$lib/document/types';
import { band, counter, role } from '$lib/editor/test-band';
import { cueStatus } from './versions';

/** A VO of three phrases and one English version "v1" whose phrases are "v2", "v3", "v4". */
export function adapted(): { project: ZezeraProject; ids: string[] } {
  const vo = band({
    roles: [role('a', 0, { name: 'Alice' }), role('b', 1, { name: 'Bob' })],
    phrases: [
      { id: 'p1', span: [1, 2], text: 'Bonjour.', role: 'a' },
      { id: 'p2', span: [3, 4], text: 'Salut !', role: 'b' },
      { id: 'p3', span: [5, 6], text: 'Au revoir.', role: 'a' },
    ],
  });
  const project = createAdaptationVersion(vo, 'fr', 'en', 'English', counter('v'));
  return { project, ids: project.adaptation!.versions[0].phrases.map((p) => p.id) };
}

/** The project's first version. */
export const version = (p: ZezeraProject) => p.adaptation!.versions[0];
/** The state of each phrase of the first version. */
export const statuses = (p: ZezeraProject) =>
  version(p).phrases.map((c) => cueStatus(p, version(p), c));
/** The project with the VO phrase `id` saying `text`. */
export const withVoText = (p: ZezeraProject, id: string, text: string): ZezeraProject => ({
  ...p,
  phrases: p.phrases.map((x) =>
    x.id === id ? { ...x, text, segments: [{ ...x.segments[0], text }] } : x,
  ),
});
